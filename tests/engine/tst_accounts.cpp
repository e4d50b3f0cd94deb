/*
 * Checks the account list of clsPOP and its cursor, the 1-based Index that decides which account
 * the setters and getters reach. The tests build an engine on their own EngineTestFolders, add
 * accounts, and read the state back through the getters. Without an account the cursor is 0,
 * account setters have no effect and getters answer with fixed defaults.
 */
#include "support/EngineFixtures.h"
#include "engine/clsPOP.h"

#include <QtTest>

namespace {
// An engine with accounts named A, B, C... and the cursor on `current`.
void addNamed(clsPOP &engine, int accounts, int current)
{
    for (int i = 0; i < accounts; ++i) {
        // Adding an account moves the cursor to it, so the name set next lands on the new account.
        QVERIFY(engine.AddAccount());
        engine.setFriendlyName(QByteArray(1, char('A' + i)));
    }
    // For no accounts and a current of 0 this call is out of range and leaves the cursor at 0.
    engine.setIndex(qint16(current));
}

// Joins the one-letter names in list order, "AC" for example. The getters only see the account
// under the cursor, so the cursor is walked along the list and then put back.
QByteArray names(clsPOP &engine)
{
    const qint16 keep = engine.Index();
    QByteArray out;
    for (qint16 i = 1; i <= engine.count(); ++i) {
        engine.setIndex(i);
        out += engine.FriendlyName();
    }
    engine.setIndex(keep);
    return out;
}
}

class TestAccounts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void noAccountValues();
    void newAccount();
    void indexOutOfRangeIsIgnored_data();
    void indexOutOfRangeIsIgnored();
    void smtpPort_data();
    void smtpPort();
    void portSetters_data();
    void portSetters();
    void deleteAccount_data();
    void deleteAccount();
};

void TestAccounts::noAccountValues()
{
    // Declared before the engine, so it is destroyed after it.
    EngineTestFolders folders;
    clsPOP engine(folders.environment());
    QCOMPARE(engine.count(), qint16(0));
    QCOMPARE(engine.TotalPOPTransfers(), qint16(0));
    QCOMPARE(engine.Index(), qint16(0));
    QVERIFY(!engine.Busy());

    // The values set here differ from the defaults expected below, so a setter that took effect
    // without an account would be noticed.
    engine.setPOPAddress("ignored");
    engine.setPOPPort(995);
    engine.setSMTPUseDefault(false);
    engine.setSMTPPort(587);
    engine.setcheckInterval(5);
    engine.setGlobalForward(true);
    QCOMPARE(engine.POPPort(), qint16(110));
    QCOMPARE(engine.SMTPPort(), qint16(25));
    QCOMPARE(engine.SMTPUseDefault(), true);
    QVERIFY(engine.POPAddress().isEmpty());
    QVERIFY(engine.FriendlyName().isEmpty());
    QVERIFY(engine.SMTPServer().isEmpty());
    QCOMPARE(engine.checkInterval(), qint16(0));
    QCOMPARE(engine.GlobalForward(), false);
    QCOMPARE(engine.POPSSL(), false);
}

void TestAccounts::newAccount()
{
    EngineTestFolders folders;
    clsPOP engine(folders.environment());
    QVERIFY(engine.AddAccount());
    QCOMPARE(engine.count(), qint16(1));
    QCOMPARE(engine.Index(), qint16(1));
    QCOMPARE(engine.POPPort(), qint16(110));
    QCOMPARE(engine.SMTPUseDefault(), true);
    QCOMPARE(engine.SMTPPort(), qint16(25));
    QVERIFY(engine.POPAddress().isEmpty());
    QVERIFY(engine.ForwardTo().isEmpty());
    QCOMPARE(engine.checkTimeFrame(), qint16(0));
    QCOMPARE(engine.SMTPAuthRequired(), false);

    engine.setPOPAddress("pop.example");
    // The second account must start empty rather than inherit the first one's address, and the
    // first must still have it when the cursor returns.
    QVERIFY(engine.AddAccount());
    QCOMPARE(engine.Index(), qint16(2));
    QVERIFY(engine.POPAddress().isEmpty());
    engine.setIndex(1);
    QCOMPARE(engine.POPAddress(), QByteArray("pop.example"));
}

void TestAccounts::indexOutOfRangeIsIgnored_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    // The test adds three accounts, so 4 is the first number past the end.
    QTest::newRow("count + 1") << 4;
}

