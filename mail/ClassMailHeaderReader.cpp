/*
 * Cuts the header block out of a message, parses it into a table keyed by lower-case name and
 * derives senders, recipients and relay addresses from that table. Mail finds the block and hands
 * it to MailHeaders, which rebuilds the table from nothing. The getters work their answer out anew
 * on each call, so they reflect the latest parse. Repeated headers share one entry, which lets the
 * whole Received chain be searched as one text.
 */
#include "mail/ClassMailHeaderReader.h"
#include "common/TextLines.h"
#include "mail/HeaderPatterns.h"

#include <QSet>
#include <algorithm>
#include <limits>

using namespace HeaderPatterns;

namespace {
// Counts are 16-bit values; a larger count stops at the top rather than wrap.
qint16 saturated(qsizetype n)
{
    return qint16(std::min<qsizetype>(n, std::numeric_limits<qint16>::max()));
}

// Entries of a CR LF-separated list; an empty list has none.
qsizetype listSize(const QByteArray &list) { return list.isEmpty() ? 0 : SplitAt(list, "\r\n").size(); }
}

void ClassMailHeaderReader::Mail(const QByteArray &Email)
{
    // A CR LF blank line is preferred even when an LF pair stands earlier; with neither, the block
    // is empty.
    qsizetype end = Email.indexOf("\r\n\r\n");
    if (end < 0)
        end = Email.indexOf("\n\n");
    // The block keeps the first character of the blank-line pair: the CR that
    // ends the last CR LF header line, or the LF of an LF-only one. The parse
    // depends on the block alone, so only the block is kept to compare with:
    // a large message is not held on after its relay.
    const QByteArrayView block = end < 0 ? QByteArrayView() : QByteArrayView(Email).first(end + 1);
    if (block == m_mailBlock)
        return;
    m_mailBlock = block.toByteArray();
    MailHeaders(m_mailBlock);
}

void ClassMailHeaderReader::MailHeaders(const QByteArray &Headers)
{
    m_headerBlock = Headers;
    m_table.clear();
    m_nextOrder = 0;
    // A single CR LF anywhere makes it the only separator.
    const QByteArray separator = Headers.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    QByteArray current;
    for (const QByteArray &line : Headers.isEmpty() ? QByteArrayList() : SplitAt(Headers, separator)) {
        const HeaderLine parts = SplitHeaderLine(line);
        if (parts.isHeader)
            current = parts.name;
        // Lines ahead of the first named header have no entry to join and are dropped.
        if (current.isEmpty())
            continue;
        auto it = m_table.find(current);
        if (it != m_table.end()) {
            // Repeats and continuation lines are joined alike, and both move the entry to the end:
            // headers A, B, A list B before A.
            it->value.append("\r\n").append(parts.value);
            it->order = m_nextOrder++;
        } else {
            m_table.insert(current, Entry{parts.value, m_nextOrder++});
        }
    }
}

QByteArray ClassMailHeaderReader::entryValue(const QByteArray &key) const
{
    const auto it = m_table.constFind(key);
    return it == m_table.constEnd() ? QByteArray() : it->value;
}

QList<QByteArray> ClassMailHeaderReader::MailHeadersArray() const
{
    std::vector<std::pair<quint64, QByteArray>> rows;
    rows.reserve(m_table.size());
    for (auto it = m_table.constBegin(); it != m_table.constEnd(); ++it)
        rows.emplace_back(it->order, it.key() + ": " + it->value);
    // The hash iterates in no fixed order; the unique order numbers restore one.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QByteArray> out;
    out.reserve(qsizetype(rows.size()));
    for (auto &row : rows)
        out.append(std::move(row.second));
    return out;
}

QByteArray ClassMailHeaderReader::HeaderItem(const QByteArray &ItemName) const
{
    QByteArray key = ItemName;
    if (key.endsWith(':'))
        key.chop(1);
    // The value keeps the blank after the colon: "Subject: hi" gives " hi".
    return entryValue(LowerCp1252(key));
}

QByteArray ClassMailHeaderReader::FromSMTPAddress() const
{
    const QByteArray value = entryValue("from");
    const QList<QByteArray> bracketed = AngleBracketCaptures(value);
    // The last bracketed text wins, in its own case; the fallback is lower-cased and may hold
    // several addresses.
    if (!bracketed.isEmpty() && !bracketed.last().isEmpty())
        return bracketed.last();
    return ExtractEmailAddresses(value);
}

QByteArray ClassMailHeaderReader::MailTo() const
{
    const QByteArray value = entryValue("to");
    // Once a bracket yields text, addresses written without brackets are left out.
    const QByteArray bracketed = AngleBracketCaptures(value).join("\r\n");
    return bracketed.isEmpty() ? ExtractEmailAddresses(value) : bracketed;
}

QByteArray ClassMailHeaderReader::cc() const
{
    return ExtractEmailAddresses(entryValue("cc"));
}

QByteArray ClassMailHeaderReader::ReadEmailAddressHeader(const QByteArray &sHeader) const
{
    // Table keys are lower-case and this one is not converted, so "Reply-To" finds nothing where
    // "reply-to" does.
    return ExtractEmailAddresses(entryValue(sHeader));
}

qint16 ClassMailHeaderReader::NumberOfRecipients() const
{
    // An address in both To and Cc counts twice.
    return saturated(listSize(MailTo()) + listSize(cc()));
}

QByteArray ClassMailHeaderReader::FirstReceivedFromIP() const
{
    const QList<QByteArray> found = IPv4Matches(HeaderItem("Received"));
    // Relays add their Received header on top, so the last match lies nearest the source.
    return found.isEmpty() ? QByteArray() : found.last();
}

QList<QByteArray> ClassMailHeaderReader::distinctReceivedIPs() const
{
    QList<QByteArray> distinct;
    QSet<QByteArray> seen;
    for (const QByteArray &ip : IPv4Matches(HeaderItem("Received"))) {
        // The set tests membership; the list keeps the order of first appearance.
        if (!seen.contains(ip)) {
            seen.insert(ip);
            distinct.append(ip);
        }
    }
    return distinct;
}

qint16 ClassMailHeaderReader::IPHopCount() const
{
    return saturated(distinctReceivedIPs().size());
}

QByteArray ClassMailHeaderReader::IPTrail() const
{
    QList<QByteArray> trail = distinctReceivedIPs();
    if (trail.isEmpty())
        return "No IP trail found";
    std::reverse(trail.begin(), trail.end());
    return "(Source)" + trail.join(" -> ");
}
