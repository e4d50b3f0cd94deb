/*
 * Checks the parsing, streaming and password functions of the POP server in memory, without a
 * socket or a mail file. Most tests are pairs under Qt Test's naming rule: the slot ending in
 * _data fills a table, then the slot of the same base name runs once per row and fetches the
 * columns by name. Results that are not plain values stand in the tables as markers, such as -1,
 * INT_MIN, a closing "*" or "<too long>", which the test slot translates back. The stream tests
 * all go through StreamAll and repeat one input at several piece sizes, since the output must not
 * depend on them. The class has no data members, so no test relies on another having run.
 */
#include "popserver/LineAssembler.h"
#include "popserver/Maildrop.h"
#include "popserver/MessageStream.h"
#include "popserver/POPCommand.h"
#include "popserver/PasswordHash.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QtTest>

// The server's small pure pieces: the command-line readers, the line
// assembly, the byte-stuffed message stream and the password hash.
class TestPopParsing : public QObject {
    Q_OBJECT
private slots:
    void splitCommandLine_data();
    void splitCommandLine();
    void messageNumber_data();
    void messageNumber();
    void topArguments_data();
    void topArguments();
    void uniqueId_data();
    void uniqueId();
    void uniqueIdOfAName_data();
    void uniqueIdOfAName();
    void maildropFolder_data();
    void maildropFolder();
    void formatElapsed_data();
    void formatElapsed();

    void linesAcrossPieces_data();
    void linesAcrossPieces();
    void tooLongLineIsDroppedAsItComes();

    void messageStream_data();
    void messageStream();
    void messageStreamPieceSizes();
    void messageStreamShortOfListing_data();
    void messageStreamShortOfListing();
    void messageOctets_data();
    void messageOctets();

    void passwordHashMatchesPbkdf2();
    void passwordCheck_data();
    void passwordCheck();
};

using Split = QList<QByteArray>;

void TestPopParsing::splitCommandLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("argument");
    QTest::newRow("no argument") << QByteArray("STAT") << QByteArray("STAT") << QByteArray();
    QTest::newRow("argument") << QByteArray("RETR 1") << QByteArray("RETR") << QByteArray("1");
    // Only the first blank splits, and nothing is trimmed after it: a password may hold blanks and
    // may end with one.
    QTest::newRow("first blank only") << QByteArray("PASS my secret ") << QByteArray("PASS") << QByteArray("my secret ");
    QTest::newRow("leading blank") << QByteArray(" NOOP") << QByteArray("NOOP") << QByteArray();
    // A leading blank is dropped and the rest is then not split again, so " LIST 2" gives the
    // command "LIST 2" with an empty argument, not "LIST" and "2".
    QTest::newRow("leading blank, more") << QByteArray(" LIST 2") << QByteArray("LIST 2") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("blank alone") << QByteArray(" ") << QByteArray() << QByteArray();
    QTest::newRow("trailing blank") << QByteArray("LIST ") << QByteArray("LIST") << QByteArray();
}

void TestPopParsing::splitCommandLine()
{
    QFETCH(QByteArray, line);
    const CommandLine split = SplitCommandLine(line);
    QTEST(split.command, "command");
    QTEST(split.argument, "argument");
}

void TestPopParsing::messageNumber_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<int>("number"); // -1: names no message
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("leading zeros") << QByteArray("007") << 7;
    QTest::newRow("largest") << QByteArray("32767") << 32767;
    // Zero is read as a number, not refused. MessageNumber sees only the argument, so whether a
    // message of that number exists is not decided here.
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("too large") << QByteArray("32768") << -1;
    // The length is bounded as well as the value: six digits are refused even though they spell 1,
    // while "007" passes.
    QTest::newRow("six digits") << QByteArray("000001") << -1;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    QTest::newRow("plus") << QByteArray("+1") << -1;
    QTest::newRow("fraction") << QByteArray("1.5") << -1;
    QTest::newRow("blank inside") << QByteArray("1 ") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("word") << QByteArray("one") << -1;
}

void TestPopParsing::messageNumber()
{
    QFETCH(QByteArray, argument);
    QFETCH(int, number);
    const std::optional<int> parsed = MessageNumber(argument);
    // The -1 of the table stands for an empty optional, so a value is expected exactly when the
    // column is zero or more.
    QCOMPARE(parsed.has_value(), number >= 0);
    if (parsed)
        QCOMPARE(int(*parsed), number);
}