void TestAccounts::indexOutOfRangeIsIgnored()
{
    QFETCH(int, value);
    EngineTestFolders folders;
    clsPOP engine(folders.environment());
    addNamed(engine, 3, 2);
    engine.setIndex(qint16(value));
    // The name is checked too, because the account behind the cursor must not change either.
    QCOMPARE(engine.Index(), qint16(2));
    QCOMPARE(engine.FriendlyName(), QByteArray("B"));
}

void TestAccounts::smtpPort_data()
{
    QTest::addColumn<int>("set"); // -1000: left as a new account has it (empty text)
    QTest::addColumn<int>("read");
    QTest::newRow("587") << 587 << 587;
    QTest::newRow("empty text") << -1000 << 25;
    // A new account's port is empty text, which reads as 25. Setting 0 is refused, so that same 25
    // is read.
    QTest::newRow("zero") << 0 << 25;
    // A signed 16-bit port would turn 40000 into -25536, so this row fails if the value is
    // narrowed on the way.
    QTest::newRow("above 32767") << 40000 << 40000;
    QTest::newRow("65535") << 65535 << 65535;
    // Outside 1 to 65535 a set leaves the port as it was.
    QTest::newRow("negative") << -5 << 25;
    // Cut to 16 bits, 65536 would become 0; it has to be refused before any narrowing.
    QTest::newRow("65536") << 65536 << 25;
}

void TestAccounts::smtpPort()
{
    QFETCH(int, set);
    QFETCH(int, read);
    EngineTestFolders folders;
    clsPOP engine(folders.environment());
    QVERIFY(engine.AddAccount());
    if (set != -1000)
        engine.setSMTPPort(set);
    QCOMPARE(int(engine.SMTPPort()), read);
}

void TestAccounts::portSetters_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<bool>("taken");
    QTest::newRow("1") << 1 << true;
    QTest::newRow("40000") << 40000 << true;
    QTest::newRow("65535") << 65535 << true;
    QTest::newRow("0") << 0 << false;
    QTest::newRow("65536") << 65536 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestAccounts::portSetters()
{
    QFETCH(int, set);
    QFETCH(bool, taken);
    EngineTestFolders folders;
    clsPOP engine(folders.environment());
    QVERIFY(engine.AddAccount());
    // Known starting values make it visible that a refused set leaves the port alone. For the POP
    // port the new account's 110 serves the same purpose.
    engine.setDefaultSMTPPort(2525);
    engine.setSTunnelLocalPort(61340);

    engine.setPOPPort(set);
    engine.setDefaultSMTPPort(set);
    engine.setSTunnelLocalPort(set);

    QCOMPARE(int(engine.POPPort()), taken ? set : 110);
    QCOMPARE(int(engine.DefaultSMTPPort()), taken ? set : 2525);
    QCOMPARE(int(engine.STunnelLocalPort()), taken ? set : 61340);
}

void TestAccounts::deleteAccount_data()
{
    QTest::addColumn<int>("accounts");
    QTest::addColumn<int>("current");
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<int>("indexAfter");
    // The cursor keeps its number if an account still has it: deleting B from ABC leaves AC with
    // the cursor on C. Deleting the last account moves it back by one, and deleting the only one
    // brings it to 0.
    QTest::newRow("middle of three") << 3 << 2 << QByteArray("AC") << 2;
    QTest::newRow("last of three") << 3 << 3 << QByteArray("AB") << 2;
    QTest::newRow("first of three") << 3 << 1 << QByteArray("BC") << 1;
    QTest::newRow("the only one") << 1 << 1 << QByteArray() << 0;
    // Deleting from an empty list changes nothing.
    QTest::newRow("none") << 0 << 0 << QByteArray() << 0;
}

void TestAccounts::deleteAccount()
{
    QFETCH(int, accounts);
    QFETCH(int, current);
    QFETCH(QByteArray, left);
    QFETCH(int, indexAfter);
    EngineTestFolders folders;
    clsPOP engine(folders.environment());
    addNamed(engine, accounts, current);
    LogCapture log;
    engine.DeleteAccount();
    QCOMPARE(int(engine.count()), left.size());
    QCOMPARE(int(engine.Index()), indexAfter);
    QCOMPARE(names(engine), left);
    // Nothing is being transferred, so the deletion must go through without the waiting message.
    QCOMPARE(log.countOf("Waiting until accounts can be updated..."), 0);
}

QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
