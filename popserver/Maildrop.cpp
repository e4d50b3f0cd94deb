/*
 * Keeps a numbered snapshot of a folder, with deletion marks held twice: a flag per message for
 * lookup and a list for the order. Marking touches no file; only commitDeletions does, and its
 * reload renumbers the messages, so earlier numbers and Message pointers no longer hold.
 */
#include "popserver/Maildrop.h"
#include "popserver/POPCommand.h"

void Maildrop::load(const QString &folder)
{
    m_folder = folder;
    m_messages.clear();
    m_marked.clear();
    m_markOrder.clear();
    const QList<MaildropEntry> entries = m_files.load(folder, kMaxMessages);
    m_messages.reserve(entries.size());
    for (const MaildropEntry &entry : entries)
        m_messages.append({entry.name, entry.octets, UniqueId(entry.name), entry.file});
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

// Each marked number is in the list once, since mark() skips repeats: 5 messages with 2 marks
// leave 3.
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
    for (int number : std::as_const(m_markOrder)) {
        const Message &message = m_messages.at(number - 1);
        // remove() stands before && so that an earlier failure does not skip the remaining files.
        all = m_files.remove(m_folder, message.name, message.file) && all;
    }
    load(m_folder);
    return all;
}
