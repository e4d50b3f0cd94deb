/*
 * Checks how stored text becomes bool, number and text values, and how clsLogFile reads and writes
 * its settings through the same store. The table tests write raw text with RegWriteValue, then
 * read it back through the RegRead functions, a newly made clsLogFile, or both. Each row gets its
 * own IsolatedSettings object, so the tests can run in any order.
 */
#include "common/SettingsStore.h"
#include "logging/clsLogFile.h"
#include "support/IsolatedSettings.h"

#include <QFile>
#include <QSettings>
#include <QtTest>
#include <memory>

class TestSettingsStore : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each data row, not just around each test function.
    void init() { m_settings = std::make_unique<IsolatedSettings>(); }
    // Destroys the old object before init builds the next one. Assignment alone would build the
    // new one while the old one still existed.
    void cleanup() { m_settings.reset(); }
    void logDefaults();
    void readBool_data();
    void readBool();
    void readLong_data();
    void readLong();
    void readText_data();
    void readText();
    void logLevelOutside16Bits_data();
    void logLevelOutside16Bits();
    void settersWriteThroughAndCreateTheKey();

private:
    std::unique_ptr<IsolatedSettings> m_settings;
};

void TestSettingsStore::logDefaults()
{
    const clsLogFile log;
    QCOMPARE(log.LoggingEnabled(), true);
    QCOMPARE(log.LogDetailLevel(), qint16(0));
    QCOMPARE(log.MaxFileSize(), 1048576);
    // The total limit is 50 times the limit for one file: 50 * 1048576 = 52428800.
    QCOMPARE(log.MaxTotalFileSize(), 52428800);
    QCOMPARE(log.FileName(), QStringLiteral("Tidewell"));
    QVERIFY(!QFile::exists(m_settings->file())); // reading writes nothing back
}

void TestSettingsStore::readBool_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("withDefaultTrue");
    QTest::addColumn<bool>("withDefaultFalse");
    QTest::newRow("False") << "False" << false << false;
    QTest::newRow("fAlSe") << "fAlSe" << false << false;
    QTest::newRow("TRUE") << "TRUE" << true << true;
    QTest::newRow("0") << "0" << false << false;
    QTest::newRow("1") << "1" << true << true;
    // Text other than 0, 1, true or false, in whatever case, yields the caller's default, which is
    // why the two result columns differ from here on. The padded row shows that blanks are not
    // trimmed first.
    QTest::newRow("other digit") << "2" << true << false;
    QTest::newRow("other word") << "yes" << true << false;
    QTest::newRow("padded") << " false" << true << false;
    QTest::newRow("empty") << "" << true << false;
}

void TestSettingsStore::readBool()
{
    QFETCH(QString, stored);
    QFETCH(bool, withDefaultTrue);
    QFETCH(bool, withDefaultFalse);
    QVERIFY(RegWriteValue(QStringLiteral("Logging"), QStringLiteral("Enabled"), stored));
    QCOMPARE(RegReadBool(QStringLiteral("Logging"), QStringLiteral("Enabled"), true), withDefaultTrue);
    QCOMPARE(RegReadBool(QStringLiteral("Logging"), QStringLiteral("Enabled"), false), withDefaultFalse);
    // The logger's own default is true, so it has to agree with the column read with that default.
    QCOMPARE(clsLogFile().LoggingEnabled(), withDefaultTrue);
}

void TestSettingsStore::readLong_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << "2048" << 2048;
    QTest::newRow("empty gives the default") << "" << 1048576;
    // Text that is no number gives 0, whereas empty text gives the caller's default.
    QTest::newRow("not a number") << "big" << 0;
    // One more than the largest 32-bit value, 2147483647. The result is 0, neither clamped nor
    // wrapped.
    QTest::newRow("past 32 bits") << "2147483648" << 0;
    QTest::newRow("negative") << "-5" << -5;
    // 253 zeros and the 7 make 254 characters, which still read as 7. With one more zero the text
    // is treated as if no value were stored, and the default comes back.
    QTest::newRow("longest that fits") << QString(253, u'0') + "7" << 7;
    QTest::newRow("too long for the store") << QString(254, u'0') + "7" << 1048576;
}

