/*
 * Reads a whole table of a Jet database file through libmdb into memory and serves it through a
 * data set and a Qt item model. Open takes the file path from the connection string's Data Source
 * and the table from a "select * from [table]" command. It turns each value libmdb returns as text
 * into a Variant of its column's kind and keeps every row. After that, the cursor (First, Next,
 * Eof) and the fields only index into those rows: TField reads the cell at the current row, and
 * TDataSetModel shows the fields that CreateAllItems listed, one row per record.
 */
#include "platform/mdb/MdbDataSet.h"

#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvDateTime.h"

#include <QDateTime>
#include <QRegularExpression>

#include <unistd.h>

// libmdb's header needs GLib's declarations first.
#include <glib.h>
#include <mdbtools.h>

namespace qv::mdb {

namespace {

// Every read failure becomes an EDatabaseError that names the path and the reason.
[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw EDatabaseError(QStringLiteral("Не удалось прочитать базу данных \"%1\": %2").arg(path, reason));
}

// Every other column type is read as a string.
VarKind KindOf(int mdbType)
{
    switch (mdbType) {
    case MDB_BOOL: return VarKind::Boolean;
    case MDB_BYTE: return VarKind::UInt8;
    case MDB_INT: return VarKind::Int16;
    case MDB_LONGINT: return VarKind::Int32;
    case MDB_MONEY: return VarKind::Currency;
    case MDB_FLOAT: return VarKind::Single;
    case MDB_DOUBLE: case MDB_NUMERIC: return VarKind::Double;
    case MDB_DATETIME: return VarKind::Date;
    default: return VarKind::String;
    }
}

// libmdb hands every value over as text; numbers may carry the C library's decimal comma.
double ToDouble(QString text, bool *ok)
{
    // e.g. "12,5" becomes "12.5", parsed as 12.5.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return text.toDouble(ok);
}

Variant ValueOf(VarKind kind, const QString &text)
{
    bool ok = false;
    switch (kind) {
    case VarKind::Boolean:
        // Any text other than "0" counts as true.
        return Variant(text != QLatin1String("0"));
    case VarKind::UInt8: {
        const uint v = text.toUInt(&ok);
        if (ok)
            return Variant::fromUInt8(std::uint8_t(v));
        break;
    }
    case VarKind::Int16: {
        const int v = text.toInt(&ok);
        if (ok)
            return Variant::fromInt16(std::int16_t(v));
        break;
    }
    case VarKind::Int32: {
        const int v = text.toInt(&ok);
        if (ok)
            return Variant(v);
        break;
    }
    case VarKind::Currency: {
        const double v = ToDouble(text, &ok);
        if (ok)
            return Variant::fromCurrency(v);
        break;
    }
    case VarKind::Single: {
        const double v = ToDouble(text, &ok);
        if (ok)
            return Variant(float(v));
        break;
    }
    case VarKind::Double: {
        const double v = ToDouble(text, &ok);
        if (ok)
            return Variant(v);
        break;
    }
    case VarKind::Date: {
        // Matches the format set by mdb_set_date_fmt in Open; any other shape falls back to text.
        const QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (dt.isValid())
            return Variant::fromDate(DateTimeFromQDateTime(dt));
        break;
    }
    default:
        break;
    }
    // String columns, and text that does not parse as its column's kind, are kept as the text
    // itself.
    return Variant(text);
}

// Frees libmdb's objects however the reading ends.
struct MdbGuard {
    MdbHandle *mdb = nullptr;
    MdbTableDef *table = nullptr;
    std::vector<char *> buffers;
    // Frees the buffers, then the table definition, then closes the handle: the reverse of the
    // order in which Open acquires them.
    ~MdbGuard()
    {
        for (char *b : buffers)
            g_free(b);
        if (table)
            mdb_free_tabledef(table);
        if (mdb)
            mdb_close(mdb);
    }
};

} // namespace

QString DataSourceOf(const QString &connectionString)
{
    // Key=Value pairs split at ";" outside double quotes; a quoted value loses its quotes.
    const QString &s = connectionString;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype eq = s.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            break;
        const QString key = s.mid(i, eq - i).trimmed();
        qsizetype j = eq + 1;
        while (j < s.size() && s[j] == QLatin1Char(' '))
            ++j;
        QString value;
        // A quoted value runs to the next quote, and anything after it up to the next ";" is
        // ignored; e.g. Data Source="a;b.mdb";X=1 yields a;b.mdb. An unclosed quote takes the rest
        // of the string.
        if (j < s.size() && s[j] == QLatin1Char('"')) {
            const qsizetype close = s.indexOf(QLatin1Char('"'), j + 1);
            value = close < 0 ? s.mid(j + 1) : s.mid(j + 1, close - j - 1);
            j = close < 0 ? s.size() : s.indexOf(QLatin1Char(';'), close);
        } else {
            const qsizetype semi = s.indexOf(QLatin1Char(';'), j);
            value = (semi < 0 ? s.mid(j) : s.mid(j, semi - j)).trimmed();
            j = semi;
        }
        // Keys match regardless of case, and the first Data Source found wins.
        if (key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0)
            return value;
        // With no ";" after the value, this was the last pair.
        if (j < 0)
            break;
        i = j + 1;
    }
    return QString();
}

