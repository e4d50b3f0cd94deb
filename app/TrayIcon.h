#pragma once
#include <QIcon>
#include <QString>
#include <memory>

class QSystemTrayIcon;
class QWidget;

// The notification-area icon that shows the program runs, from the window's
// load to its close. It answers no mouse action; hovering shows the tip.
// Where the desktop has no notification area nothing is shown or logged.
class TrayIcon {
public:
    TrayIcon();
    ~TrayIcon();
    void AddTrayIcon(QWidget *window, const QIcon &icon, const QString &tip);
    void RemoveTrayIcon(); // nothing to remove: nothing happens
    QSystemTrayIcon *icon() const { return m_icon.get(); }

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

// The program's own picture, for the window and the notification area.
QIcon AppIcon();
