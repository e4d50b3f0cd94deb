#pragma once
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

// One wait of the program's one thread: the event loop runs while the wait's
// condition holds, so timers, clicks and socket events run inside it. Each
// pass blocks for the next event, at most `passMs` (0: up to the deadline), on
// precise timers; a pass ends at once when a signal named by wakeOn arrives,
// so a reply that has come ends the wait without delay.
//
// Safe to nest: every wait keeps its own loop and timer (one pair for all
// its passes), and one ending never ends another. The wait belongs to a guard
// object; when a handler running inside the wait destroys the guard, the wait
// returns Gone at once and its caller must touch nothing of the guard.
class NestedWait {
public:
    enum class End { Done, TimedOut, Gone };

    // With a null guard the wait cannot end as Gone.
    explicit NestedWait(QObject *guard);

    template <typename Sender, typename Signal>
    NestedWait &wakeOn(const Sender *sender, Signal signal)
    {
        m_wakers.push_back([sender, signal](QEventLoop *loop) {
            QObject::connect(sender, signal, loop, &QEventLoop::quit);
        });
        return *this;
    }

    // Runs passes while `holds()` is true and `msLeft()` (the time to the
    // deadline, which may move between passes) is above 0. Done when the
    // condition no longer holds, TimedOut at the deadline.
    End whileHolds(const std::function<bool()> &holds, const std::function<qint64()> &msLeft, int passMs);

private:
    QPointer<QObject> m_guard;
    bool m_guarded;
    std::vector<std::function<void(QEventLoop *)>> m_wakers;
};
