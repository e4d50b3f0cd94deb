#include "platform/NestedWait.h"

#include <QTimer>
#include <algorithm>
#include <limits>

NestedWait::NestedWait(QObject *guard) : m_guard(guard), m_guarded(guard != nullptr) {}

NestedWait::End NestedWait::whileHolds(const std::function<bool()> &holds, const std::function<qint64()> &msLeft,
                                       int passMs)
{
    // One loop and timer serve every pass of this wait; they live on this
    // frame, not in the guard, which may be destroyed inside exec() together
    // with whatever it owns.
    const QPointer<QObject> guard = m_guard;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (const auto &connectWaker : m_wakers)
        connectWaker(&loop);
    if (guard)
        QObject::connect(guard, &QObject::destroyed, &loop, &QEventLoop::quit);

    while (holds()) {
        const qint64 left = msLeft();
        if (left <= 0)
            return End::TimedOut;
        const qint64 passLimit = passMs > 0 ? std::min<qint64>(passMs, left) : left;
        timer.start(int(std::min<qint64>(passLimit, std::numeric_limits<int>::max())));
        loop.exec();
        timer.stop();
        if (m_guarded && guard.isNull())
            return End::Gone;
    }
    return End::Done;
}
