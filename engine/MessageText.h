#pragma once
#include "mail/ClassMailHeaderReader.h"

#include <QByteArray>

// The n-th line (from 1) of a text whose lines end with CR; the CRs and LFs
// after a line are skipped, so empty lines after the first do not count.
// "#ERR" when no CR ends the line asked for.
QByteArray GetMessageLine(const QByteArray &text, qint16 n);

// The engine's header look-up: one reader kept for every look-up, so that
// repeated look-ups in the same message parse its header once.
class HeaderLookup {
public:
    // The header's value as the reader keeps it: with the blank after the
    // colon, repeated headers joined by CR LF, "" when missing.
    QByteArray ReadHeader(const QByteArray &message, const QByteArray &name);

private:
    ClassMailHeaderReader m_reader;
};
