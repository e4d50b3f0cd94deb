/*
 * Checks that one HeaderLookup answers for whichever message it is given, also after reading
 * another.
 */
#include "engine/MessageText.h"

#include <QtTest>

class TestMessageText : public QObject {
    Q_OBJECT
private slots:
    void readHeaderFollowsTheMessage();
};

void TestMessageText::readHeaderFollowsTheMessage()
{
    HeaderLookup lookup;
    const QByteArray first("From: a@b.org\r\nSubject: one\r\n\r\nbody");
    const QByteArray second("Subject: two\r\nX: y\r\n\r\nbody");
    QCOMPARE(lookup.ReadHeader(first, "From:"), QByteArray(" a@b.org"));
    // The name matches without its colon and in lower case; the last header line keeps its CR.
    QCOMPARE(lookup.ReadHeader(first, "subject"), QByteArray(" one\r"));
    QCOMPARE(lookup.ReadHeader(second, "Subject:"), QByteArray(" two"));
    QCOMPARE(lookup.ReadHeader(second, "From:"), QByteArray());
}

QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_messagetext.moc"