void TestSettingsStore::readLong()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    QVERIFY(RegWriteValue(QStringLiteral("Logging"), QStringLiteral("MaxFileSize"), stored));
    // The default passed here equals the logger's own, so one expected value fits both reads.
    QCOMPARE(RegReadLong(QStringLiteral("Logging"), QStringLiteral("MaxFileSize"), 1048576), expected);
    QCOMPARE(clsLogFile().MaxFileSize(), expected);
}

void TestSettingsStore::readText_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("stored") << true << "pop.example.test" << "pop.example.test";
    QTest::newRow("padded") << true << "  pop.example.test " << "pop.example.test";
    QTest::newRow("empty") << true << "" << "the default";
    // Blanks are trimmed before the test for emptiness, so three blanks count as no text.
    QTest::newRow("blank") << true << "   " << "the default";
    QTest::newRow("missing") << false << "" << "the default";
}

void TestSettingsStore::readText()
{
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // The "missing" row writes nothing, so its stored column is not used.
    if (present)
        QVERIFY(RegWriteValue(QStringLiteral("Control Panel"), QStringLiteral("Value"), stored));
    QCOMPARE(RegReadText(QStringLiteral("Control Panel"), QStringLiteral("Value"), QStringLiteral("the default")),
             expected);
}

void TestSettingsStore::logLevelOutside16Bits_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("debug") << "5" << 5;
    QTest::newRow("16-bit minimum") << "-32768" << -32768;
    // 32768 fits an int but not the qint16 that LogDetailLevel returns. The level becomes 0
    // instead of wrapping to -32768.
    QTest::newRow("above 16 bits") << "32768" << 0;
    QTest::newRow("below 16 bits") << "-32769" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestSettingsStore::logLevelOutside16Bits()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    QVERIFY(RegWriteValue(QStringLiteral("Logging"), QStringLiteral("Level"), stored));
    QCOMPARE(int(clsLogFile().LogDetailLevel()), expected);
}

void TestSettingsStore::settersWriteThroughAndCreateTheKey()
{
    {
        clsLogFile log;
        log.setLoggingEnabled(false);
        log.setLogDetailLevel(4);
        // Zero is stored as a value of its own: it must read back as 0, not as the default
        // 1048576.
        log.setMaxFileSize(0);
        log.setMaxTotalFileSize(123456);
    }
    // Opens the file independently of clsLogFile, after the logger is destroyed, so only what
    // reached the disk is compared.
    QSettings stored(m_settings->file(), QSettings::IniFormat);
    QCOMPARE(stored.value("Logging/Enabled").toString(), QStringLiteral("False"));
    QCOMPARE(stored.value("Logging/Level").toString(), QStringLiteral("4"));
    QCOMPARE(stored.value("Logging/MaxFileSize").toString(), QStringLiteral("0"));
    // The key is MaxTotalSize, although the accessors say MaxTotalFileSize.
    QCOMPARE(stored.value("Logging/MaxTotalSize").toString(), QStringLiteral("123456"));

    // A second object has none of the first one's memory, so its values must come from the store.
    const clsLogFile reread;
    QCOMPARE(reread.LoggingEnabled(), false);
    QCOMPARE(reread.LogDetailLevel(), qint16(4));
    QCOMPARE(reread.MaxFileSize(), 0);
    QCOMPARE(reread.MaxTotalFileSize(), 123456);
    QCOMPARE(SettingsStoreFile(), m_settings->file());
    QCOMPARE(GetRegistryBaseKey(), QStringLiteral("SOFTWARE\\Orvane\\Tidewell"));
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
