#pragma once
// Certificate and certificate-store wrappers over the crypto layer's store functions,
// the conversions they use, and detached signing of one file with a certificate of "MY".
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Text of two upper-case hexadecimal characters per byte, in blob order.
QString BlobToHex(const QByteArray &blob);
QString BlobToHex(const unsigned char *data, qsizetype count);
// The two-character groups of an even-length hexadecimal text in reverse order.
QString ReverseHexBytes(const QString &hex);
QString BlobToHexReverted(const QByteArray &blob);

// A FILETIME (100-nanosecond ticks since 1601-01-01 UTC) as a local date-time value
// (days since 1899-12-30); 0 for a zero FILETIME; past the largest date-time: the largest.
double FileTimeToLocalDateTime(quint64 fileTime);
