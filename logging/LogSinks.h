#pragma once
#include <QString>

// The on-screen mirrors of the log. The window supplies them; the log and the
// status routine hold them without knowing any widget type.
class IActivityList {
public:
    virtual ~IActivityList() = default;
    virtual int count() const = 0;
    virtual void removeLast() = 0;
    virtual void insertTop(const QString &row) = 0; // in the list at once, painted by the next frame
};

class IStatusPanel {
public:
    virtual ~IStatusPanel() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};