void TestPopParsing::topArguments_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("count"); // INT_MIN: not a whole number
    QTest::newRow("both") << QByteArray("1 10") << QByteArray("1") << QByteArray("10") << 10;
    // Without a blank the whole argument becomes both parts, so "3" asks for message 3 and three
    // lines.
    QTest::newRow("one serves as both") << QByteArray("3") << QByteArray("3") << QByteArray("3") << 3;
    QTest::newRow("negative") << QByteArray("2 -1") << QByteArray("2") << QByteArray("-1") << -1;
    QTest::newRow("zero") << QByteArray("2 0") << QByteArray("2") << QByteArray("0") << 0;
    QTest::newRow("large") << QByteArray("1 2147483647") << QByteArray("1") << QByteArray("2147483647") << 2147483647;
    // One above the largest qint32, so it must come back as no number and not wrap to a negative
    // count.
    QTest::newRow("too large") << QByteArray("1 2147483648") << QByteArray("1") << QByteArray("2147483648") << INT_MIN;
    QTest::newRow("word") << QByteArray("1 ten") << QByteArray("1") << QByteArray("ten") << INT_MIN;
    QTest::newRow("minus alone") << QByteArray("1 -") << QByteArray("1") << QByteArray("-") << INT_MIN;
    // The split is at the first blank only; the rest, "2 3", stays whole and it is LineCount that
    // refuses it.
    QTest::newRow("second blank") << QByteArray("1 2 3") << QByteArray("1") << QByteArray("2 3") << INT_MIN;
}

void TestPopParsing::topArguments()
{
    QFETCH(QByteArray, argument);
    QFETCH(int, count);
    const TopArguments top = SplitTopArgument(argument);
    QTEST(top.message, "message");
    QTEST(top.lines, "lines");
    const std::optional<qint32> parsed = LineCount(top.lines);
    // INT_MIN marks a refused count, because -1 is a real result in this table. A row whose count
    // really is INT_MIN could not be told from a refusal.
    QCOMPARE(parsed.value_or(INT_MIN), count);
}

void TestPopParsing::uniqueId_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("uid");
    QTest::newRow("archive name") << QByteArray("49x50x51.eml") << QByteArray("49x50x51");
    // Each blank becomes "0", which keeps the id free of blanks.
    QTest::newRow("blanks") << QByteArray("a b c.eml") << QByteArray("a0b0c");
    QTest::newRow("capital extension") << QByteArray("Msg.EML") << QByteArray("Msg");
    QTest::newRow("mixed extension") << QByteArray("Msg.eMl") << QByteArray("Msg");
    QTest::newRow("only the last extension") << QByteArray("x.eml.eml") << QByteArray("x.eml");
    // The expected literal is in two parts because a hex escape takes every hex digit after it:
    // "\xe901" would be read as one escape. In the file name the blank already ends the escape.
    QTest::newRow("bytes as they are") << QByteArray("caf\xe9 1.eml") << QByteArray("caf\xe9" "01");
}

void TestPopParsing::uniqueId()
{
    QFETCH(QByteArray, fileName);
    QTEST(UniqueIdFromFileName(fileName), "uid");
}

namespace {
// A made id: `prefix`, "-" and 16 hex digits of a SHA-256 of the name.
QByteArray MadeId(const QByteArray &prefix, const QByteArray &name)
{
    // The tail is 17 octets, the dash and 16 digits, so a prefix of at most 53 octets keeps a made
    // id within 70. The digest is taken of the full name with its extension, so names that share a
    // prefix still get different ids.
    return prefix + '-' + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16);
}
}

