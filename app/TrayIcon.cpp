/*
 * Shows and takes away the program's single notification-area icon and loads its picture from the
 * built-in resources.
 */
#include "app/TrayIcon.h"

#include <QSystemTrayIcon>
#include <QWidget>

TrayIcon::TrayIcon() = default;
TrayIcon::~TrayIcon() = default;

void TrayIcon::AddTrayIcon(QWidget *window, const QIcon &icon, const QString &tip)
{
    // A second call changes nothing: the first icon stays until RemoveTrayIcon.
    if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_icon = std::make_unique<QSystemTrayIcon>(icon, window);
    m_icon->setToolTip(tip);
    m_icon->show();
}

void TrayIcon::RemoveTrayIcon()
{
    if (m_icon)
        m_icon->hide();
    m_icon.reset();
}

QIcon AppIcon()
{
    Q_INIT_RESOURCE(tidewell); // the picture lives in a static library
    return QIcon(QStringLiteral(":/tidewell/tidewell.svg"));
}
