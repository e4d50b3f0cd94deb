#pragma once
#include <QRect>
#include <QSize>

class QWidget;

// A rectangle of the window's design, in twips (15 to a pixel).
struct TwipRect {
    int left, top, width, height;
};

// The main window's design geometry, and the resize steps that keep the
// pages, buttons and suspend box at a fixed distance from the right edge and
// let the tree and the activity list take up what is left. Every design value
// is multiplied by one scale factor, chosen so that the captions of this
// platform's fonts fit their controls.
class MainLayout {
public:
    static constexpr TwipRect chkSuspended{6120, 120, 3495, 255};
    static constexpr TwipRect lblSelect{120, 240, 3255, 255};
    static constexpr TwipRect TreeView1{120, 480, 3255, 2655};
    static constexpr TwipRect picInfo{3480, 480, 6135, 2295};
    static constexpr TwipRect cmdCollect{3480, 2760, 1335, 375};
    static constexpr TwipRect cmdDeletePOPAccount{4800, 2760, 1335, 375};
    static constexpr TwipRect cmdApply{8040, 2760, 1575, 375};
    static constexpr TwipRect lblActivityLog{120, 3240, 1935, 255};
    static constexpr TwipRect lstLog{120, 3480, 9495, 1230};
    static constexpr int ClientWidth = 9705;
    static constexpr int ClientHeight = 5205;
    static constexpr int StatusBarHeight = 255;
    static constexpr int MinimumWidthPx = 650;
    static constexpr int MinimumHeightPx = 400;

    explicit MainLayout(double scale = 1.0) : m_scale(scale) {}
    double scale() const { return m_scale; }

    int px(int twips) const;
    QRect rect(const TwipRect &design) const;
    QSize minimumSize() const; // 650 by 400 pixels, scaled
    QSize clientSize() const;  // the design's client area, status bar included

    // Where Form_Resize puts the controls it moves, for a window whose outer
    // width is `outerWidth` and whose area above the status bar is
    // `clientHeight` pixels high. A size below zero (a minimised window)
    // comes back as it is; the caller leaves that control alone.
    struct Placement {
        QRect pages, tree, collect, deleteAccount, apply, log, suspended;
    };
    Placement resized(int outerWidth, int clientHeight) const;

    // The smallest factor of at least 1 at which `widget`'s size hint fits
    // the design rectangle.
    static double neededScale(const QWidget *widget, const TwipRect &design);

private:
    double m_scale;
};
