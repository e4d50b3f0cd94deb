/*
 * Gives the kept reader the message, then asks it for the header.
 */
#include "engine/MessageText.h"

QByteArray HeaderLookup::ReadHeader(const QByteArray &message, const QByteArray &name)
{
    m_reader.Mail(message);
    return m_reader.HeaderItem(name);
}
