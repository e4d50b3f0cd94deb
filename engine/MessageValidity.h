#pragma once
#include <QByteArray>
#include <QString>

// Drops malformed header lines (a field name and a colon with no blank after
// the colon) before a message is relayed; the body is never changed. The
// summary says how many lines went. The lines go from `message` itself: a
// large message is never held twice.
QByteArray CheckMessageValidity(QByteArray message, QString &summary);
