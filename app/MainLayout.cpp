#include "app/MainLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

int MainLayout::px(int twips) const { return int(std::lround(twips * m_scale / 15.0)); }

QRect MainLayout::rect(const TwipRect &d) const { return QRect(px(d.left), px(d.top), px(d.width), px(d.height)); }

QSize MainLayout::minimumSize() const
{
    return QSize(int(std::lround(MinimumWidthPx * m_scale)), int(std::lround(MinimumHeightPx * m_scale)));
}

QSize MainLayout::clientSize() const { return QSize(px(ClientWidth), px(ClientHeight)); }

MainLayout::Placement MainLayout::resized(int outerWidth, int clientHeight) const
{
    // The steps work in design twips, as the design states them.
    const int width = int(std::lround(outerWidth * 15.0 / m_scale));
    const int pageLeft = width - picInfo.width - 240;
    Placement p;
    p.pages = rect({pageLeft, picInfo.top, picInfo.width, picInfo.height});
    p.tree = rect({TreeView1.left, TreeView1.top, pageLeft - 225, TreeView1.height});
    p.collect = rect({pageLeft, cmdCollect.top, cmdCollect.width, cmdCollect.height});
    p.deleteAccount = rect({pageLeft + cmdCollect.width, cmdDeletePOPAccount.top, cmdDeletePOPAccount.width,
                            cmdDeletePOPAccount.height});
    p.apply = rect({pageLeft + picInfo.width - cmdApply.width, cmdApply.top, cmdApply.width, cmdApply.height});
    p.log = QRect(px(lstLog.left), px(lstLog.top), px(width - 360), clientHeight - px(lstLog.top));
    p.suspended = rect({width - 3735, chkSuspended.top, chkSuspended.width, chkSuspended.height});
    return p;
}

double MainLayout::neededScale(const QWidget *widget, const TwipRect &design)
{
    const QSize hint = widget->sizeHint().expandedTo(widget->minimumSizeHint());
    const double across = hint.width() * 15.0 / design.width;
    const double down = hint.height() * 15.0 / design.height;
    return std::max({1.0, across, down});
}
