#include "popserver/Maildrop.h"
#include "popserver/POPCommand.h"

#include <cstring>

qint64 MessageOctets(QIODevice &file)
{
    // Every LF that has no CR before it goes out as CR LF, and a last line
    // without its line end gets one.
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 octets = 0;
    char last = '\n';
    bool prevCr = false;
    for (;;) {
        const qint64 n = file.read(buffer.data(), kChunk);
        if (n <= 0)
            break;
        const char *data = buffer.constData();
        octets += n;
        for (const char *at = data, *end = data + n; at < end;) {
            const char *lf = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            if (!lf)
                break;
            if (!(lf > data ? lf[-1] == '\r' : prevCr))
                ++octets;
            at = lf + 1;
        }
        prevCr = data[n - 1] == '\r';
        last = data[n - 1];
    }
    return last == '\n' ? octets : octets + 2;
}

void Maildrop::load(const QString &folder)
{
    m_folder = folder;
    m_messages.clear();
    m_marked.clear();
    m_markOrder.clear();
    const QStringList names = m_files.list(folder);
    for (const QString &name : names) {
        if (m_messages.size() >= kMaxMessages)
            break;
        const QString path = folder + QLatin1Char('/') + name;
        const std::unique_ptr<QIODevice> file = m_files.open(path);
        if (!file)
            continue;
        m_messages.append({name, MessageOctets(*file), {}});
    }
    QStringList numbered;
    numbered.reserve(m_messages.size());
    for (const Message &message : std::as_const(m_messages))
        numbered.append(message.name);
    const QList<QByteArray> uids = UniqueIds(numbered);
    for (qsizetype i = 0; i < m_messages.size(); ++i)
        m_messages[i].uid = uids.at(i);
    m_marked.fill(false, m_messages.size());
}

const Maildrop::Message *Maildrop::message(int number) const
{
    if (number < 1 || number > m_messages.size())
        return nullptr;
    return &m_messages.at(number - 1);
}

bool Maildrop::marked(int number) const
{
    return number >= 1 && number <= m_marked.size() && m_marked.at(number - 1);
}

void Maildrop::mark(int number)
{
    if (!message(number) || marked(number))
        return;
    m_marked[number - 1] = true;
    m_markOrder.append(number);
}

void Maildrop::unmarkAll()
{
    m_marked.fill(false);
    m_markOrder.clear();
}

int Maildrop::liveCount() const { return int(m_messages.size() - m_markOrder.size()); }

qint64 Maildrop::liveSize() const
{
    qint64 total = 0;
    for (qsizetype i = 0; i < m_messages.size(); ++i)
        if (!m_marked.at(i))
            total += m_messages.at(i).size;
    return total;
}

bool Maildrop::commitDeletions()
{
    if (m_markOrder.isEmpty())
        return true;
    bool all = true;
    for (int number : std::as_const(m_markOrder))
        all = m_files.remove(path(m_messages.at(number - 1))) && all;
    load(m_folder);
    return all;
}
