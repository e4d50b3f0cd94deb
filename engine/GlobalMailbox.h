#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

// Pure pieces of the global mailbox routing.

// The address's host (after its last "@") is the mail domain or one of its
// subdomains; letter case does not count. No "@", no match.
bool MatchesMailDomain(QByteArrayView address, QByteArrayView domain);