void TestPopParsing::uniqueIdOfAName_data()
{
    QTest::addColumn<QByteArray>("name");
    // The id, or "*" at its end for a made id: what comes before it, then
    // "-" and the digest of the name.
    QTest::addColumn<QByteArray>("uid");
    // Lower-case hex, 40 digits long. The rows below use its first 8 digits and the whole of it to
    // build names that look like ids of earlier forms.
    const QByteArray sha1x = QCryptographicHash::hash("x.EML", QCryptographicHash::Sha1).toHex();
    QTest::newRow("archive name") << QByteArray("49x50x51.eml") << QByteArray("49x50x51");
    QTest::newRow("message id") << QByteArray("<a@b>.eml") << QByteArray("<a@b>");
    QTest::newRow("blank") << QByteArray("s p.eml") << QByteArray("s0p*");
    // UniqueIdFromFileName would give plain "x" here, the same as for "x.eml". UniqueId keeps the
    // two apart by adding the digest whenever the extension is not exactly ".eml".
    QTest::newRow("capital extension") << QByteArray("x.EML") << QByteArray("x*");
    QTest::newRow("mixed extension") << QByteArray("x.eMl") << QByteArray("x*");
    // The prefix is empty, so the id is just the dash and 16 digits and is still not empty.
    QTest::newRow("nothing before the extension") << QByteArray(".eml") << QByteArray("*");
    QTest::newRow("only the last extension") << QByteArray("x.eml.EML") << QByteArray("x.eml*");
    // Named as an id clients may hold for another file: made, never its own.
    QTest::newRow("named as an earlier made id") << "x-" + sha1x.left(8) + ".eml" << "x-" + sha1x.left(8) + '*';
    // "x-" and 40 digits make 42 octets, so the cut to 53 removes nothing here; it only states the
    // general rule.
    QTest::newRow("named as an earlier whole digest") << "x-" + sha1x + ".eml" << QByteArray("x-" + sha1x).left(53) + '*';
    // The file "x.EML" already has this id. If a file named after it kept the name as its id, two
    // messages would share one, so the name gets a second dash and digest of its own.
    QTest::newRow("named as a made id") << MadeId("x", "x.EML") + ".eml" << MadeId("x", "x.EML") + '*';
    QTest::newRow("any 8 hex digits") << QByteArray("s0p-00000000.eml") << QByteArray("s0p-00000000*");
    QTest::newRow("any 16 hex digits") << QByteArray("a-0123456789abcdef.eml") << QByteArray("a-0123456789abcdef*");
    // Not a made id's form: kept.
    QTest::newRow("capital hex") << QByteArray("x-F483A239.eml") << QByteArray("x-F483A239");
    // Only the exact digit counts matter: 7 or 9 digits after the dash do not look like a made id,
    // so the name is kept.
    QTest::newRow("7 hex digits") << QByteArray("x-f483a23.eml") << QByteArray("x-f483a23");
    QTest::newRow("9 hex digits") << QByteArray("x-f483a2390.eml") << QByteArray("x-f483a2390");
    QTest::newRow("no dash") << QByteArray("xf483a239.eml") << QByteArray("xf483a239");
    // At most 70 octets: a longer archive name is made too.
    QTest::newRow("70 octets") << QByteArray(70, '7') + ".eml" << QByteArray(70, '7');
    // One octet over the limit: the name is cut to 53, and with the 17 octets of the tail the id
    // is 70 long again.
    QTest::newRow("71 octets") << QByteArray(71, '7') + ".eml" << QByteArray(53, '7') + '*';
    QTest::newRow("archive's long name") << QByteArray(241, 'm') + ".eml" << QByteArray(53, 'm') + '*';
    QTest::newRow("long, blank") << QByteArray(90, 'l') + " .eml" << QByteArray(53, 'l') + '*';
    // Octets outside 0x21-0x7E made "_".
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.eml") << QByteArray("caf__*");
    // Replacement goes octet by octet. The two UTF-8 octets in the row above became two
    // underscores; the single Latin-1 octet here becomes one.
    QTest::newRow("Latin-1") << QByteArray("caf\xe9-latin1.eml") << QByteArray("caf_-latin1*");
    QTest::newRow("tab") << QByteArray("a\tb.eml") << QByteArray("a_b*");
    QTest::newRow("line end") << QByteArray("a\r\nb.eml") << QByteArray("a__b*");
    QTest::newRow("DEL") << QByteArray("a\x7f.eml") << QByteArray("a_*");
    QTest::newRow("long, outside") << QByteArray(100, 'n') + "\xe9.eml" << QByteArray(53, 'n') + '*';
}

void TestPopParsing::uniqueIdOfAName()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, uid);
    const QByteArray id = UniqueId(name);
    QVERIFY2(!id.isEmpty() && id.size() <= 70, id.constData());
    // The range test holds whether char is signed or not: an octet of 0x80 or more is either
    // negative and below 0x21, or above 0x7E. The failure text is percent-encoded so that such
    // octets can be read.
    for (char c : id)
        QVERIFY2(c >= 0x21 && c <= 0x7E, id.toPercentEncoding().constData());
    // With the "*" taken off, the rest is the prefix, and the digest is computed from the name
    // under test. For "s0p*" and the name "s p.eml" this expects "s0p-" and 16 digits of the hash
    // of "s p.eml".
    QCOMPARE(id, uid.endsWith('*') ? MadeId(uid.chopped(1), name) : uid);
}

