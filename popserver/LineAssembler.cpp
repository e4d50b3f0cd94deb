#include "popserver/LineAssembler.h"

std::optional<LineAssembler::Line> LineAssembler::takeLine()
{
    const qsizetype lf = m_buffer.indexOf('\n', m_scan);
    if (lf >= 0) {
        const qsizetype end = lf > m_start && m_buffer.at(lf - 1) == '\r' ? lf - 1 : lf;
        Line line;
        if (m_discarding || end - m_start > kMaxLine)
            line.tooLong = true;
        else
            line.text = m_buffer.mid(m_start, end - m_start);
        m_start = lf + 1;
        m_scan = m_start;
        m_discarding = false;
        return line;
    }

    // No complete line: drop what was already handed out.
    m_buffer.remove(0, m_start);
    m_start = 0;
    if (m_discarding || m_buffer.size() > kMaxLine + 1) { // + 1: a CR that may begin the CR LF
        m_discarding = true;
        m_buffer.clear();
    }
    m_scan = m_buffer.size();
    return std::nullopt;
}
