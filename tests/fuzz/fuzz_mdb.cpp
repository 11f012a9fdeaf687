// The Jet database reader: any bytes written to a file are either refused with a reason naming
// the file, or read as the catalogue's table, whose records and fields are then walked whole.
#include "platform/mdb/MdbDataSet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using qv::mdb::TADODataSet;

namespace {

QString DatabasePath()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvane-fuzz-mdb-XXXXXX"));
    if (!dir.isValid())
        std::abort();
    return dir.filePath(QStringLiteral("ROOTCASRC.mdb"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = DatabasePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    TADODataSet ds;
    ds.SetConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%1\"").arg(path));
    ds.SetCommandText(QStringLiteral("select * from [RootCASrc]"));
    try {
        ds.Open();
    } catch (const qv::mdb::EDatabaseError &e) {
        if (!QString::fromUtf8(e.what()).contains(path)) {
            std::fprintf(stderr, "a refusal that does not name the file: %s\n", e.what());
            std::abort();
        }
        return 0;
    }
    qint64 seen = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < ds.FieldCount(); ++i) {
            qv::mdb::TField *field = ds.Fields(i);
            if (ds.FieldByName(field->FieldName()) == nullptr)
                std::abort();
            seen += field->AsString().size() + (field->IsNull() ? 1 : 0);
        }
    }
    if (ds.RecordCount() < 0 || seen < 0)
        std::abort();
    ds.Close();
    return 0;
}