void TestPopParsing::maildropFolder_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("folder"); // empty: none
    // Qt Test stores a plain literal as a QString, so these rows can be written bare, while
    // QByteArray columns elsewhere need the type spelled out.
    QTest::newRow("plain") << "/srv/mail" << "alice" << "/srv/mail/alice";
    QTest::newRow("root with slash") << "/srv/mail/" << "alice" << "/srv/mail/alice";
    // Dots and dashes inside a name are allowed; it is the names "." and ".." and those with a
    // slash that are refused.
    QTest::newRow("account subfolder") << "/srv/mail" << "pop.example.test-bob" << "/srv/mail/pop.example.test-bob";
    QTest::newRow("parent") << "/srv/mail" << ".." << "";
    QTest::newRow("dot") << "/srv/mail" << "." << "";
    QTest::newRow("climbs out") << "/srv/mail" << "../etc" << "";
    // An absolute name must give no folder at all, neither "/etc" itself nor a path below the
    // root.
    QTest::newRow("absolute") << "/srv/mail" << "/etc" << "";
    QTest::newRow("nested") << "/srv/mail" << "a/b" << "";
    QTest::newRow("empty") << "/srv/mail" << "" << "";
    // The length of 3 is given explicitly because the string would otherwise end at the NUL, and
    // the row would test the valid name "a".
    QTest::newRow("nul") << "/srv/mail" << QString(QLatin1String("a\0b", 3)) << "";
}

void TestPopParsing::maildropFolder()
{
    QFETCH(QString, root);
    QFETCH(QString, user);
    QTEST(MaildropFolder(root, user).value_or(QString()), "folder");
}

void TestPopParsing::formatElapsed_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    // Milliseconds are cut off, not rounded: 999 still shows zero seconds.
    QTest::newRow("under a second") << qint64(999) << "00:00:00";
    QTest::newRow("mixed") << qint64((3 * 3600 + 4 * 60 + 5) * 1000) << "03:04:05";
    // 90001 seconds less the 86400 of a full day leave 3601, shown as one hour and one second; the
    // day is lost.
    QTest::newRow("wraps after 24 hours") << qint64((25 * 3600 + 1) * 1000) << "01:00:01";
}

void TestPopParsing::formatElapsed()
{
    QFETCH(qint64, ms);
    QTEST(FormatElapsed(ms), "text");
}

void TestPopParsing::linesAcrossPieces_data()
{
    QTest::addColumn<Split>("pieces");
    QTest::addColumn<Split>("lines"); // "<too long>" for a line over the bound
    // The two lines sit on either side of the limit: fullLine is the longest accepted text,
    // longLine is one octet more. The line end is not counted in either.
    const QByteArray longLine(LineAssembler::kMaxLine + 1, 'x');
    const QByteArray fullLine(LineAssembler::kMaxLine, 'y');
    QTest::newRow("one") << Split{"STAT\r\n"} << Split{"STAT"};
    QTest::newRow("two in one piece") << Split{"USER a\r\nPASS b\r\n"} << Split{"USER a", "PASS b"};
    QTest::newRow("split command") << Split{"RE", "TR ", "1\r\n"} << Split{"RETR 1"};
    // A CR at the end of a piece cannot be judged until the next octet comes, so the assembler has
    // to carry it over to the next append.
    QTest::newRow("CR and LF apart") << Split{"NOOP\r", "\nSTAT\r", "\n"} << Split{"NOOP", "STAT"};
    QTest::newRow("incomplete tail") << Split{"NOOP\r\nST"} << Split{"NOOP"};
    QTest::newRow("LF alone") << Split{"USER a\nPASS b\nSTAT\r\n"} << Split{"USER a", "PASS b", "STAT"};
    QTest::newRow("LF alone apart") << Split{"NOOP", "\n", "STAT\n"} << Split{"NOOP", "STAT"};
    // A CR without LF is ordinary text and stays in the line; only LF ends one, and a CR right
    // before it is dropped.
    QTest::newRow("CR alone ends nothing") << Split{"NO\rOP\n"} << Split{"NO\rOP"};
    QTest::newRow("empty LF line") << Split{"\n\r\n"} << Split{"", ""};
    QTest::newRow("at the bound, LF") << Split{fullLine + "\n"} << Split{fullLine};
    // A line over the limit is reported once, and its remains must not leak into the next: NOOP
    // after it is read as usual.
    QTest::newRow("over the bound, LF") << Split{fullLine + "x\nNOOP\n"} << Split{"<too long>", "NOOP"};
    QTest::newRow("over the bound in pieces, LF")
        << Split{longLine.left(600), longLine.mid(600), "\nNOOP\n"} << Split{"<too long>", "NOOP"};
    QTest::newRow("empty line") << Split{"\r\n"} << Split{""};
    QTest::newRow("at the bound") << Split{fullLine + "\r\n"} << Split{fullLine};
    QTest::newRow("over the bound") << Split{longLine + "\r\nNOOP\r\n"} << Split{"<too long>", "NOOP"};
    QTest::newRow("over the bound in pieces")
        << Split{longLine.left(600), longLine.mid(600), "xx\r", "\nNOOP\r\n"} << Split{"<too long>", "NOOP"};
    // At the end of the first piece kMaxLine + 1 octets are held without an LF. That must not
    // count as too long yet, since the last one is a CR that may belong to the line end.
    QTest::newRow("bound reached at the CR") << Split{fullLine + "\r", "\nNOOP\r\n"} << Split{fullLine, "NOOP"};
}

