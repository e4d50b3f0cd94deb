#include "popserver/Maildrop.h"

qint64 MessageOctets(QIODevice &file)
{
    const qint64 size = file.size();
    if (size == 0)
        return 0;
    QByteArray tail;
    if (size >= 2 && file.seek(size - 2))
        tail = file.read(2);
    return tail == "\r\n" ? size : size + 2;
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
        m_messages.append({name, MessageOctets(*file)});
    }
    m_marked.fill(false, m_messages.size());
}

const Maildrop::Message *Maildrop::message(qint16 number) const
{
    if (number < 1 || number > m_messages.size())
        return nullptr;
    return &m_messages.at(number - 1);
}

bool Maildrop::marked(qint16 number) const
{
    return number >= 1 && number <= m_marked.size() && m_marked.at(number - 1);
}

void Maildrop::mark(qint16 number)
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
    for (qint16 number : std::as_const(m_markOrder))
        all = m_files.remove(path(m_messages.at(number - 1))) && all;
    load(m_folder);
    return all;
}
