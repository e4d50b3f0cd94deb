// Proves that the sanitizer build's leak checking still sees leaks in our own
// code while scripts/lsan.supp hides Qt's one-time start-up allocations: a
// child copy of this program leaks from a test slot and from a timer inside
// a shown window's event loop, and must be reported.
#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro of its own; Clang answers through __has_feature below.
#define TW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_ASAN 1
#endif
#endif

namespace {
constexpr char kChildFlag[] = "--leak-canary";
bool g_leak = false;

// Not inlined, so the allocation keeps a stack frame of its own and the pointer is less likely to
// linger in the caller's, where the leak checker would count the block as reachable.
__attribute__((noinline)) void LeakBytes(size_t size)
{
    // volatile makes the compiler carry out the null store below, which it could otherwise drop as
    // dead and leave the address behind.
    char *volatile block = new char[size];
    std::memset(block, 1, size);
    block = nullptr; // unreachable from here on
}

class CanarySlot : public QObject {
    Q_OBJECT
private slots:
    void leakFromTestSlot()
    {
        // 4099 bytes here and 4111 in the timer differ so that the parent can tell from the report
        // which of the two leaks was seen.
        if (g_leak)
            LeakBytes(4099);
    }
};

int RunCanary(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    // Fires once the event loop turns, so this leak happens inside exec(); quit() then lets the
    // canary slot run.
    QTimer::singleShot(0, &app, [&app] {
        if (g_leak)
            LeakBytes(4111);
        app.quit();
    });
    app.exec();
    CanarySlot slot;
    // The program name alone: Qt Test would try to read the canary flag as one of its own
    // arguments.
    char *testArgv[] = {argv[0], nullptr};
    return QTest::qExec(&slot, 1, testArgv);
}
}

class TestLeakCheck : public QObject {
    Q_OBJECT
private slots:
    void ourLeaksAreReported_data();
    void ourLeaksAreReported();
};

void TestLeakCheck::ourLeaksAreReported_data()
{
    QTest::addColumn<bool>("leak");
    QTest::newRow("leaking child") << true;
    QTest::newRow("clean child with a shown window") << false;
}

void TestLeakCheck::ourLeaksAreReported()
{
#ifndef TW_ASAN
    QSKIP("leak checking runs in the sanitizer build");
#endif
    QFETCH(bool, leak);
    QProcess child;
    QSignalSpy finished(&child, &QProcess::finished);
    child.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(kChildFlag), leak ? QStringLiteral("leak") : QStringLiteral("clean")});
    QVERIFY(finished.wait(120000));
    const QByteArray report = child.readAllStandardError();
    if (leak) {
        // The canary slot itself passes, so a failing exit code here comes from the leak check at
        // the child's end.
        QVERIFY2(child.exitCode() != 0, report.constData());
        QVERIFY2(report.contains("Direct leak of 4099 byte(s)"), report.constData());
        QVERIFY2(report.contains("Direct leak of 4111 byte(s)"), report.constData());
    } else {
        QVERIFY2(child.exitCode() == 0, report.constData());
        QVERIFY2(!report.contains("LeakSanitizer"), report.constData());
    }
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) {
        g_leak = std::strcmp(argv[2], "leak") == 0;
        return RunCanary(1, argv);
    }
    QCoreApplication app(argc, argv);
    TestLeakCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leakcheck.moc"
