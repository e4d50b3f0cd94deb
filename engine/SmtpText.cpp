/*
 * Works out which server and login one delivery uses, turns a message into the byte stream that
 * follows DATA, and reads and writes the texts of an AUTH LOGIN exchange. The stuffer is pulled:
 * its total size is known from the start, and repeated calls to next() carry its position along
 * until an empty piece marks the end.
 */
#include "engine/SmtpText.h"
#include "common/NumberText.h"
#include "common/TextLines.h"
#include "engine/Base64.h"

#include <algorithm>

namespace {
constexpr QByteArrayView kLineDot = "\r\n.";
constexpr QByteArrayView kEndMark = "\r\n.\r\n";

// Gives the index of the dot itself, not of the CR LF before it. A dot after a bare LF is not
// found.
qsizetype nextLineDot(QByteArrayView text, qsizetype from)
{
    const qsizetype at = text.indexOf(kLineDot, from);
    return at < 0 ? -1 : at + 2;
}
}

SmtpCallSettings ResolveSmtpSettings(const EngineSettings &engine, const SMTPSettings &account)
{
    SmtpCallSettings s;
    s.helo = engine.DefaultSMTPHELO;
    if (account.SMTPUseDefault) {
        s.server = engine.DefaultSMTPServer;
        s.port = engine.DefaultSMTPPort;
        if (engine.DefaultSMTPAuthRequired) {
            s.username = engine.DefaultSMTPUsername;
            s.password = engine.DefaultSMTPPassword;
        }
    } else {
        s.server = account.SMTPServer;
        s.port = Int32FromBytes(account.SMTPPort).value_or(0);
        if (account.SMTPAuthRequired) {
            s.username = account.SMTPUsername;
            s.password = account.SMTPPassword;
        }
        // Set only on this side, so with the defaults a refused MAIL FROM is not tried again.
        s.alternateSender = account.AlternateSendFrom;
    }
    return s;
}

DotStuffer::DotStuffer(QByteArrayView text) : m_text(text)
{
    // For ".a\r\n.b", 6 bytes, this gives 2 extra dots, and with the 5-byte end mark a size of 13.
    const qsizetype dots = (text.startsWith('.') ? 1 : 0) + text.count(kLineDot);
    m_size = text.size() + dots + kEndMark.size();
    m_dotOwed = text.startsWith('.');
    m_nextDot = nextLineDot(text, 0);
}

QByteArrayView DotStuffer::next(qsizetype length)
{
    // The returned view points into this buffer, so it holds only until the next call.
    m_piece.resize(0);
    m_piece.reserve(length);
    while (m_piece.size() < length) {
        const qsizetype room = length - m_piece.size();
        if (m_dotOwed) {
            m_piece.append('.');
            m_dotOwed = false;
        } else if (m_position < m_text.size()) {
            // Copy up to the next line-start dot, which is owed its twin first.
            const qsizetype end = m_nextDot < 0 ? m_text.size() : m_nextDot;
            const qsizetype n = std::min(room, end - m_position);
            m_piece.append(m_text.sliced(m_position, n));
            m_position += n;
            // The search resumes at the dot, which cannot match again because the pattern starts
            // with CR. If the piece is full here, the owed dot opens the next one.
            if (m_position == m_nextDot) {
                m_dotOwed = true;
                m_nextDot = nextLineDot(m_text, m_position);
            }
        } else if (m_markSent < kEndMark.size()) {
            const qsizetype n = std::min(room, kEndMark.size() - m_markSent);
            m_piece.append(kEndMark.sliced(m_markSent, n));
            m_markSent += n;
        } else {
            break;
        }
    }
    return m_piece;
}

QByteArray DotStuffMessage(QByteArrayView text)
{
    DotStuffer stuffer(text);
    return stuffer.next(stuffer.size()).toByteArray();
}

QByteArray DecodeChallenge(QByteArrayView reply)
{
    // A reply shorter than its three-digit code leaves an empty text instead of slicing past the
    // end.
    const QByteArrayView text = TrimBlanks(reply.sliced(std::min<qsizetype>(3, reply.size())));
    return DecodeBase64String(text.toByteArray().replace("\r\n", ""));
}

bool ChallengeAsksFor(QByteArrayView reply, QByteArrayView word)
{
    return DecodeChallenge(reply).toLower().contains(word.toByteArray().toLower());
}

QByteArray EncodeAuthAnswer(const QByteArray &credential)
{
    return EncodeBase64String(credential).replace("\r\n", "");
}

bool FitsSmtpCommand(QByteArrayView address)
{
    // An empty address passes.
    return std::none_of(address.begin(), address.end(), IsControlByte);
}
