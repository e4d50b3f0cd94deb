#pragma once
#include <QByteArray>

// Base64 (standard alphabet, "=" pad) for the SMTP client's AUTH LOGIN.
// Texts are 8-bit: one byte per character both ways.

// Groups of four; characters missing at the end count as "A"; a pad ends its
// own group only; any character outside the alphabet (CR, LF and blanks too)
// voids the whole result, so callers remove line ends first.
QByteArray DecodeBase64String(const QByteArray &str2Decode);

// Lines of 76 characters separated by CR LF, and CR LF at the end.
QByteArray EncodeBase64Bytes(QByteArray bytes);

// An empty text gives an empty text, without the closing CR LF.
QByteArray EncodeBase64String(const QByteArray &text);
