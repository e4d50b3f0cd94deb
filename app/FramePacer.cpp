#include "app/FramePacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <utility>

namespace {
int ScreenFrameMs()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal hz = screen ? screen->refreshRate() : 0;
    return int(std::ceil(1000.0 / (hz >= 1 ? hz : 60)));
}
}

FramePacer::FramePacer(QWidget *window) : QObject(window), m_window(window), m_frameMs(ScreenFrameMs())
{
    m_frame.setSingleShot(true);
    // A coarse timer may end a frame early.
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &FramePacer::frameEnded);
    window->installEventFilter(this);
}

// Every repaint of a window's widgets, whether asked for by update() or
// repaint(), reaches the window as one UpdateRequest that paints all of them.
bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    if (m_frame.isActive()) {
        m_paintWaiting = true;
        return true; // the dirty regions stay marked until the frame ends
    }
    m_frame.start(m_frameMs);
    return false;
}

void FramePacer::frameEnded()
{
    if (!std::exchange(m_paintWaiting, false))
        return;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request); // paints, and starts the next frame
}
