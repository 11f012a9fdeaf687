// The settings file reader: any bytes are either refused as text not valid in its encoding, or
// read into sections whose rewrite reads back to the same content (round trip).
#include "support/qvIniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using qv::TMemIniFile;

namespace {

[[noreturn]] void violated(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "round trip broken: %s %s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString text;
    TMemIniFile::Encoding encoding;
    if (!TMemIniFile::Decode(bytes, &text, &encoding))
        return 0;
    TMemIniFile first{QString()};
    first.SetText(text);
    first.SetFileEncoding(encoding);

    // What would be written must read back as the same sections, keys and values.
    const QString written = first.Text();
    const QByteArray encoded = TMemIniFile::Encode(written, encoding);
    QString reread;
    TMemIniFile::Encoding rereadEncoding;
    if (!TMemIniFile::Decode(encoded, &reread, &rereadEncoding))
        violated("the rewrite does not decode");
    if (rereadEncoding != encoding)
        violated("the encoding changed");
    if (reread != written)
        violated("the rewrite decodes to other text", written);
    TMemIniFile second{QString()};
    second.SetText(reread);
    if (second.Text() != written)
        violated("the rewrite reads back differently", written);
    const QStringList sections = first.ReadSections();
    if (second.ReadSections() != sections)
        violated("sections differ");
    for (const QString &section : sections) {
        const QList<qv::IniEntry> entries = first.ReadSectionValues(section);
        for (const qv::IniEntry &e : entries) {
            if (!e.hasValue)
                continue;
            if (!second.ValueExists(section, e.key))
                violated("a key is lost", e.key);
            if (second.ReadString(section, e.key, QString()) != first.ReadString(section, e.key, QString()))
                violated("a value changed", e.key);
        }
    }
    return 0;
}
