#include "orvane/qvCryptHelper.h"

#include <gtest/gtest.h>

namespace {

TEST(BlobToHex, TwoUpperCaseDigitsPerByteInBlobOrder)
{
    struct Case {
        QByteArray blob;
        const char *hex;
        const char *reverted;
    };
    const Case cases[] = {
        {QByteArray(), "", ""},
        {QByteArray("\x0a", 1), "0A", "0A"},
        {QByteArray("\x01\x02\x0a", 3), "01020A", "0A0201"},
        {QByteArray("\x00\xff\x80", 3), "00FF80", "80FF00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BlobToHex(c.blob), QString::fromLatin1(c.hex));
        EXPECT_EQ(BlobToHexReverted(c.blob), QString::fromLatin1(c.reverted));
    }
}

TEST(ReverseHexBytes, KeepsTheOrderInsideEachPair)
{
    EXPECT_EQ(ReverseHexBytes(QStringLiteral("01020A")), QStringLiteral("0A0201"));
    EXPECT_EQ(ReverseHexBytes(QString()), QString());
}

} // namespace
