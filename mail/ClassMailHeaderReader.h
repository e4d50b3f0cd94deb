#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>

// Header analysis of one message: cuts the header block, keeps the headers
// keyed by lower-case name, and derives the sender, the To and Cc recipients
// and the trail of IPv4 relays named in the Received headers. Texts are 8-bit.
// Address lists are joined by CR LF, without a CR LF at the end.
class ClassMailHeaderReader {
public:
    // Setting the same text, or one with the same header block, again keeps
    // the earlier parse.
    void Mail(const QByteArray &Email);
    void MailHeaders(const QByteArray &Headers);

    QList<QByteArray> MailHeadersArray() const; // name ": " value, in table order
    QByteArray HeaderItem(const QByteArray &ItemName) const;
    QByteArray from() const { return FromSMTPAddress(); }
    QByteArray FromSMTPAddress() const;
    QByteArray MailTo() const;
    QByteArray cc() const;
    QByteArray ReadEmailAddressHeader(const QByteArray &sHeader) const; // key as given
    qint16 NumberOfRecipients() const;
    QByteArray FirstReceivedFromIP() const;
    qint16 IPHopCount() const;
    QByteArray IPTrail() const;

private:
    struct Entry {
        QByteArray value;
        quint64 order = 0; // when the entry was last (re-)added
    };
    QByteArray entryValue(const QByteArray &key) const;
    QList<QByteArray> distinctReceivedIPs() const;

    QByteArray m_mailBlock; // the header block of the text Mail last parsed
    QByteArray m_headerBlock;
    QHash<QByteArray, Entry> m_table;
    quint64 m_nextOrder = 0;
};
