#include "engine/SettingsFile.h"
#include "common/NumberText.h"
#include "common/TextLines.h"

#include <QList>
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

// Lines end in CR LF; a file edited with bare LF line ends reads the same.
QList<QByteArray> splitLines(const QByteArray &bytes)
{
    QList<QByteArray> lines = SplitAt(bytes, "\n");
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// Reads the file's lines in order. A line that cannot be read or converted
// leaves its field as it was and marks a failure; the failure stays until a
// scrambled line is read, which is what decides where a damaged file ends.
class LineReader {
public:
    explicit LineReader(QList<QByteArray> lines) : m_lines(std::move(lines)) {}

    bool failed() const { return m_failed; }
    void clearFailure() { m_failed = false; }

    std::optional<QByteArray> line()
    {
        if (m_next >= m_lines.size()) {
            m_failed = true;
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
                m_failed = true;
        }
    }
    void scrambled(QByteArray &field)
    {
        if (auto l = line()) {
            field = ScrambleText(*l);
            m_failed = false;
        }
    }
    void fail() { m_failed = true; }

private:
    template <typename F, typename V>
    void assign(F &field, const std::optional<V> &value)
    {
        if (value)
            field = *value;
        else
            m_failed = true;
    }

    QList<QByteArray> m_lines;
    qsizetype m_next = 0;
    bool m_failed = false;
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
    }
    if (!c || !v)
        return false;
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
            in.fail();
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

AccountRecord readAccount(LineReader &in, qint16 version)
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
                                            const LegacyValueReader &legacy)
{
    LineReader in(splitLines(bytes));
    qint16 count = 0;
    qint16 version = 1;
    if (!readFirstLine(in, count, version))
        return {};
    readGlobalBlock(in, version, settings, legacy);

    // A damaged account ends the reading: the accounts before it stay, it and
    // every later one are dropped (a negative count reads none).
    std::vector<AccountRecord> accounts;
    for (int i = 1; i <= count; ++i) {
        AccountRecord account = readAccount(in, version);
        if (in.failed())
            break;
        accounts.push_back(std::move(account));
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
