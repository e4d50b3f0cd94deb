#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QtGlobal>

// Lines and blanks of 8-bit text: the one place that cuts text into lines.

// The lines of a text as GetMessageLine numbers them (line n at index n - 1),
// in one pass: each line ends with CR, and the CRs and LFs right after it are
// skipped, so empty lines after the first do not count; a last piece without
// CR is no line.
QByteArrayList MessageLines(QByteArrayView text);

// Line n (from 1) of MessageLines, or "#ERR" when the text has no such line.
QByteArray GetMessageLine(QByteArrayView text, qint16 n);

// The pieces between the separators, empty pieces kept: "a\r\n\r\nb" split at
// CR LF is three pieces, and an empty text is one empty piece.
QByteArrayList SplitAt(QByteArrayView text, QByteArrayView separator);

// The text without its leading and trailing blanks (spaces only; tabs, CR and
// LF stay).
QByteArrayView TrimBlanks(QByteArrayView text);

// A control byte: below 0x20, or DEL. What may end or forge a line at a peer
// or in the log.
inline bool IsControlByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// One of the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D): decoded, each is a C1 control character (U+009D starts a terminal
// escape). Harmless in a protocol line, but no log may show one as it is.
inline bool IsC1ControlByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}
