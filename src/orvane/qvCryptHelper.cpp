#include "orvane/qvCryptHelper.h"

#include <QDateTime>
#include <QTimeZone>

QString BlobToHex(const unsigned char *data, qsizetype count)
{
    static const char digits[] = "0123456789ABCDEF";
    QString result;
    result.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        result.append(QLatin1Char(digits[data[i] >> 4]));
        result.append(QLatin1Char(digits[data[i] & 0x0F]));
    }
    return result;
}

QString BlobToHex(const QByteArray &blob)
{
    return BlobToHex(reinterpret_cast<const unsigned char *>(blob.constData()), blob.size());
}

QString ReverseHexBytes(const QString &hex)
{
    QString result;
    result.reserve(hex.size());
    for (qsizetype i = hex.size() - 2; i >= 0; i -= 2)
        result.append(hex.mid(i, 2));
    return result;
}

QString BlobToHexReverted(const QByteArray &blob)
{
    return ReverseHexBytes(BlobToHex(blob));
}
