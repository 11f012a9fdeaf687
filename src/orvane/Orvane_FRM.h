#pragma once
// The desktop program's main window: checks files, folders and ZIP archives against their
// ".sig" companions and shows one row per outcome with the signer's details.
#include "orvane/OrvaneTypes.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QMainWindow>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <functional>

#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class QToolBar;
class QToolButton;
namespace qv {
class TqvIndicator;
class TqvBrowseForFolderDlg;
class TqvTreeScanner;
class TqvCoreManager;
} // namespace qv

// The result record of one row: a checked file, an archive entry, a file found for signing or
// one certificate of a signature with several.
class TSignInfo {
public:
    TSignInfo() = default;
    ~TSignInfo();
    TSignInfo(const TSignInfo &) = delete;
    TSignInfo &operator=(const TSignInfo &) = delete;

    const QString &FileName() const { return FFileName; }
    void SetFileName(const QString &value) { FFileName = value; }
    const TSignedDataRef &SingData() const { return FSingData; }
    void SetSingData(const TSignedDataRef &value) { FSingData = value; }
    const QString &ErrorString() const { return FErrorString; }
    void SetErrorString(const QString &value) { FErrorString = value; }
    const QString &FullErrorString() const { return FFullErrorString; }
    void SetFullErrorString(const QString &value) { FFullErrorString = value; }
    const TCertificateRef &Cert() const { return FCert; }
    void SetCert(const TCertificateRef &value) { FCert = value; }
    // The path's bytes when they are not valid UTF-8 (FileName then only shows them): such a
    // file is never signed or checked.
    const QByteArray &UndecodablePath() const { return FUndecodablePath; }
    void SetUndecodablePath(const QByteArray &value) { FUndecodablePath = value; }

private:
    QString FFileName;
    QByteArray FUndecodablePath;
    TSignedDataRef FSingData;
    QString FErrorString;
    QString FFullErrorString;
    TCertificateRef FCert;
};

Q_DECLARE_METATYPE(TSignInfo *)

// True when a row's data reference holds a result record (it may hold anything or nothing).
bool IsSignInfo(const QVariant &object);

// A paint style of result rows.
struct TcxStyle {
    QColor Color;
    bool HasFont = false;
    QFont Font;
};

// The result tree: a tree widget that lets its delegate map an index back to its row.
// Its cells open their editors the usual way, so a long name or error can be read and copied;
// nothing typed there is written back. A row indicator column on the left marks the focused row.
class TcxTreeList : public QTreeWidget {
    Q_OBJECT
public:
    explicit TcxTreeList(QWidget *parent = nullptr);
    ~TcxTreeList() override;
    using QTreeWidget::edit;
    using QTreeWidget::indexFromItem;
    using QTreeWidget::itemFromIndex;

    // Brings a row into view without expanding its parents: a row inside a collapsed parent
    // shows that parent.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

    // The row indicator column.
    QWidget *Indicator() const { return m_indicator; }

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void updateGeometries() override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *m_indicator = nullptr;
    bool m_inGeometries = false;
};

class TfrmOrvaneFiles : public QMainWindow {
    Q_OBJECT
public:
    // Data indexes of the result tree's columns (the shown order differs).
    enum { clFileName = 0, clResult = 1, clEndSert = 2, clSigner = 3, clNumUdost = 4, clWarning = 5, ColumnCount = 6 };
    static const char *const ColumnNames[ColumnCount];

    // The first command-line parameter: the path to check at the first activation.
    // firstParamUndecodable: its bytes when they are not valid UTF-8 (firstParam then only shows
    // them): the path gets the row the folder walk gives such a name.
    explicit TfrmOrvaneFiles(const QString &firstParam = QString(), const QByteArray &firstParamUndecodable = QByteArray(),
                             QWidget *parent = nullptr);
    ~TfrmOrvaneFiles() override;

    bool FirstTime = true;

    // Components.
    QToolBar *barMain = nullptr;
    QToolBar *dxBarManagerBar1 = nullptr;
    QAction *btSignFolder = nullptr;
    QAction *btOpen = nullptr;
    QAction *btScanFolder = nullptr;
    QToolButton *btnService = nullptr;
    QAction *btRootCATools = nullptr;
    QCheckBox *edFullDir = nullptr;
    QLabel *cxBarEditItem1 = nullptr;
    TcxTreeList *tlFiles = nullptr;
    QSplitter *cxSplitter1 = nullptr;
    QWidget *dxLayoutControl1 = nullptr;
    QPushButton *cxButton1 = nullptr;
    QLineEdit *edFileName = nullptr;
    QLineEdit *edNumSert = nullptr;
    QTableWidget *edSertName = nullptr;
    QPlainTextEdit *edError = nullptr;
    QPlainTextEdit *edWarning = nullptr;
    qv::TqvIndicator *qvIndicator1 = nullptr;
    qv::TqvBrowseForFolderDlg *qvBrowseForFolderDlg1 = nullptr;
    qv::TqvTreeScanner *qvTreeScanner = nullptr;
    TcxStyle cxStyleBad;
    TcxStyle cxStyleNoSig;

    // Sign mode: the scanner's file event lists files to sign instead of checking them.
    bool FModeSign = false;
    // Serial number of the signing certificate chosen for this run.
    QString FCurSertSerial;

