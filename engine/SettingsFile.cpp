#include "engine/SettingsFile.h"
#include "common/NumberText.h"
#include "common/TextLines.h"
#include "engine/TimeFrame.h"

#include <QList>
#include <algorithm>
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

// "[n]", known by its number: blanks around it and around the number are
// ignored (an editor may leave a trailing blank).
bool isAccountHeader(const QByteArray &line)
{
    const QByteArray header = line.trimmed();
    if (header.size() < 3 || !header.startsWith('[') || !header.endsWith(']'))
        return false;
    const QByteArray number = header.mid(1, header.size() - 2).trimmed();
    if (number.isEmpty())
        return false;
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the file's lines in order. A line that cannot be read or converted
// leaves its field as it was and marks a failure; the failure stays until a
// scrambled line is read, which is what decides where a damaged file ends.
// Empty lines at the end of the file can still be read as values (an empty
// text is a line of its own), but where a block or header is due they count
// as the end: an editor leaves them.
class LineReader {
public:
    explicit LineReader(QList<QByteArray> lines) : m_lines(std::move(lines)), m_end(m_lines.size())
    {
        while (m_end > 0 && m_lines.at(m_end - 1).isEmpty())
            --m_end;
    }

    bool failed() const { return m_failed; }
    void clearFailure() { m_failed = false; }
    // The first line (1-based) that could not be read or converted; 0 for none.
    qsizetype damagedLine() const { return m_damagedLine; }
    void damageAt(qsizetype lineNumber)
    {
        if (m_damagedLine == 0)
            m_damagedLine = lineNumber;
    }
    // Forgets damage found from `lineNumber` on (the lines of an account
    // that is left out as a whole).
    void forgetDamageFrom(qsizetype lineNumber)
    {
        if (m_damagedLine >= lineNumber)
            m_damagedLine = 0;
    }
    // No line but empty ones is left.
    bool atEnd() const { return m_next >= m_end; }
    // The line after the last one that is not empty (from 1).
    qsizetype endLineNumber() const { return m_end + 1; }
    // A read went past the last line.
    bool pastEnd() const { return m_pastEnd; }
    // A read went past the last line, or took in empty lines after it: the
    // block read last may be short, its lines not where the layout puts them.
    bool pastLastLine() const { return m_pastEnd || m_next > m_end; }
    qsizetype nextLineNumber() const { return m_next + 1; }
    const QByteArray &peek() const { return m_lines.at(m_next); }
    void skip() { ++m_next; }
    void skipToHeader()
    {
        while (!atEnd() && !isAccountHeader(peek()))
            skip();
    }
    // Goes back to line `lineNumber` (from 1).
    void rewindTo(qsizetype lineNumber) { m_next = lineNumber - 1; }
    // From here on, the first line that could not be read or converted.
    void beginBlock() { m_blockFailure = 0; }
    qsizetype blockFailure() const { return m_blockFailure; }
    // Lines after `lineNumber` are still read, their failures marked, but
    // give no value and no unclear yes/no; 0: every line gives its value.
    void takeUpTo(qsizetype lineNumber) { m_takeUpTo = lineNumber; }

    std::optional<QByteArray> line()
    {
        if (m_next >= m_lines.size()) {
            m_failed = true;
            m_pastEnd = true;
            damageAt(m_lines.size() + 1);
            failInBlock(m_lines.size() + 1);
            return std::nullopt;
        }
        return m_lines.at(m_next++);
    }

    void text(QByteArray &field)
    {
        if (auto l = line(); l && taking())
            field = *l;
    }
    void boolean(bool &field)
    {
        if (auto l = line(); l && taking()) {
            const QByteArray value = l->toLower();
            field = value == "true";
            if (!field && value != "false")
                m_unclear.push_back(UnclearYesNo{m_next, *l});
        }
    }
    std::vector<UnclearYesNo> &unclearYesNo() { return m_unclear; }
    template <typename T>
    void number(T &field, std::optional<T> (*convert)(QByteArrayView))
    {
        if (auto l = line())
            assign(field, convert(*l));
    }
    void int16(qint16 &field) { number(field, Int16FromBytes); }
    void int32(qint32 &field) { number(field, Int32FromBytes); }
    void port(qint32 &field) { number(field, StoredPort); }
    // The per-account SMTP port: the program itself writes it empty until the
    // account's page is applied, so an empty line leaves the field as it is
    // and is no damage.
    void portAsText(QByteArray &field)
    {
        if (auto l = line()) {
            if (const auto v = StoredPort(*l)) {
                if (taking())
                    field = QByteArray::number(*v);
            } else if (!l->isEmpty()) {
                fail();
            }
        }
    }
    void scrambled(QByteArray &field)
    {
        if (auto l = line()) {
            if (taking())
                field = ScrambleText(*l);
            m_failed = false;
        }
    }
    // The line just read cannot be converted.
    void fail()
    {
        m_failed = true;
        damageAt(m_next);
        failInBlock(m_next);
    }
    // A value from outside the file cannot be converted.
    void failOutsideFile() { m_failed = true; }

private:
    template <typename F, typename V>
    void assign(F &field, const std::optional<V> &value)
    {
        if (!value)
            fail();
        else if (taking())
            field = *value;
    }
    // The line just read gives its value.
    bool taking() const { return m_takeUpTo == 0 || m_next <= m_takeUpTo; }
    void failInBlock(qsizetype lineNumber)
    {
        if (m_blockFailure == 0)
            m_blockFailure = lineNumber;
    }

    QList<QByteArray> m_lines;
    qsizetype m_end; // after the last line that is not empty
    qsizetype m_next = 0;
    std::vector<UnclearYesNo> m_unclear;
    bool m_failed = false;
    bool m_pastEnd = false;
    qsizetype m_damagedLine = 0;
    qsizetype m_blockFailure = 0;
    qsizetype m_takeUpTo = 0;
};

// Unclear yes/no lines from `from` on belong to a block that may not be where
// the layout puts it: what stands on them may be any value (a password).
void withholdTexts(std::vector<UnclearYesNo> &lines, size_t from)
{
    for (size_t i = from; i < lines.size(); ++i) {
        lines[i].text.clear();
        lines[i].inPlace = false;
    }
}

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

void checkPeriod(qint16 &interval, qint16 &timeFrame, bool check, int number,
                 std::vector<PeriodCorrection> &corrections)
{
    if (interval >= 0 && timeFrame >= qint16(TimeFrame::None) && timeFrame <= qint16(TimeFrame::Years))
        return;
    corrections.push_back(PeriodCorrection{number, check, interval, timeFrame});
    interval = 0;
    timeFrame = qint16(TimeFrame::None);
}

AccountRecord readAccount(LineReader &in, qint16 version, int number, std::vector<PeriodCorrection> &corrections)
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
    checkPeriod(a.checkInterval, a.checkTimeFrame, true, number, corrections);
    checkPeriod(a.deleteInterval, a.deleteTimeFrame, false, number, corrections);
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

QString PeriodCorrection::text() const
{
    return QStringLiteral("account %1 %2 period %3, time frame %4 read as never")
        .arg(account)
        .arg(check ? QLatin1String("check") : QLatin1String("delete"))
        .arg(interval)
        .arg(timeFrame);
}

QString AccountLeftOut::text() const
{
    QString why;
    switch (this->why) {
    case Why::LinesMoved:
        why = QStringLiteral("its lines do not end where the next account is due");
        break;
    case Why::FileEndsInside:
        why = QStringLiteral("the file ends inside it");
        break;
    case Why::LastLineEmpty:
        why = QStringLiteral("its last line, a yes/no, is empty: a line is missing from it");
        break;
    }
    return QStringLiteral("account %1 from line %2 not loaded: ").arg(account).arg(firstLine) + why;
}

std::vector<AccountRecord> ReadSettingsText(const QByteArray &bytes, EngineSettings &settings,
                                            const LegacyValueReader &legacy, SettingsReadReport *report)
{
    // Editors that save "UTF-8 with BOM" put these three bytes before line 1.
    static const QByteArray kUtf8Mark("\xEF\xBB\xBF");
    bool otherLineEnds = false;
    LineReader in(splitLines(bytes.startsWith(kUtf8Mark) ? bytes.mid(kUtf8Mark.size()) : bytes, otherLineEnds));
    if (otherLineEnds)
        in.damageAt(1);
    std::vector<PeriodCorrection> corrections;
    std::vector<AccountLeftOut> leftOut;
    std::vector<AccountRecord> accounts;
    std::vector<int> loaded; // the block number of each account read
    qint16 count = 0;
    qint16 version = 1;
    if (readFirstLine(in, count, version)) {
        // The global block is in place when the first header, or the end of
        // the file, stands where it ends, and it took in no empty line after
        // the file's last one. Out of place, its values are taken only up to
        // the first line that could not be read: the later ones would come
        // from shifted lines. A first reading finds that line.
        LineReader probe = in;
        EngineSettings scratch = settings;
        probe.beginBlock();
        readGlobalBlock(probe, version, scratch, legacy);
        const bool globalInPlace = !probe.pastLastLine() && (probe.atEnd() || isAccountHeader(probe.peek()));
        if (!globalInPlace)
            in.takeUpTo(probe.blockFailure());
        readGlobalBlock(in, version, settings, legacy);
        in.takeUpTo(0);
        if (!globalInPlace)
            withholdTexts(in.unclearYesNo(), 0);
        bool afterLeftOut = false;
        for (int i = 1; i <= count; ++i) {
            // Anything but a header here means lines have moved: the next
            // header is where the next account starts. After an account left
            // out these are its own lines, said already.
            if (!in.atEnd() && !isAccountHeader(in.peek())) {
                if (!afterLeftOut)
                    in.damageAt(in.nextLineNumber());
                in.skipToHeader();
            }
            if (in.atEnd()) {
                // A count above the accounts in the file.
                in.damageAt(in.endLineNumber());
                break;
            }
            const qsizetype first = in.nextLineNumber();
            const size_t unclearBefore = in.unclearYesNo().size();
            AccountRecord account = readAccount(in, version, i, corrections);
            if (in.failed()) {
                // The file ends inside this account (the accounts before it
                // stay), or in a file of versions 1 to 4 a number in it cannot
                // be read, which ends the reading.
                if (in.pastEnd()) {
                    in.forgetDamageFrom(first);
                    leftOut.push_back(AccountLeftOut{i, first, AccountLeftOut::Why::FileEndsInside});
                }
                in.unclearYesNo().resize(unclearBefore);
                break;
            }
            // Its block ends where the next header (or the end of the file) is
            // due, or lines were added or lost inside it.
            if (!in.atEnd() && !isAccountHeader(in.peek())) {
                in.forgetDamageFrom(first);
                leftOut.push_back(AccountLeftOut{i, first, AccountLeftOut::Why::LinesMoved});
                in.unclearYesNo().resize(unclearBefore);
                // A lost line may have taken the next header into this block.
                in.rewindTo(first + 1);
                afterLeftOut = true;
                continue;
            }
            afterLeftOut = false;
            // From version 7 on a block ends in a yes/no, which the program
            // never writes empty: a last block whose last line is one of the
            // empty lines after the file's last line lost a line and took one
            // in. Elsewhere an empty last yes/no is one of its own lines.
            if (version >= 7 && in.pastLastLine()) {
                in.forgetDamageFrom(first);
                leftOut.push_back(AccountLeftOut{i, first, AccountLeftOut::Why::LastLineEmpty});
                in.unclearYesNo().resize(unclearBefore);
                continue;
            }
            // An older last block that took in empty lines may be short.
            if (in.pastLastLine())
                withholdTexts(in.unclearYesNo(), unclearBefore);
            accounts.push_back(std::move(account));
            loaded.push_back(i);
        }
        if (afterLeftOut)
            in.skipToHeader();
        // Lines left over: a count too small.
        if (!in.atEnd())
            in.damageAt(in.nextLineNumber());
    }
    if (report) {
        report->damagedLine = in.damagedLine();
        report->leftOut = std::move(leftOut);
        // Corrections of accounts that were not loaded are not said.
        std::erase_if(corrections, [&](const PeriodCorrection &c) {
            return std::find(loaded.begin(), loaded.end(), c.account) == loaded.end();
        });
        report->corrections = std::move(corrections);
        report->unclearYesNo = std::move(in.unclearYesNo());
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
