#pragma once
#include <QObject>
#include <QTimer>

class QWidget;

// Lets a window paint at most once per frame of its screen. Qt merges the
// repaint requests of one event-loop pass into one paint, but the engine's
// network waits run a pass for every few bytes that arrive, so a window that
// shows each log line would otherwise paint for each. A paint asked for
// within a frame of the last one waits for that frame's end, and everything
// changed meanwhile is painted then, at once: the latest texts win.
class FramePacer final : public QObject {
    Q_OBJECT
public:
    explicit FramePacer(QWidget *window);

    int frameMs() const { return m_frameMs; }
    void setFrameMs(int ms) { m_frameMs = ms; } // tests slow the frame down

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void frameEnded();

    QWidget *const m_window;
    QTimer m_frame;
    int m_frameMs;
    bool m_paintWaiting = false;
};
