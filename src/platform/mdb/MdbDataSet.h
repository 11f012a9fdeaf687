#pragma once
// A read-only dataset over one table of a Jet (.mdb) database, read with mdbtools' libmdb, in the
// shape of the class library's ADO dataset: a connection string names the file, the command text
// names the table, and the records are walked with First/Next/Eof.
//
// Only the command "select * from [<table>]" is understood; any other command text is refused
// rather than run. The records are read whole when the dataset opens (as a client-side cursor
// does) and First starts over on them.
#include "platform/base/qvException.h"
#include "platform/base/qvVariant.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qv::mdb {

QV_DECLARE_EXCEPTION(EDatabaseError, Exception)

// The value of "Data Source" in a connection string ("Key=Value;..." with optional double quotes
// around a value); empty when there is none.
QString DataSourceOf(const QString &connectionString);
// The table of "select * from [<table>]" (letters in any case, blanks free); empty for any other text.
QString TableOfCommand(const QString &commandText);

class TADODataSet;

class TField {
public:
    const QString &FieldName() const { return m_name; }
    // The column's kind of value: integers, floating numbers, currency, dates, Booleans or text.
    VarKind DataType() const { return m_kind; }
    // The value of the current record (Null for a Null value, and when there is no current record).
    Variant Value() const;
    // The value as text; an empty text for Null.
    QString AsString() const;
    bool IsNull() const { return Value().isNull(); }

private:
    friend class TADODataSet;
    TField(const TADODataSet *dataSet, int index, QString name, VarKind kind)
        : m_dataSet(dataSet), m_index(index), m_name(std::move(name)), m_kind(kind) {}

    const TADODataSet *m_dataSet;
    int m_index;
    QString m_name;
    VarKind m_kind;
};

class TADODataSet {
public:
    explicit TADODataSet(QString name = QStringLiteral("ADODataSet"));
    ~TADODataSet();
    TADODataSet(const TADODataSet &) = delete;
    TADODataSet &operator=(const TADODataSet &) = delete;

    const QString &Name() const { return m_name; }

    // Changing either text of an open dataset is refused; setting the same text again is nothing.
    const QString &ConnectionString() const { return m_connectionString; }
    void SetConnectionString(const QString &value);
    const QString &CommandText() const { return m_commandText; }
    void SetCommandText(const QString &value);

    // Reads the table; nothing when already open. A missing file, a file that is not a Jet
    // database, a missing table or an unsupported command raises EDatabaseError naming the file.
    void Open();
    void Close();
    bool Active() const { return m_active; }

    void First();
    void Next();
    bool Eof() const;
    int RecordCount() const { return int(m_rows.size()); }
    int RecNo() const { return m_row; }   // 0-based current record

    int FieldCount() const { return int(m_fields.size()); }
    TField *Fields(int index) const;
    // Case-insensitive; raises EDatabaseError "<dataset>: Field '<name>' not found".
    TField *FieldByName(const QString &name) const;
    TField *FindField(const QString &name) const;

    // The value of a field in a record (for grids).
    Variant Cell(int row, int field) const;

private:
    friend class TField;
    void CheckInactive(const QString &current, const QString &value) const;

    QString m_name;
    QString m_connectionString;
    QString m_commandText;
    bool m_active = false;
    int m_row = 0;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<std::vector<Variant>> m_rows;
};

// A table model over a dataset for a grid view: one column per field, created once for each field
// that has no column yet (CreateAllItems), one row per record.
class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    void SetDataSet(const TADODataSet *dataSet);
    // Adds a column for each field of the dataset that has none yet, and shows its records.
    void CreateAllItems();
    // Shows the dataset's records again (after it was read anew).
    void Refresh();
    const QStringList &Columns() const { return m_columns; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const TADODataSet *m_dataSet = nullptr;
    QStringList m_columns;
};

} // namespace qv::mdb
