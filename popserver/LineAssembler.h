#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Cuts a client's input into lines ended by LF, with or without a CR before
// it (a client typing into a plain terminal sends LF alone); the line is
// returned without its end. Each call searches only the bytes that were not
// searched before, and the bytes held never grow past one line's bound plus
// what was appended since the last complete line: the bytes of a longer line
// are dropped as they come, and the line is returned as too long once its
// end arrives.
class LineAssembler {
public:
    static constexpr qsizetype kMaxLine = 1024; // octets before the line end

    struct Line {
        QByteArray text; // empty when too long
        bool tooLong = false;
    };

    void append(QByteArrayView bytes) { m_buffer.append(bytes); }
    // The next complete line, oldest first.
    std::optional<Line> takeLine();
    // Bytes held that belong to no complete line returned yet.
    qsizetype pendingBytes() const { return m_buffer.size() - m_start; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;     // where the current line begins
    qsizetype m_scan = 0;      // where the search for its LF goes on
    bool m_discarding = false; // the current line passed the bound
};
