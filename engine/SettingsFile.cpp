#include "engine/SettingsFile.h"
#include "common/NumberText.h"
#include "common/TextLines.h"
#include "engine/TimeFrame.h"

#include <QList>
#include <limits>
#include <optional>

namespace {
const QByteArray kCRLF("\r\n");

QByteArray xorBytes(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const char x = char((unsigned char)c ^ kScrambleKey);
        if (x == '\r')
            out += "<CR>";
        else if (x == '\n')
            out += "<LF>";
        else
            out += x;
    }
    return out;
}

// A port line: the 32-bit conversion, then 1 to 65535, or 0 as older files
// hold for no port; anything else fails like any number that cannot be read.
std::optional<qint32> StoredPort(QByteArrayView text)
{
    const std::optional<qint32> value = Int32FromBytes(text);
    if (value && (*value == 0 || IsPort(*value)))
        return value;
    return std::nullopt;
}

// Lines end in CR LF; a file edited with bare LF or bare CR line ends reads
// the same (a text value never holds CR or LF).
QList<QByteArray> splitLines(const QByteArray &bytes, bool &otherLineEnds)
{
    QByteArray text = bytes;
    text.replace("\r\n", "\n");
    otherLineEnds = text.contains('\r');
    text.replace('\r', '\n');
    QList<QByteArray> lines = SplitAt(text, "\n");
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool isAccountHeader(const QByteArray &line)
{
    if (line.size() < 3 || !line.startsWith('[') || !line.endsWith(']'))
        return false;
    for (qsizetype i = 1; i + 1 < line.size(); ++i) {
        if (line.at(i) < '0' || line.at(i) > '9')
            return false;
    }
    return true;
}

// Reads the file's lines in order. A line that cannot be read or converted
// leaves its field as it was and marks a failure; the failure stays until a
// scrambled line is read, which is what decides where a damaged file ends.
class LineReader {
public:
    explicit LineReader(QList<QByteArray> lines) : m_lines(std::move(lines)) {}

    bool failed() const { return m_failed; }
    void clearFailure() { m_failed = false; }
    // The first line (1-based) that could not be read or converted; 0 for none.
    qsizetype damagedLine() const { return m_damagedLine; }
    void damageAt(qsizetype lineNumber)
    {
        if (m_damagedLine == 0)
            m_damagedLine = lineNumber;
    }
    bool atEnd() const { return m_next >= m_lines.size(); }
    qsizetype nextLineNumber() const { return m_next + 1; }
    const QByteArray &peek() const { return m_lines.at(m_next); }
    void skip() { ++m_next; }

    std::optional<QByteArray> line()
    {
        if (m_next >= m_lines.size()) {
            m_failed = true;
            damageAt(m_lines.size() + 1);
            return std::nullopt;
        }
        return m_lines.at(m_next++);
    }

    void text(QByteArray &field)
    {
        if (auto l = line())
            field = *l;
    }
    void boolean(bool &field)
    {
        if (auto l = line())
            field = l->toLower() == "true";
    }
    template <typename T>
    void number(T &field, std::optional<T> (*convert)(QByteArrayView))
    {
        if (auto l = line())
            assign(field, convert(*l));
    }
    void int16(qint16 &field) { number(field, Int16FromBytes); }
    void int32(qint32 &field) { number(field, Int32FromBytes); }
    void port(qint32 &field) { number(field, StoredPort); }
    void portAsText(QByteArray &field)
    {
        if (auto l = line()) {
            if (const auto v = StoredPort(*l))
                field = QByteArray::number(*v);
            else
                fail();
        }
    }
    void scrambled(QByteArray &field)
    {
        if (auto l = line()) {
            field = ScrambleText(*l);
            m_failed = false;
        }
    }
    // The line just read cannot be converted.
    void fail()
    {
        m_failed = true;
        damageAt(m_next);
    }
    // A value from outside the file cannot be converted.
    void failOutsideFile() { m_failed = true; }

private:
    template <typename F, typename V>
    void assign(F &field, const std::optional<V> &value)
    {
        if (value)
            field = *value;
        else
            fail();
    }

    QList<QByteArray> m_lines;
    qsizetype m_next = 0;
    bool m_failed = false;
    qsizetype m_damagedLine = 0;
};

bool readFirstLine(LineReader &in, qint16 &count, qint16 &version)
{
    const auto line = in.line();
    if (!line)
        return false;
    std::optional<qint16> c;
    std::optional<qint16> v = qint16(1);
    if (line->contains(',')) {
        const QList<QByteArray> parts = line->split(',');
        c = Int16FromBytes(parts.at(0));
        v = Int16FromBytes(parts.at(1));
    } else {
        c = Int16FromBytes(*line);
        if (!c)
            v.reset(); // not the oldest form's bare count either
    }
    // A first line that cannot be read must not cost the accounts under it:
    // they are read as the current format, as many as stand in the file.
    if (!v || *v < 1 || *v > kSettingsFormatVersion) {
        in.damageAt(1);
        v = kSettingsFormatVersion;
    }
    if (!c || *c < 0) {
        in.damageAt(1);
        c = std::numeric_limits<qint16>::max();
    }
    count = *c;
    version = *v;
    return true;
}

void readGlobalBlock(LineReader &in, qint16 version, EngineSettings &s, const LegacyValueReader &legacy)
{
    if (version <= 3) {
        auto legacyOr = [&](const char *name, const char *fallback) {
            const QByteArray value = legacy ? legacy(QLatin1String(name)) : QByteArray();
            return value.isEmpty() ? QByteArray(fallback) : value;
        };
        s.DefaultSMTPServer = legacyOr("Name", "");
        if (const auto port = StoredPort(legacyOr("Port", "25")))
            s.DefaultSMTPPort = *port;
        else
            in.failOutsideFile();
        s.DefaultSMTPHELO = legacyOr("Helo", "");
    } else {
        in.text(s.DefaultSMTPServer);
        in.port(s.DefaultSMTPPort);
        in.text(s.DefaultSMTPHELO);
    }
    if (version >= 5)
        in.boolean(s.DefaultSMTPAuthRequired);
    else
        s.DefaultSMTPAuthRequired = false;
    if (version >= 4) {
        in.text(s.DefaultSMTPUsername);
        in.scrambled(s.DefaultSMTPPassword);
    }
    if (version >= 6) {
        in.int32(s.DefaultSendLimit);
        in.boolean(s.DebugSaveMessages);
        in.text(s.DebugSaveMessageFolder);
    } else {
        s.DebugSaveMessages = false;
    }
    if (version >= 8)
        in.boolean(s.DebugSaveMessageSubfolders);
    else
        s.DebugSaveMessageSubfolders = false;
    if (version >= 10)
        in.port(s.STunnelLocalPort);
    else
        s.STunnelLocalPort = kLegacyStunnelPort;
}

void readForwardLine(LineReader &in, AccountRecord &a)
{
    const auto line = in.line();
    if (!line)
        return;
    const QByteArray marker(kGlobalMailboxMarker);
    a.GlobalForward = line->startsWith(marker);
    a.ForwardTo = a.GlobalForward ? line->mid(marker.size()) : *line;
}

// A period outside its range made an account log in on every pass: it is
// read as "never" (no period, no time frame) and said.
void checkPeriod(qint16 &interval, qint16 &timeFrame, const char *what, int number, QStringList &corrections)
{
    if (interval >= 0 && timeFrame >= qint16(TimeFrame::None) && timeFrame <= qint16(TimeFrame::Years))
        return;
    corrections.append(QStringLiteral("account %1 %2 period %3, time frame %4 read as never")
                           .arg(number)
                           .arg(QLatin1String(what))
                           .arg(interval)
                           .arg(timeFrame));
    interval = 0;
    timeFrame = qint16(TimeFrame::None);
}

AccountRecord readAccount(LineReader &in, qint16 version, int number, QStringList &corrections)
{
    AccountRecord a;
    in.line(); // "[n]": the position is taken from the order in the file
    in.text(a.POPAddress);
    in.port(a.POPPort);
    in.text(a.POPusername);
    in.scrambled(a.POPpassword);
    in.int16(a.checkInterval);
    in.int16(a.checkTimeFrame);
    in.int16(a.deleteInterval);
    in.int16(a.deleteTimeFrame);
    readForwardLine(in, a);
    in.text(a.GlobalFailsafe);
    if (version >= 2)
        in.text(a.DefaultSendFrom);
    if (version >= 3)
        in.text(a.FriendlyName);
    SMTPSettings &smtp = a.SMTPSettings;
    if (version >= 5) {
        in.boolean(smtp.SMTPUseDefault);
        in.text(smtp.SMTPServer);
        in.portAsText(smtp.SMTPPort);
        in.text(smtp.AlternateSendFrom);
        in.boolean(smtp.SMTPAuthRequired);
        in.text(smtp.SMTPUsername);
        in.scrambled(smtp.SMTPPassword);
    } else {
        smtp.SMTPUseDefault = true;
    }
    if (version >= 7)
        in.boolean(a.POPCheckValidity);
    if (version >= 9)
        in.boolean(a.POPSSL);
    checkPeriod(a.checkInterval, a.checkTimeFrame, "check", number, corrections);
    checkPeriod(a.deleteInterval, a.deleteTimeFrame, "delete", number, corrections);
    return a;
}

// A text value is one line of the file: a line break inside it would shift
// every later value of the file.
QByteArray oneLine(QByteArray text)
{
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

QByteArray boolText(bool value) { return value ? QByteArray("true") : QByteArray("false"); }

void appendAccount(QByteArray &out, qsizetype position, const AccountRecord &a)
{
    auto put = [&out](const QByteArray &value) { out += value + kCRLF; };
    put('[' + QByteArray::number(position) + ']');
    put(oneLine(a.POPAddress));
    put(QByteArray::number(a.POPPort));
    put(oneLine(a.POPusername));
    put(ScrambleText(a.POPpassword));
    put(QByteArray::number(a.checkInterval));
    put(QByteArray::number(a.checkTimeFrame));
    put(QByteArray::number(a.deleteInterval));
    put(QByteArray::number(a.deleteTimeFrame));
    put(a.GlobalForward ? QByteArray(kGlobalMailboxMarker) + oneLine(a.ForwardTo) : oneLine(a.ForwardTo));
    put(oneLine(a.GlobalFailsafe));
    put(oneLine(a.DefaultSendFrom));
    put(oneLine(a.FriendlyName));
    const SMTPSettings &smtp = a.SMTPSettings;
    put(boolText(smtp.SMTPUseDefault));
    put(oneLine(smtp.SMTPServer));
    put(oneLine(smtp.SMTPPort));
    put(oneLine(smtp.AlternateSendFrom));
    put(boolText(smtp.SMTPAuthRequired));
    put(oneLine(smtp.SMTPUsername));
    put(ScrambleText(smtp.SMTPPassword));
    put(boolText(a.POPCheckValidity));
    put(boolText(a.POPSSL));
}
}

QByteArray ScrambleText(const QByteArray &text)
{
    QByteArray in = text;
    in.replace("<CR>", "\r");
    in.replace("<LF>", "\n");
    return xorBytes(in);
}

std::vector<AccountRecord> ReadSettingsText(const QByteArray &bytes, EngineSettings &settings,
                                            const LegacyValueReader &legacy, SettingsReadReport *report)
{
    bool otherLineEnds = false;
    LineReader in(splitLines(bytes, otherLineEnds));
    if (otherLineEnds)
        in.damageAt(1);
    QStringList corrections;
    std::vector<AccountRecord> accounts;
    qint16 count = 0;
    qint16 version = 1;
    if (readFirstLine(in, count, version)) {
        readGlobalBlock(in, version, settings, legacy);
        // A damaged account ends the reading: the accounts before it stay, it
        // and every later one are dropped.
        for (int i = 1; i <= count; ++i) {
            // Anything but an "[n]" header here means lines have moved (a
            // stray line): the next header is where the next account starts.
            if (!in.atEnd() && !isAccountHeader(in.peek())) {
                in.damageAt(in.nextLineNumber());
                while (!in.atEnd() && !isAccountHeader(in.peek()))
                    in.skip();
            }
            AccountRecord account = readAccount(in, version, i, corrections);
            if (in.failed())
                break;
            accounts.push_back(std::move(account));
        }
        // Lines left over: a count too small, or lines that have moved.
        if (!in.atEnd())
            in.damageAt(in.nextLineNumber());
    }
    if (report) {
        report->damagedLine = in.damagedLine();
        // Corrections of accounts that were dropped are not said.
        corrections.removeIf([&](const QString &c) {
            return c.section(QLatin1Char(' '), 1, 1).toInt() > int(accounts.size());
        });
        report->corrections = corrections;
    }
    return accounts;
}

QByteArray WriteSettingsText(const EngineSettings &s, const AccountList &accounts)
{
    QByteArray blocks;
    int written = 0;
    for (size_t i = 0; i < accounts.size(); ++i) {
        const AccountRecord &a = *accounts[i];
        if (a.FriendlyName.isEmpty() && a.POPAddress.isEmpty())
            continue;
        appendAccount(blocks, qsizetype(i) + 1, a);
        ++written;
    }

    QByteArray out;
    auto put = [&out](const QByteArray &value) { out += value + kCRLF; };
    put(QByteArray::number(written) + ", " + QByteArray::number(kSettingsFormatVersion));
    put(oneLine(s.DefaultSMTPServer));
    put(QByteArray::number(s.DefaultSMTPPort));
    put(oneLine(s.DefaultSMTPHELO));
    put(boolText(s.DefaultSMTPAuthRequired));
    put(oneLine(s.DefaultSMTPUsername));
    put(ScrambleText(s.DefaultSMTPPassword));
    put(QByteArray::number(s.DefaultSendLimit));
    put(boolText(s.DebugSaveMessages));
    put(oneLine(s.DebugSaveMessageFolder));
    put(boolText(s.DebugSaveMessageSubfolders));
    put(QByteArray::number(s.STunnelLocalPort));
    return out + blocks;
}