void TestPopParsing::linesAcrossPieces()
{
    QFETCH(Split, pieces);
    QFETCH(Split, lines);
    LineAssembler assembler;
    Split got;
    for (const QByteArray &piece : pieces) {
        assembler.append(piece);
        // One piece may complete several lines or none, so lines are taken until none is left
        // before the next piece is added. The assembler itself lives through all pieces, which is
        // what joins "RE", "TR " and "1".
        while (const std::optional<LineAssembler::Line> line = assembler.takeLine())
            got.append(line->tooLong ? QByteArray("<too long>") : line->text);
    }
    QCOMPARE(got, lines);
}

void TestPopParsing::tooLongLineIsDroppedAsItComes()
{
    // Megabytes without a line end: what is held stays within one line.
    LineAssembler assembler;
    const QByteArray piece(4096, 'z');
    for (int i = 0; i < 1000; ++i) {
        assembler.append(piece);
        QVERIFY(!assembler.takeLine());
        // The one octet above the limit is room for a CR whose LF has not come yet. About four
        // million octets go in, so an assembler that kept them would fail here within the first
        // pieces.
        QVERIFY2(assembler.pendingBytes() <= LineAssembler::kMaxLine + 1, QByteArray::number(assembler.pendingBytes()));
    }
    // The line end closes the dropped line, which is only now reported as too long; the command
    // behind it in the same piece must survive.
    assembler.append("\r\nQUIT\r\n");
    QVERIFY(assembler.takeLine()->tooLong);
    QCOMPARE(assembler.takeLine()->text, QByteArray("QUIT"));
    QVERIFY(!assembler.takeLine());
}

namespace {
// Runs a whole file through a MessageStream and returns all it sends. An empty `top` means RETR, a
// value means TOP with that many body lines; `listed` is the size the file was announced with, and
// without it none is passed on. `failed`, when given, receives the stream's verdict after the last
// piece.
QByteArray StreamAll(const QByteArray &file, std::optional<qint32> top, qint64 piece = MessageStream::kChunk,
                     std::optional<qint64> listed = std::nullopt, bool *failed = nullptr)
{
    auto buffer = std::make_unique<QBuffer>();
    // The data must be set before opening, because QBuffer ignores setData while it is open. The
    // buffer is then moved into the stream, which owns it from there.
    buffer->setData(file);
    buffer->open(QIODevice::ReadOnly);
    MessageStream stream(std::move(buffer), top, listed);
    QByteArray out;
    // The guard ends the loop if a stream never reaches its end, so the test fails on the output
    // compared instead of hanging.
    for (int guard = 0; !stream.atEnd() && guard < 100000; ++guard)
        out += stream.next(piece);
    if (failed)
        *failed = stream.failed();
    return out;
}
}

