#pragma once
#include "mail/ClassMailHeaderReader.h"

#include <QByteArray>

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
