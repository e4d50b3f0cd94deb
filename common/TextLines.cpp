/*
 * Cuts 8-bit text into lines or pieces and strips spaces. MessageLines and GetMessageLine both
 * step through the text with NextMessageLine, which moves their position on. The results are
 * copies, except that TrimBlanks returns a view into its input.
 */
#include "common/TextLines.h"

namespace {
// The line that starts at `pos`, and `pos` moved past it and the CRs and LFs
// that follow. False when no CR ends it.
bool NextMessageLine(QByteArrayView text, qsizetype &pos, QByteArrayView &line)
{
    // Text after the last CR is dropped, and an LF before the CR stays in the line.
    const qsizetype cr = text.indexOf('\r', pos);
    if (cr < 0)
        return false;
    line = text.sliced(pos, cr - pos);
    pos = cr;
    // Takes the whole run, so blank lines between others vanish: "a\r\n\r\nb\r" gives a and b.
    while (pos < text.size() && (text.at(pos) == '\r' || text.at(pos) == '\n'))
        ++pos;
    return true;
}
}

QByteArrayList MessageLines(QByteArrayView text)
{
    QByteArrayList lines;
    qsizetype pos = 0;
    for (QByteArrayView line; NextMessageLine(text, pos, line);)
        lines.append(line.toByteArray());
    return lines;
}

QByteArray GetMessageLine(QByteArrayView text, qint16 n)
{
    qsizetype pos = 0;
    QByteArrayView line;
    for (int number = 1; NextMessageLine(text, pos, line); ++number) {
        // An n of 1 or less gives the first line.
        if (number >= n)
            return line.toByteArray();
    }
    return QByteArrayLiteral("#ERR");
}

QByteArrayList SplitAt(QByteArrayView text, QByteArrayView separator)
{
    QByteArrayList pieces;
    // An empty separator would match at the same place for ever.
    if (separator.isEmpty())
        return {text.toByteArray()};
    qsizetype from = 0;
    for (qsizetype at; (at = text.indexOf(separator, from)) >= 0; from = at + separator.size())
        pieces.append(text.sliced(from, at - from).toByteArray());
    // The rest counts even when empty: "a,b," cut at "," gives three pieces.
    pieces.append(text.sliced(from).toByteArray());
    return pieces;
}

QByteArrayView TrimBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == ' ')
        ++begin;
    while (end > begin && text.at(end - 1) == ' ')
        --end;
    return text.sliced(begin, end - begin);
}