void TestPopParsing::messageStream_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("top"); // INT_MIN: RETR
    QTest::addColumn<QByteArray>("sent");
    const QByteArray msg = "From: a\r\nTo: b\r\n\r\none\r\ntwo\r\nthree\r\n";
    QTest::newRow("RETR") << msg << INT_MIN << msg + ".\r\n";
    // A dot is doubled only at the start of a line, whatever follows it: "." becomes "..", "..x"
    // becomes "...x", and "end." stays as it is.
    QTest::newRow("RETR stuffs") << QByteArray(".From\r\n\r\n.\r\n..x\r\nend.\r\n") << INT_MIN
                                 << QByteArray("..From\r\n\r\n..\r\n...x\r\nend.\r\n.\r\n");
    // The missing line end is added before the closing dot; otherwise the dot would hang on the
    // last text line and end nothing.
    QTest::newRow("RETR last line without CR LF") << QByteArray("S: x\r\n\r\nlast") << INT_MIN
                                                  << QByteArray("S: x\r\n\r\nlast\r\n.\r\n");
    QTest::newRow("RETR last line a dot") << QByteArray("S: x\r\n\r\n.") << INT_MIN << QByteArray("S: x\r\n\r\n..\r\n.\r\n");
    // The final CR is content, not half a line end, so a full CR LF is added behind it.
    QTest::newRow("RETR ends with CR") << QByteArray("a\r") << INT_MIN << QByteArray("a\r\r\n.\r\n");
    QTest::newRow("RETR empty file") << QByteArray() << INT_MIN << QByteArray(".\r\n");
    // A file with LF line ends (copied in from elsewhere): a lone "." line
    // must not end the reply early.
    QTest::newRow("RETR LF line ends") << QByteArray("S: x\n\n.\n..y\nlast\n") << INT_MIN
                                       << QByteArray("S: x\r\n\r\n..\r\n...y\r\nlast\r\n.\r\n");
    QTest::newRow("RETR LF and CR LF mixed") << QByteArray("a\r\n.b\nc\r\n\n.") << INT_MIN
                                             << QByteArray("a\r\n..b\r\nc\r\n\r\n..\r\n.\r\n");
    // The dot follows a lone CR and so is not at a line start; it must not be doubled.
    QTest::newRow("RETR CR alone is no line end") << QByteArray("a\r.b\r\n") << INT_MIN << QByteArray("a\r.b\r\n.\r\n");
    QTest::newRow("TOP LF line ends") << QByteArray("A: 1\n.B: 2\n\n.x\ny\n") << 1
                                      << QByteArray("A: 1\r\n..B: 2\r\n\r\n..x\r\n.\r\n");
    QTest::newRow("TOP 0") << msg << 0 << QByteArray("From: a\r\nTo: b\r\n\r\n.\r\n");
    QTest::newRow("TOP 2") << msg << 2 << QByteArray("From: a\r\nTo: b\r\n\r\none\r\ntwo\r\n.\r\n");
    QTest::newRow("TOP past the end") << msg << 50 << msg + ".\r\n";
    // A negative count sends not even the header, only the closing line, unlike TOP 0, which sends
    // the header and the empty line after it.
    QTest::newRow("TOP negative") << msg << -1 << QByteArray(".\r\n");
    // Without an empty line the body never begins, so the whole file counts as header and is sent
    // even with a count of 0.
    QTest::newRow("TOP without empty line") << QByteArray("A: 1\r\nB: 2\r\n") << 0 << QByteArray("A: 1\r\nB: 2\r\n.\r\n");
    QTest::newRow("TOP stuffs") << QByteArray(".A: 1\r\n\r\n.x\r\ny\r\n") << 1 << QByteArray("..A: 1\r\n\r\n..x\r\n.\r\n");
    // Only the first empty line separates header and body. The two after it are body lines and use
    // up the count of 2, so "x" is not sent.
    QTest::newRow("TOP body lines may be empty") << QByteArray("A: 1\r\n\r\n\r\n\r\nx\r\n") << 2
                                                << QByteArray("A: 1\r\n\r\n\r\n\r\n.\r\n");
    QTest::newRow("TOP last line without CR LF") << QByteArray("A: 1\r\n\r\nx") << 5 << QByteArray("A: 1\r\n\r\nx\r\n.\r\n");
}

void TestPopParsing::messageStream()
{
    QFETCH(QByteArray, file);
    QFETCH(int, top);
    QFETCH(QByteArray, sent);
    const std::optional<qint32> lines = top == INT_MIN ? std::nullopt : std::optional<qint32>(top);
    QCOMPARE(StreamAll(file, lines), sent);
    // The same, one byte at a time: every line end and dot falls on a piece boundary.
    QCOMPARE(StreamAll(file, lines, 1), sent);
    // At two octets a CR and its LF fall now in one piece, now in two, depending on their offset.
    QCOMPARE(StreamAll(file, lines, 2), sent);
}

void TestPopParsing::messageStreamPieceSizes()
{
    // A large message with dot lines and empty lines throughout, in pieces of
    // odd sizes: the output is the same as in one piece.
    QByteArray file = "Subject: big\r\n\r\n";
    for (int i = 0; i < 3000; ++i)
        file += (i % 7 == 0 ? "." : "") + QByteArray::number(i) + (i % 11 == 0 ? "\r\n\r\n" : "\r\n");
    QByteArray expected;
    for (const QByteArray &line : file.split('\n')) {
        // Splitting at LF leaves the CR on each line, so an empty message line is "\r" here and is
        // kept. What is skipped is the empty remainder after the last LF, which would add a line
        // that is not in the file.
        if (line.isEmpty())
            continue;
        expected += (line.startsWith('.') ? "." : "") + line + '\n';
    }
    expected += ".\r\n";
    for (qint64 piece : {qint64(3), qint64(17), qint64(1000), qint64(4096), MessageStream::kChunk})
        QCOMPARE(StreamAll(file, std::nullopt, piece), expected);
    QCOMPARE(StreamAll(file, 100, 13), StreamAll(file, 100));
}

