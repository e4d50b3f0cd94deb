#include "mail/HeaderPatterns.h"

#include <QRegularExpression>
#include <QString>
#include <limits>

namespace HeaderPatterns {

namespace {
const QRegularExpression &angleExpression()
{
    static const QRegularExpression re(QLatin1String(kAnglePattern), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &emailExpression()
{
    static const QRegularExpression re(QLatin1String(kEmailPattern), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &ipv4Expression()
{
    static const QRegularExpression re(QLatin1String(kIPv4Pattern),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::MultilineOption);
    return re;
}

// Characters of the local part's character set, either case.
bool isLocalChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '/':
    case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~': case '-':
        return true;
    default:
        return false;
    }
}

// The leftmost start in [from, at) from which a dot-separated local part runs
// exactly up to the '@' at `at`, or -1. A match cannot start before the run of
// local characters and dots that ends at `at`, and inside that run it cannot
// start before the last doubled dot.
qsizetype localPartStart(const QByteArray &text, qsizetype from, qsizetype at)
{
    if (at == from || !isLocalChar(text.at(at - 1)))
        return -1;
    qsizetype start = at - 1;
    while (start > from) {
        const char c = text.at(start - 1);
        if (c == '.') {
            if (start - 1 > from && text.at(start - 2) == '.')
                break;
            if (start - 1 == from)
                break;
            if (!isLocalChar(text.at(start - 2)))
                break;
            start -= 2;
        } else if (isLocalChar(c)) {
            --start;
        } else {
            break;
        }
    }
    return start;
}
}

QByteArray LowerCp1252(const QByteArray &text)
{
    QByteArray out = text;
    for (char &c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
            c = char(u + 0x20);
        else if (u == 0x8A || u == 0x8C || u == 0x8E)
            c = char(u + 0x10);
        else if (u == 0x9F)
            c = char(0xFF);
    }
    return out;
}

HeaderLine SplitHeaderLine(const QByteArray &line)
{
    // A header's name and its colon stand within the line's first 32767 bytes:
    // a colon or blank further on makes no header line.
    constexpr qsizetype kLastPosition = std::numeric_limits<qint16>::max();
    const qsizetype colon = line.indexOf(':');
    const qsizetype blank = line.indexOf(' ');
    HeaderLine out;
    if (colon >= 0 && blank == colon + 1 && colon + 1 <= kLastPosition && blank + 1 <= kLastPosition) {
        out.isHeader = true;
        out.name = LowerCp1252(line.left(colon));
        out.value = line.mid(colon + 1);
    } else {
        out.value = line;
    }
    return out;
}

QList<QByteArray> AngleBracketCaptures(const QByteArray &text)
{
    // "." stops at a line feed, so no match crosses one; and within a line no
    // match starts after the line's last '>'. Searching each line only up to
    // that '>' keeps every attempt successful, hence linear.
    QList<QByteArray> out;
    const QRegularExpression &re = angleExpression();
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        qsizetype lastClose = lineEnd - 1;
        while (lastClose >= lineStart && text.at(lastClose) != '>')
            --lastClose;
        if (lastClose >= lineStart) {
            const QString piece = QString::fromLatin1(text.constData() + lineStart, lastClose + 1 - lineStart);
            auto it = re.globalMatch(piece);
            while (it.hasNext())
                out.append(it.next().captured(1).toLatin1());
        }
        lineStart = lineEnd + 1;
    }
    return out;
}

QList<QByteArray> EmailAddressMatches(const QByteArray &text)
{
    // Every match holds exactly one '@'. For each '@' the one start the global
    // search could find is worked out directly, and the pattern is then run
    // anchored there, so no failing attempt ever scans a long run.
    QList<QByteArray> out;
    const QRegularExpression &re = emailExpression();
    QString subject;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf('@', from);
        if (at < 0)
            break;
        const qsizetype start = localPartStart(text, from, at);
        if (start < 0) {
            from = at + 1;
            continue;
        }
        if (subject.isEmpty())
            subject = QString::fromLatin1(text);
        const QRegularExpressionMatch m =
            re.match(subject, start, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch()) {
            from = at + 1;
            continue;
        }
        out.append(text.mid(m.capturedStart(), m.capturedLength()));
        from = m.capturedEnd();
    }
    return out;
}

QByteArray ExtractEmailAddresses(const QByteArray &text)
{
    return LowerCp1252(EmailAddressMatches(text).join("\r\n"));
}

QList<QByteArray> IPv4Matches(const QByteArray &text)
{
    QList<QByteArray> out;
    if (text.isEmpty())
        return out;
    auto it = ipv4Expression().globalMatch(QString::fromLatin1(text));
    while (it.hasNext())
        out.append(it.next().captured(0).toLatin1());
    return out;
}

} // namespace HeaderPatterns
