/*
 * Checks the Base64 encoder and decoder against fixed tables, with Qt's own toBase64 as a second
 * reference. Each _data method fills the rows that Qt Test feeds one by one to the test of the
 * same name. The two directions are not symmetric: the encoder breaks its output with CR LF, while
 * the decoder returns nothing for text containing CR LF, so a round trip must strip the breaks
 * first.
 */
#include "engine/Base64.h"
#include "engine/clsPOP.h"

#include <QtTest>

class TestBase64 : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void roundTrip_data();
    void roundTrip();
    void decode_data();
    void decode();
};

void TestBase64::encode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty text") << QByteArray() << QByteArray();
    QTest::newRow("one pad") << QByteArray("ab") << QByteArray("YWI=\r\n");
    QTest::newRow("two pads") << QByteArray("a") << QByteArray("YQ==\r\n");
    QTest::newRow("no pad") << QByteArray("abc") << QByteArray("YWJj\r\n");
    // 57 bytes make 19 groups of three, so 19 * 4 = 76 characters, exactly one full line with a
    // single CR LF.
    QTest::newRow("57 bytes: one full line") << QByteArray(57, 'x') << QByteArray("eHh4").repeated(19) + "\r\n";
    QTest::newRow("58 bytes: second line of four")
        << QByteArray(58, 'x') << QByteArray("eHh4").repeated(19) + "\r\neA==\r\n";
    // The explicit length keeps the trailing zero byte, which would otherwise end the literal.
    QTest::newRow("high bytes") << QByteArray("\xff\xfe\x00", 3) << QByteArray("//4A\r\n");
}

void TestBase64::encode()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(EncodeBase64String(input), expected);
}

void TestBase64::roundTrip_data()
{
    QTest::addColumn<QByteArray>("input");
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QTest::newRow("every byte value") << all;
    // 1000 bytes fill 17 lines of 57 and leave 31 bytes for a shorter last one.
    QTest::newRow("many lines") << all.repeated(5).left(1000);
    QTest::newRow("credentials") << QByteArray("user@example.org");
}

void TestBase64::roundTrip()
{
    QFETCH(QByteArray, input);
    const QByteArray encoded = EncodeBase64String(input);
    // Holds only for non-empty input, since empty input encodes to nothing; an empty row would
    // fail here.
    QVERIFY(encoded.endsWith("\r\n"));
    for (const QByteArray &line : encoded.split('\n'))
        QVERIFY(line.size() <= 77); // 76 characters and the CR
    QByteArray joined = encoded;
    joined.replace("\r\n", "");
    QCOMPARE(joined, input.toBase64());
    QCOMPARE(DecodeBase64String(joined), input);
}

void TestBase64::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("VXNlcm5hbWU6") << QByteArray("Username:");
    // "QQ" is read as "QQAA": 0x41 and two zero bytes, hence the explicit length 3.
    QTest::newRow("missing characters count as A") << QByteArray("QQ") << QByteArray("A\0\0", 3);
    QTest::newRow("pad at third place") << QByteArray("QQ==") << QByteArray("A");
    QTest::newRow("pad at second place gives nothing") << QByteArray("Q=AA") << QByteArray();
    QTest::newRow("pad at first place gives nothing") << QByteArray("=AAAQUJD") << QByteArray("ABC");
    QTest::newRow("pad ends only its group") << QByteArray("QQ==QUJD") << QByteArray("AABC");
    // The same CR before a pad would void the whole result.
    QTest::newRow("after a pad nothing is examined") << QByteArray("QQ=\r") << QByteArray("A");
    QTest::newRow("CR LF voids everything") << QByteArray("QUJD\r\nQUJD") << QByteArray();
    QTest::newRow("blank voids everything") << QByteArray("QUJD QUJD") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestBase64::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(DecodeBase64String(input), expected);
    QCOMPARE(clsPOP::DecodeBase64String(input), expected); // the engine's member decodes alike
}

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