void TestPopParsing::messageStreamShortOfListing_data()
{
    // A file that ends before the octets it was listed with gave a reply
    // ended by "." as if whole. `listed` as the listing counts the file;
    // `failed` when the reply must stay unfinished.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("top"); // INT_MIN: RETR
    QTest::addColumn<qint64>("listed");
    QTest::addColumn<bool>("failed");
    const QByteArray msg = "A: 1\r\n\r\none\r\ntwo\r\n"; // 18 octets
    QTest::newRow("RETR whole") << msg << INT_MIN << qint64(18) << false;
    // The first 12 octets end in "one\r". Even with the CR LF added at the end only 14 of the 18
    // octets are there, so the reply must not be closed.
    QTest::newRow("RETR cut short") << msg.left(12) << INT_MIN << qint64(18) << true;
    QTest::newRow("RETR cut before its last line end") << msg.chopped(2) << INT_MIN << qint64(18) << false; // as listed: the end is added
    QTest::newRow("RETR cut to nothing") << QByteArray() << INT_MIN << qint64(18) << true;
    // The file has 10 octets, and its three LF line ends go out as CR LF, which makes 13. Measured
    // by its size on disk it would look cut short.
    QTest::newRow("RETR LF lines counted as sent") << QByteArray("A: 1\n\none\n") << INT_MIN << qint64(13) << false;
    // Sent, this is 10 octets and 2 more for the added line end: 12, one short of 13.
    QTest::newRow("RETR LF lines cut short") << QByteArray("A: 1\n\non") << INT_MIN << qint64(13) << true;
    QTest::newRow("RETR grown") << msg + "three\r\n" << INT_MIN << qint64(18) << false;
    // TOP 0 needs only the first 8 octets, the header and the empty line, so a cut at 12 goes
    // unnoticed and the reply is complete.
    QTest::newRow("TOP ends before the cut") << msg.left(12) << 0 << qint64(18) << false;
    // Here the file runs out while lines are still asked for, so the missing octets do count.
    QTest::newRow("TOP file ends before the lines asked") << msg.left(12) << 5 << qint64(18) << true;
    QTest::newRow("TOP past the end of a whole file") << msg << 5 << qint64(18) << false;
}

void TestPopParsing::messageStreamShortOfListing()
{
    QFETCH(QByteArray, file);
    QFETCH(int, top);
    QFETCH(qint64, listed);
    QFETCH(bool, failed);
    const std::optional<qint32> lines = top == INT_MIN ? std::nullopt : std::optional<qint32>(top);
    for (qint64 piece : {qint64(1), qint64(5), MessageStream::kChunk}) {
        bool streamFailed = false;
        const QByteArray sent = StreamAll(file, lines, piece, listed, &streamFailed);
        QCOMPARE(streamFailed, failed);
        // The missing closing line is how a client can tell a broken reply from a whole one. No
        // text line in these rows ends in a dot, so this ending can only be the closing line.
        QCOMPARE(sent.endsWith(".\r\n"), !failed);
    }
}

void TestPopParsing::messageOctets_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("octets");
    QTest::newRow("ends with CR LF") << QByteArray("a\r\n\r\nb\r\n") << qint64(8);
    QTest::newRow("no final CR LF") << QByteArray("a\r\n\r\nb") << qint64(8);
    QTest::newRow("ends with LF alone") << QByteArray("a\n") << qint64(3);
    // Six octets, one more for each of the three LFs and two for the line end missing after "c"
    // make 11.
    QTest::newRow("LF line ends") << QByteArray("a\n\nb\nc") << qint64(11);
    QTest::newRow("CR LF and LF") << QByteArray("a\r\nb\n\r\n") << qint64(8);
    QTest::newRow("one byte") << QByteArray("a") << qint64(3);
    // An empty file has no line to finish, so nothing is added.
    QTest::newRow("empty") << QByteArray() << qint64(0);
}

void TestPopParsing::messageOctets()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, octets);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(MessageOctets(buffer), octets);
    // What RETR sends, less the closing line and the stuffing (none here).
    QCOMPARE(StreamAll(file, std::nullopt).size() - 3, octets);
}