QString TableOfCommand(const QString &commandText)
{
    // Only the whole command select * from [Name] is accepted, with an optional trailing
    // semicolon; the bracketed name may not itself contain brackets.
    static const QRegularExpression select(QStringLiteral("^\\s*select\\s+\\*\\s+from\\s+\\[([^\\[\\]]+)\\]\\s*;?\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = select.match(commandText);
    return m.hasMatch() ? m.captured(1) : QString();
}

// ---- TField ----

Variant TField::Value() const
{
    // The value follows the cursor; past the last row, Cell gives null.
    return m_dataSet->Cell(m_dataSet->m_row, m_index);
}

QString TField::AsString() const
{
    const Variant v = Value();
    // A null value reads as an empty string.
    return v.isNull() ? QString() : v.toString();
}

// ---- TADODataSet ----

TADODataSet::TADODataSet(QString name) : m_name(std::move(name)) {}

TADODataSet::~TADODataSet() = default;

void TADODataSet::CheckInactive(const QString &current, const QString &value) const
{
    // Setting the same value on an open set is allowed; only a real change throws.
    if (m_active && current != value)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an open dataset").arg(m_name));
}

void TADODataSet::SetConnectionString(const QString &value)
{
    CheckInactive(m_connectionString, value);
    m_connectionString = value;
}

void TADODataSet::SetCommandText(const QString &value)
{
    CheckInactive(m_commandText, value);
    m_commandText = value;
}

void TADODataSet::Open()
{
    // Opening an active set does nothing.
    if (m_active)
        return;
    const QString path = DataSourceOf(m_connectionString);
    if (path.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: в строке подключения нет \"Data Source\"").arg(m_name));
    const QString tableName = TableOfCommand(m_commandText);
    if (tableName.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: неподдерживаемый текст команды \"%2\"").arg(m_name, m_commandText));

    // Opened without waiting, so a FIFO or a device in its place is refused at once with the
    // system's reason (libmdb only says that it failed); libmdb opens that very file through the
    // descriptor, not what the name may have become since.
    BoundedFile failure;
    const int fd = OpenRegularFile(path, failure);
    if (fd < 0)
        fail(path, failure.reason(0));
    MdbGuard g;
    // Opening the /proc path gives libmdb its own handle to the same file, so the descriptor can
    // be closed right after.
    g.mdb = mdb_open(("/proc/self/fd/" + QByteArray::number(fd)).constData(), MDB_NOFLAGS);
    ::close(fd);
    if (!g.mdb)
        fail(path, QStringLiteral("файл не является базой данных Jet"));
    // Dates then come back as "yyyy-MM-dd HH:mm:ss", the form ValueOf parses.
    mdb_set_date_fmt(g.mdb, "%Y-%m-%d %H:%M:%S");
    if (!mdb_read_catalog(g.mdb, MDB_TABLE))
        fail(path, QStringLiteral("не удалось прочитать каталог таблиц"));
    QByteArray table = tableName.toUtf8();
    g.table = mdb_read_table_by_name(g.mdb, table.data(), MDB_TABLE);
    if (!g.table)
        fail(path, QStringLiteral("нет таблицы \"%1\"").arg(tableName));
    // libmdb 1.0 keeps an empty usage map as a null pointer and reads it when the rows are fetched.
    if (g.table->map_sz < 1 || !g.table->usage_map)
        fail(path, QStringLiteral("повреждено описание таблицы \"%1\"").arg(tableName));
    if (!mdb_read_columns(g.table))
        fail(path, QStringLiteral("не удалось прочитать столбцы таблицы \"%1\"").arg(tableName));
    // Rewinding puts the table before its first row, so the fetch loop reads every row.
    mdb_rewind_table(g.table);

    const int count = int(g.table->num_cols);
    std::vector<std::unique_ptr<TField>> fields;
    // Each fetch writes every column's value length here; a length of zero or less is taken as a
    // null cell.
    std::vector<int> lengths(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(g.table->columns, i));
        fields.push_back(std::unique_ptr<TField>(new TField(this, i, QString::fromUtf8(col->name), KindOf(col->col_type))));
        // Each buffer is bind_size bytes, zero-filled and owned by the guard. Columns are bound
        // 1-based, hence i + 1.
        g.buffers.push_back(static_cast<char *>(g_malloc0(g.mdb->bind_size)));
        mdb_bind_column(g.table, i + 1, g.buffers.back(), &lengths[size_t(i)]);
    }
    std::vector<std::vector<Variant>> rows;
    while (mdb_fetch_row(g.table)) {
        std::vector<Variant> row;
        row.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            if (lengths[size_t(i)] <= 0) {
                row.push_back(Variant::null());
                continue;
            }
            // Only the reported length is read from the buffer.
            const QString text = QString::fromUtf8(g.buffers[size_t(i)], lengths[size_t(i)]);
            row.push_back(ValueOf(fields[size_t(i)]->DataType(), text));
        }
        rows.push_back(std::move(row));
    }
    // The set's state changes only after every row is read, so a throw part way through leaves its
    // fields and rows untouched.
    m_fields = std::move(fields);
    m_rows = std::move(rows);
    m_row = 0;
    m_active = true;
}

