#include "popserver/LineAssembler.h"

std::optional<LineAssembler::Line> LineAssembler::takeLine()
{
    const qsizetype end = m_buffer.indexOf("\r\n", m_scan);
    if (end >= 0) {
        Line line;
        if (m_discarding || end - m_start > kMaxLine)
            line.tooLong = true;
        else
            line.text = m_buffer.mid(m_start, end - m_start);
        m_start = end + 2;
        m_scan = m_start;
        m_discarding = false;
        return line;
    }

    // No complete line: drop what was already handed out.
    m_buffer.remove(0, m_start);
    m_start = 0;
    if (m_discarding || m_buffer.size() > kMaxLine + 1) { // + 1: a CR that may begin the CR LF
        m_discarding = true;
        const bool endsWithCr = m_buffer.endsWith('\r');
        m_buffer.clear();
        if (endsWithCr)
            m_buffer.append('\r');
    }
    m_scan = qMax<qsizetype>(0, m_buffer.size() - 1);
    return std::nullopt;
}