void TestPopParsing::passwordHashMatchesPbkdf2()
{
    const QString stored = MakePasswordHash("pass word", 1000);
    const QStringList parts = stored.split(QLatin1Char('$'));
    // QCOMPARE leaves the test on failure, so the at() calls below are reached only when all four
    // parts exist. Base64 has no "$", so salt and key cannot add parts.
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts.at(0), QStringLiteral("pbkdf2-sha256"));
    QCOMPARE(parts.at(1), QStringLiteral("1000"));
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    QCOMPARE(salt.size(), 16);
    // The key is derived again with Qt's own PBKDF2 from the salt found in the string, which
    // proves that both agree and that the key is 32 octets long.
    QCOMPARE(QByteArray::fromBase64(parts.at(3).toLatin1()),
             QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "pass word", salt, 1000, 32));
    QVERIFY(IsPasswordHash(stored));
    QVERIFY(MakePasswordHash("pass word", 1000) != stored); // a fresh salt each time
    QVERIFY(CheckPassword(stored, "pass word"));
    // A hash as earlier versions wrote it (Qt's PBKDF2) still verifies.
    const QByteArray oldSalt = "0123456789abcdef";
    // The first arg() fills the lowest marker, %1, and the pair of strings then takes %2 and %3.
    const QString old = QStringLiteral("pbkdf2-sha256$%1$%2$%3")
                            .arg(kPasswordIterations)
                            .arg(QString::fromLatin1(oldSalt.toBase64()),
                                 QString::fromLatin1(QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "old one", oldSalt,
                                                                                        kPasswordIterations, 32)
                                                         .toBase64()));
    QVERIFY(CheckPassword(old, "old one"));
    QVERIFY(!CheckPassword(old, "old One"));
    // Called without a count, MakePasswordHash must use kPasswordIterations and write that number
    // into the string.
    QCOMPARE(MakePasswordHash("x").split(QLatin1Char('$')).at(1).toInt(), kPasswordIterations);
}

void TestPopParsing::passwordCheck_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("readable");
    const QString hash = MakePasswordHash("s3cret", 5000);
    QTest::newRow("right") << hash << QByteArray("s3cret") << true << true;
    QTest::newRow("wrong") << hash << QByteArray("s3creT") << false << true;
    QTest::newRow("prefix") << hash << QByteArray("s3cre") << false << true;
    QTest::newRow("empty") << hash << QByteArray() << false << true;
    QTest::newRow("one round") << MakePasswordHash("a", 1) << QByteArray("a") << true << true;
    // The stored text equals the password and must still not match: what is not a hash is never
    // compared as plain text.
    QTest::newRow("unreadable hash") << QStringLiteral("s3cret") << QByteArray("s3cret") << false << false;
    QTest::newRow("other scheme") << QString(hash).replace(QStringLiteral("sha256"), QStringLiteral("md5"))
                                  << QByteArray("s3cret") << false << false;
    // The "$" on both sides ties the replacement to the rounds field, so digits inside the salt or
    // key are left alone. The hash is copied first because replace() changes the string in place.
    QTest::newRow("no rounds") << QString(hash).replace(QStringLiteral("$5000$"), QStringLiteral("$0$"))
                               << QByteArray("s3cret") << false << false;
    // Everything up to the last "$" is kept and the key becomes "AAAA", valid Base64 but only 3
    // octets where 32 are needed.
    QTest::newRow("bad key") << hash.left(hash.lastIndexOf(QLatin1Char('$')) + 1) + QStringLiteral("AAAA")
                             << QByteArray("s3cret") << false << false;
}

void TestPopParsing::passwordCheck()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, password);
    QFETCH(bool, matches);
    PasswordCheck check(stored, password);
    int steps = 0;
    // step() returns true once the check is done, so `steps` counts only the unfinished calls.
    // 5000 rounds at 700 a call take 8 calls, 7 of them unfinished, which stays under the limit of
    // 10. An unreadable hash has to report done as well, or this loop would not end.
    while (!check.step(700))
        ++steps;
    QCOMPARE(check.matches(), matches);
    QVERIFY(steps < 10); // 5000 rounds in slices of 700
    QCOMPARE(CheckPassword(stored, password), matches); // the whole check at once, as sessions run it
    // Readable concerns only the form of the string: the rows with a wrong password are readable
    // and still do not match.
    QTEST(IsPasswordHash(stored), "readable");
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file after it is
// included because the Q_OBJECT class is defined in this source file, and it has to come after the
// class.
QTEST_GUILESS_MAIN(TestPopParsing)
#include "tst_popparsing.moc"