void TADODataSet::Close()
{
    // The connection string and command are kept, so Open can be called again.
    m_active = false;
    m_fields.clear();
    m_rows.clear();
    m_row = 0;
}

void TADODataSet::First()
{
    m_row = 0;
}

void TADODataSet::Next()
{
    // The cursor stops one past the last record, where Eof turns true; e.g. with 3 records it goes
    // 0, 1, 2, 3 and stays at 3.
    if (m_row < RecordCount())
        ++m_row;
}

bool TADODataSet::Eof() const
{
    // A closed set always reports Eof, so loops over it run zero times.
    return !m_active || m_row >= RecordCount();
}

TField *TADODataSet::Fields(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_fields[size_t(index)].get();
}

TField *TADODataSet::FindField(const QString &name) const
{
    for (const auto &f : m_fields) {
        // Names match regardless of case; with duplicate names the first field wins.
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    }
    return nullptr;
}

TField *TADODataSet::FieldByName(const QString &name) const
{
    TField *f = FindField(name);
    if (!f)
        throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(m_name, name));
    return f;
}

Variant TADODataSet::Cell(int row, int field) const
{
    // An out-of-range row or field gives null instead of throwing, so TField can read past the
    // last row and the model can pass -1.
    if (row < 0 || row >= RecordCount() || field < 0 || field >= FieldCount())
        return Variant::null();
    return m_rows[size_t(row)][size_t(field)];
}

// ---- TDataSetModel ----

void TDataSetModel::SetDataSet(const TADODataSet *dataSet)
{
    // The reset makes attached views query rows and columns again.
    beginResetModel();
    m_dataSet = dataSet;
    endResetModel();
}

void TDataSetModel::CreateAllItems()
{
    // Columns are appended, not replaced: a name already listed (ignoring case) is skipped, so a
    // second call adds nothing.
    beginResetModel();
    if (m_dataSet) {
        for (int i = 0; i < m_dataSet->FieldCount(); ++i) {
            const QString name = m_dataSet->Fields(i)->FieldName();
            if (!m_columns.contains(name, Qt::CaseInsensitive))
                m_columns << name;
        }
    }
    endResetModel();
}

void TDataSetModel::Refresh()
{
    // An empty reset makes views read the rows again, e.g. after the data set was reopened.
    beginResetModel();
    endResetModel();
}

int TDataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_dataSet ? 0 : m_dataSet->RecordCount();
}

int TDataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TDataSetModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !m_dataSet || !index.isValid())
        return QVariant();
    // Columns are matched to fields by name on every call, so a column whose field is gone shows
    // empty.
    const TField *field = m_dataSet->FindField(m_columns.value(index.column()));
    if (!field)
        return QVariant();
    // The field's position is found by comparing pointers, because Cell needs an index.
    const int fieldIndex = [&] {
        for (int i = 0; i < m_dataSet->FieldCount(); ++i) {
            if (m_dataSet->Fields(i) == field)
                return i;
        }
        return -1;
    }();
    const Variant v = m_dataSet->Cell(index.row(), fieldIndex);
    // A value that cannot be turned into text shows as empty instead of escaping into the view.
    try {
        return v.isNull() ? QString() : v.toString();
    } catch (const Exception &) {
        return QVariant();
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return m_columns.value(section);
    // Vertical headers number the rows from 1.
    return section + 1;
}

} // namespace qv::mdb
