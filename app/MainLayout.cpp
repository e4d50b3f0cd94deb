/*
 * Converts the twip design into scaled pixels and works out where the controls go when the window
 * is resized. px() does the conversion for rect(), clientSize() and resized(), while neededScale()
 * finds the factor a single widget asks for.
 */
#include "app/MainLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

int MainLayout::px(int twips) const { return int(std::lround(twips * m_scale / 15.0)); }

QRect MainLayout::rect(const TwipRect &d) const { return QRect(px(d.left), px(d.top), px(d.width), px(d.height)); }

// These two constants are pixels already, so they are scaled without the division by 15.
QSize MainLayout::minimumSize() const
{
    return QSize(int(std::lround(MinimumWidthPx * m_scale)), int(std::lround(MinimumHeightPx * m_scale)));
}

QSize MainLayout::clientSize() const { return QSize(px(ClientWidth), px(ClientHeight)); }

MainLayout::Placement MainLayout::resized(int outerWidth, int clientHeight) const
{
    // The design's steps, each distance scaled on its own so that widening the
    // window by d pixels moves every control by exactly d.
    const int pageLeft = outerWidth - px(picInfo.width) - px(240);
    Placement p;
    p.pages = QRect(pageLeft, px(picInfo.top), px(picInfo.width), px(picInfo.height));
    p.tree = QRect(px(TreeView1.left), px(TreeView1.top), pageLeft - px(225), px(TreeView1.height));
    p.collect = QRect(pageLeft, px(cmdCollect.top), px(cmdCollect.width), px(cmdCollect.height));
    p.deleteAccount = QRect(pageLeft + px(cmdCollect.width), px(cmdDeletePOPAccount.top),
                            px(cmdDeletePOPAccount.width), px(cmdDeletePOPAccount.height));
    p.apply = QRect(pageLeft + px(picInfo.width) - px(cmdApply.width), px(cmdApply.top), px(cmdApply.width),
                    px(cmdApply.height));
    p.log = QRect(px(lstLog.left), px(lstLog.top), outerWidth - px(360), clientHeight - px(lstLog.top));
    p.suspended = QRect(outerWidth - px(3735), px(chkSuspended.top), px(chkSuspended.width), px(chkSuspended.height));
    return p;
}

double MainLayout::neededScale(const QWidget *widget, const TwipRect &design)
{
    const QSize hint = widget->sizeHint().expandedTo(widget->minimumSizeHint());
    // A hint 100 pixels wide against 1335 twips (89 pixels) gives 1500 / 1335, about 1.12.
    const double across = hint.width() * 15.0 / design.width;
    const double down = hint.height() * 15.0 / design.height;
    return std::max({1.0, across, down});
}
