#include "platform/NestedWait.h"

#include <QTimer>
#include <QtTest>
#include <memory>

// The one nested wait: what ends it, what it lets run, and what it survives.
class TestNestedWait : public QObject {
    Q_OBJECT
signals:
    void poke();

private slots:
    void wakeEndsTheWait();
    void everyWakeEndsOnePass();
    void deadlineEndsTheWait();
    void guardDestroyedInside();
    void nestedWaitsEndOnTheirOwn();
};

namespace {
constexpr qint64 kLong = 30000; // a wait that ran into this would fail its test

std::function<qint64()> Deadline(qint64 ms)
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer, ms] { return ms - timer->elapsed(); };
}
}

void TestNestedWait::wakeEndsTheWait()
{
    bool done = false;
    QTimer::singleShot(0, this, [&] {
        done = true;
        emit poke();
    });
    // One pass may last the whole deadline: only the wake ends it early.
    QElapsedTimer waited;
    waited.start();
    const auto end = NestedWait(this).wakeOn(this, &TestNestedWait::poke).whileHolds([&] { return !done; },
                                                                                      Deadline(kLong), 0);
    QCOMPARE(end, NestedWait::End::Done);
    QVERIFY(waited.elapsed() < kLong / 2);
}

void TestNestedWait::everyWakeEndsOnePass()
{
    // The wait runs its passes on one loop: each wake ends only the pass it
    // came in, and a wake between passes does not end the next one early.
    int wakes = 0;
    int passes = 0;
    QElapsedTimer waited;
    waited.start();
    const auto end = NestedWait(this).wakeOn(this, &TestNestedWait::poke).whileHolds(
        [&] {
            if (wakes == 3)
                return false;
            ++passes;
            emit poke(); // between passes: no pass to end
            QTimer::singleShot(0, this, [&] {
                ++wakes;
                emit poke();
            });
            return true;
        },
        Deadline(kLong), 0);
    QCOMPARE(end, NestedWait::End::Done);
    QCOMPARE(passes, 3);
    QVERIFY(waited.elapsed() < kLong / 2);
}

void TestNestedWait::deadlineEndsTheWait()
{
    int passes = 0;
    const auto end = NestedWait(this).whileHolds(
        [&] {
            ++passes;
            return true;
        },
        Deadline(50), 10);
    QCOMPARE(end, NestedWait::End::TimedOut);
    QVERIFY(passes > 1); // the condition was tested again after each pass
}

void TestNestedWait::guardDestroyedInside()
{
    auto *guard = new QObject;
    QTimer::singleShot(0, guard, [guard] { delete guard; });
    const auto end = NestedWait(guard).whileHolds([] { return true; }, Deadline(kLong), 0);
    QCOMPARE(end, NestedWait::End::Gone);
}

void TestNestedWait::nestedWaitsEndOnTheirOwn()
{
    bool outerDone = false;
    bool innerDone = false;
    QStringList order;
    QTimer::singleShot(0, this, [&] {
        // A handler inside the outer wait waits itself; the outer's condition
        // comes true first, yet the inner wait goes on until its own does.
        QTimer::singleShot(0, this, [&] {
            outerDone = true;
            emit poke();
        });
        QTimer::singleShot(20, this, [&] {
            innerDone = true;
            emit poke();
        });
        const auto inner = NestedWait(this).wakeOn(this, &TestNestedWait::poke).whileHolds(
            [&] { return !innerDone; }, Deadline(kLong), 0);
        order << (inner == NestedWait::End::Done ? "inner done" : "inner failed");
    });
    const auto outer = NestedWait(this).wakeOn(this, &TestNestedWait::poke).whileHolds([&] { return !outerDone; },
                                                                                        Deadline(kLong), 0);
    order << (outer == NestedWait::End::Done ? "outer done" : "outer failed");
    QCOMPARE(order, (QStringList{"inner done", "outer done"}));
}

QTEST_GUILESS_MAIN(TestNestedWait)
#include "tst_nestedwait.moc"