    // Every record the window shows; a row refers to its record and never owns it.
    const std::vector<std::unique_ptr<TSignInfo>> &Files() const { return FFiles; }
    TSignInfo *RecordOf(const QTreeWidgetItem *node) const;

    // Checks one path: a folder through the scanner, a ZIP archive entry by entry, or one file
    // against its ".sig" companion.
    void CheckFileOrFolder(const QString &path);
    // Takes the record into the window's ownership and shows it as a row under `parent`
    // (a top-level row when none).
    void AddSignInfoNode(TSignInfo *record, QTreeWidgetItem *parent);

    // A certificate subject's parts as the details list shows them: name and value, split at the
    // first "=".
    using SubjectParts = QList<std::pair<QString, QString>>;

    // The style a cell is painted with; `style` is the one it would get otherwise.
    const TcxStyle *tlFilesStylesGetContentStyle(const QTreeWidgetItem *node, int column, const TcxStyle *style) const;

    // True while a check or a scan runs (it processes window messages meanwhile).
    bool Busy() const { return FBusy > 0; }

    // The settings file of the window.
    static QString SettingsFileName();

signals:
    // The first activation's check and layout restore have ended.
    void FirstActivationDone();

public slots:
    void btSignFolderClick();
    void btOpenClick();
    void btScanFolderClick();
    void btRootCAToolsClick();
    void cxButton1Click();
    void FormActivate();
    void tlFilesFocusedNodeChanged(QTreeWidgetItem *prevFocused, QTreeWidgetItem *focused);
    void TreeScannerFileFound(QObject *sender);
    // A file whose path is not valid UTF-8: a row that says so, in either mode.
    void TreeScannerUndecodableNameFound();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Marks the window busy while a command processes window messages.
    class BusyScope {
    public:
        explicit BusyScope(TfrmOrvaneFiles *form) : m_form(form) { ++m_form->FBusy; }
        ~BusyScope()
        {
            if (--m_form->FBusy == 0)
                m_form->ApplyPendingFocus();
        }
        BusyScope(const BusyScope &) = delete;
        BusyScope &operator=(const BusyScope &) = delete;

    private:
        TfrmOrvaneFiles *m_form;
    };

    // Signs one file with the run's certificate (chosen at the first call); the row's result text.
    // certCannotSign: the certificate cannot sign at all, and the choice is forgotten.
    QString SignFileWithCurrentCert(const QString &fileName, bool *certCannotSign);

    void CreateLayout();
    QWidget *CreateDetailsPanel();
    void CheckZipArchive(const QString &archive);
    void CheckSingleFile(const QString &path);
    // A file whose path is not valid UTF-8 (`shown` its display form): a row that says so, for
    // what the check or the signing would have taken.
    void AddUndecodableNameRow(const QString &shown, const QByteArray &raw);
    // The row itself, for any path of that kind: a folder too.
    void AddUndecodableRow(const QString &shown, const QByteArray &raw);
    // Called before each read of a content being hashed: a large one keeps the window answering,
    // and closing the window stops the read.
    std::function<bool()> ContentReadHook();
    void FillCertificateCells(QTreeWidgetItem *row, const TCertificateRef &cert);
    bool RefuseWhileBusy();
    void FocusRow(QTreeWidgetItem *row);
    void ApplyPendingFocus();
    void ApplyPendingDetails();
    const SubjectParts &SubjectPartsOf(const TCertificateRef &cert);
    void PumpMessages();
    void LoadSettings();
    void RestoreLayout();
    void StoreSettings();

    std::vector<std::unique_ptr<TSignInfo>> FFiles;
    qv::TqvCoreManager *FCoreManager = nullptr;
    QString FFirstParam;
    QByteArray FFirstParamUndecodable;
    int FBusy = 0;
    QTreeWidgetItem *FPendingFocus = nullptr;
    // The row whose details the panel shows next time window messages are processed.
    QTreeWidgetItem *FPendingDetails = nullptr;
    QElapsedTimer FLastPump;
    TCertificateRef FPartsCert;
    SubjectParts FParts;
    qint64 FPumpInterval = 100; // ms
    bool FSettingsUnreadable = false;
    bool FSettingsStored = false;
    // The window was closed (until it is shown again): a running command stops at its next file or
    // entry, and the first activation does not show the window again.
    bool FCloseRequested = false;
    // The saved placement was not applied: the exit keeps it as it was.
    bool FKeepSavedPlacement = false;
};

extern TfrmOrvaneFiles *frmOrvaneFiles;

// Paints result rows in the style their record asks for, evaluated at every repaint.
class TcxContentStyleDelegate : public QStyledItemDelegate {
public:
    TcxContentStyleDelegate(TfrmOrvaneFiles *form, TcxTreeList *tree);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Rows leave room around the text for the grid lines and the cell editors' frames.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The column's editor: the file name as text with an ellipsis button (nothing attached), the
    // end date in a date editor, the signer in a drop-down memo, text elsewhere.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    // The cells show what the check found: an edit changes neither them nor the records.
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    TfrmOrvaneFiles *m_form;
    TcxTreeList *m_tree;
};

// Texts of the result cells.
extern const QString OkText;           // "Ок"
extern const QString NoSignatureText;  // "Нет подписи"
extern const QString ToSignText;       // "Сейчас добавим подпись..."
extern const QString UndecodableNameText;  // "Имя файла не в кодировке UTF-8"

// The extension of a path: from the last "." after the last "/", the "." included.
QString ExtractFileExt(const QString &path);
