// The root-certificate window: reads the catalogue, shows which root certificates are missing
// from the trusted root stores and installs them.
#include "rootca/SertWork_FRM.h"

#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvException.h"
#include "support/gui/qvDialogHost.h"
#include "support/qvCommon.h"
#include "support/qvSetting.h"

#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QDomDocument>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <optional>

TSertWorkFrm *SertWorkFrm = nullptr;

namespace {

const QString SettingSection = QStringLiteral("CertWork");
const QString SettingName = QStringLiteral("ShowNoInstalled");

// Sizes of the layout are at 96 pixels per inch.
int Scaled(const QWidget *w, int pixels)
{
    const int dpi = w->logicalDpiX() > 0 ? w->logicalDpiX() : 96;
    return pixels * dpi / 96;
}

Qt::CheckState Tick(bool value)
{
    return value ? Qt::Checked : Qt::Unchecked;
}

// An attribute's text, nullopt when the node has none.
std::optional<QString> EntryAttribute(const QDomNode &node, const QString &name)
{
    const QDomElement e = node.toElement();
    if (e.isNull() || !e.hasAttribute(name))
        return std::nullopt;
    return e.attribute(name);
}

qv::Variant EntryValue(const std::optional<QString> &value)
{
    return value ? qv::Variant(*value) : qv::Variant::null();
}

} // namespace

qv::Variant NodeAttribute(const QDomNode &node, const QString &name)
{
    return EntryValue(EntryAttribute(node, name));
}

namespace {

// The catalogue needs two levels (root and authority): anything far deeper is refused before the
// document is built, which takes time growing with the square of the depth.
constexpr qint64 MaxXmlFileSize = 64 * qv::MiB;
constexpr int MaxXmlDepth = 32;

[[noreturn]] void XmlError(const QString &message, qint64 line, qint64 column, const QString &path)
{
    throw qv::Exception(QStringLiteral("%1\r\nСтрока: %2, позиция: %3\r\n%4").arg(message).arg(line).arg(column).arg(path));
}

// A streaming pass that only counts the nesting; a text that is not XML is left to the parser,
// which words that error.
void CheckXmlDepth(const QByteArray &bytes, const QString &path)
{
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > MaxXmlDepth)
            XmlError(QStringLiteral("Элементы вложены глубже %1 уровней").arg(MaxXmlDepth), reader.lineNumber(),
                     reader.columnNumber(), path);
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
}

} // namespace

void LoadXmlDocument(QDomDocument &doc, const QString &path)
{
    const qv::BoundedFile file = qv::ReadBoundedFile(path, MaxXmlFileSize);
    if (!file.ok())
        throw qv::EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.reason(MaxXmlFileSize)));
    CheckXmlDepth(file.data, path);
    QString message;
    int line = 0;
    int column = 0;
    if (!doc.setContent(file.data, &message, &line, &column))
        XmlError(message, line, column, path);
}

namespace {

void ShowMemoEnd(QPlainTextEdit *memo)
{
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    memo->setTextCursor(cursor);
    memo->ensureCursorVisible();
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

} // namespace

// Placing the caret lays the line out again, which costs more than appending it. While no line is
// wider than the memo the view never moves sideways, so placing it once after the last line leaves
// the memo as placing it after every line would; a wider line is placed at once, as always.
class TDeferredMemoView {
public:
    explicit TDeferredMemoView(TSertWorkFrm &form) : FForm(form), FOuter(form.FDeferMemoView)
    {
        FForm.FDeferMemoView = true;
    }
    ~TDeferredMemoView()
    {
        FForm.FDeferMemoView = FOuter;
        if (!FOuter && FForm.FMemoViewPending) {
            FForm.FMemoViewPending = false;
            ShowMemoEnd(FForm.edDebug);
        }
    }
    TDeferredMemoView(const TDeferredMemoView &) = delete;
    TDeferredMemoView &operator=(const TDeferredMemoView &) = delete;

private:
    TSertWorkFrm &FForm;
    const bool FOuter;
};

namespace {

// What the check reads of one child of the catalogue's root; an absent attribute is nullopt.
struct CatalogueEntry {
    std::optional<QString> name, id, town, status;
};

// The document takes several times the memory of all the check keeps, so it is released once the
// children's attributes are read, before the memo and the list grow.
QList<CatalogueEntry> ReadCatalogueEntries(const QString &path)
{
    QDomDocument doc;
    LoadXmlDocument(doc, path);
    QList<CatalogueEntry> entries;
    for (QDomNode node = doc.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        entries.append({EntryAttribute(node, QStringLiteral("NAME")), EntryAttribute(node, QStringLiteral("ID")),
                        EntryAttribute(node, QStringLiteral("TOWN")), EntryAttribute(node, QStringLiteral("STATUS"))});
    }
    return entries;
}

} // namespace

void AddDebugLine(const QString &S)
{
    if (!SertWorkFrm || !SertWorkFrm->edDebug)
        return;
    QPlainTextEdit *memo = SertWorkFrm->edDebug;
    memo->appendPlainText(S);
    if (SertWorkFrm->FDeferMemoView && memo->horizontalScrollBar()->maximum() == 0) {
        SertWorkFrm->FMemoViewPending = true;
        return;
    }
    SertWorkFrm->FMemoViewPending = false;
    ShowMemoEnd(memo);
}

TSertWorkFrm::TSertWorkFrm(QWidget *parent) : QMainWindow(parent, Qt::Window)
{
    setObjectName(QStringLiteral("SertWorkFrm"));
    setWindowTitle(QStringLiteral("Работа с корневыми сертификатами"));
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPointSize(8);
    setFont(formFont);

    // Menu bar with "Сервис".
    dxBarManager1 = menuBar();
    dxBarManager1->setObjectName(QStringLiteral("dxBarManager1"));
    btnService = dxBarManager1->addMenu(QStringLiteral("Сервис"));
    btnService->setObjectName(QStringLiteral("btnService"));
    btUpdateXML = btnService->addAction(QStringLiteral("Обновить файл XML"));
    btUpdateXML->setObjectName(QStringLiteral("btUpdateXML"));
    btUpdateXML->setToolTip(QStringLiteral("Обновить файл XML"));
    btUpdateXML->setEnabled(false);
    btUpdateSerts = btnService->addAction(QStringLiteral("Проверить и установить корневые сертификаты"));
    btUpdateSerts->setObjectName(QStringLiteral("btUpdateSerts"));
    btUpdateSerts->setToolTip(QStringLiteral("Проверить и установить корневые сертификаты"));
    connect(btUpdateXML, &QAction::triggered, this, [this] { qv::RunCommand([this] { btUpdateXMLClick(); }); });
    connect(btUpdateSerts, &QAction::triggered, this, [this] { qv::RunCommand([this] { btUpdateSertsClick(); }); });

    // The dock site: no central widget, the panels fill the window.
    setDockNestingEnabled(true);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AllowNestedDocks);
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);

    // "Список ЦС и обновение": tree, filter box and install button.
    dpUpdateSerts = new QDockWidget(QStringLiteral("Список ЦС и обновение"), this);
    dpUpdateSerts->setObjectName(QStringLiteral("dpUpdateSerts"));
    dpUpdateSerts->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                               | QDockWidget::DockWidgetFloatable);
    auto *certPanel = new QWidget(dpUpdateSerts);
    auto *certLayout = new QVBoxLayout(certPanel);
    certLayout->setContentsMargins(0, 0, 0, 0);
    tlCertList = new QTreeWidget(certPanel);
    tlCertList->setObjectName(QStringLiteral("tlCertList"));
    tlCertList->setColumnCount(4);
    tlCertList->setHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Город"), QStringLiteral("Установлен"),
                                 QString()});
    tlCertList->setColumnWidth(clName, Scaled(this, 274));
    tlCertList->setColumnWidth(clTown, Scaled(this, 180));
    tlCertList->setColumnWidth(clInstalled, Scaled(this, 97));
    tlCertList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    certLayout->addWidget(tlCertList, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(6, 4, 6, 6);
    edShowNoInstalled = new QCheckBox(QStringLiteral("Отображать только не найденые сертификаты"), certPanel);
    edShowNoInstalled->setObjectName(QStringLiteral("edShowNoInstalled"));
    row->addWidget(edShowNoInstalled, 1);
    btInstallCerts = new QPushButton(QStringLiteral("Установить сертификаты"), certPanel);
    btInstallCerts->setObjectName(QStringLiteral("btInstallCerts"));
    btInstallCerts->setFixedSize(Scaled(this, 185), Scaled(this, 25));
    row->addWidget(btInstallCerts);
    certLayout->addLayout(row);
    dpUpdateSerts->setWidget(certPanel);
    connect(edShowNoInstalled, &QCheckBox::clicked, this, [this] { qv::RunCommand([this] { edShowNoInstalledClick(); }); });
    connect(btInstallCerts, &QPushButton::clicked, this, [this] { qv::RunCommand([this] { btInstallCertsClick(); }); });

    // "Отладка для XML подготовки": the grid over the catalogue database.
    dpXMLUpdate = new QDockWidget(QStringLiteral("Отладка для XML подготовки"), this);
    dpXMLUpdate->setObjectName(QStringLiteral("dpXMLUpdate"));
    dpXMLUpdate->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                             | QDockWidget::DockWidgetFloatable);
    cxGrid1DBTableView1 = new QTableView(dpXMLUpdate);
    cxGrid1DBTableView1->setObjectName(QStringLiteral("cxGrid1DBTableView1"));
    cxGrid1DBTableView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ADODataSet = std::make_unique<qv::mdb::TADODataSet>(QStringLiteral("ADODataSet"));
    DataSource1 = new qv::mdb::TDataSetModel(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->SetDataSet(ADODataSet.get());
    cxGrid1DBTableView1->setModel(DataSource1);
    dpXMLUpdate->setWidget(cxGrid1DBTableView1);

    addDockWidget(Qt::TopDockWidgetArea, dpUpdateSerts);
    tabifyDockWidget(dpUpdateSerts, dpXMLUpdate);

    // "Отладка" at the bottom with the memo; it docks only there and cannot float.
    dxDockPanel1 = new QDockWidget(QStringLiteral("Отладка"), this);
    dxDockPanel1->setObjectName(QStringLiteral("dxDockPanel1"));
    dxDockPanel1->setFeatures(QDockWidget::DockWidgetClosable);
    dxDockPanel1->setAllowedAreas(Qt::BottomDockWidgetArea);
    edDebug = new QPlainTextEdit(dxDockPanel1);
    edDebug->setObjectName(QStringLiteral("edDebug"));
    edDebug->setReadOnly(true);
    edDebug->setUndoRedoEnabled(false);   // read-only: an undo history of every line is never used
    edDebug->setLineWrapMode(QPlainTextEdit::NoWrap);
    edDebug->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edDebug->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    dxDockPanel1->setWidget(edDebug);
    addDockWidget(Qt::BottomDockWidgetArea, dxDockPanel1);
    resizeDocks({dxDockPanel1}, {Scaled(this, 140)}, Qt::Vertical);

    dpUpdateSerts->hide();
    dpXMLUpdate->hide();

    resize(Scaled(this, 809), Scaled(this, 581) + dxBarManager1->sizeHint().height());
}

TSertWorkFrm::~TSertWorkFrm()
{
    cxGrid1DBTableView1->setModel(nullptr);
    if (SertWorkFrm == this)
        SertWorkFrm = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The check.

void TSertWorkFrm::ShowPanel(QDockWidget *panel)
{
    const bool wasHidden = panel->isHidden();
    panel->show();
    panel->raise();
    // The memo panel keeps its design height below a panel that appears above it.
    if (wasHidden && !dxDockPanel1->isHidden()) {
        const int memo = Scaled(this, 140);
        resizeDocks({panel, dxDockPanel1}, {std::max(height() - dxBarManager1->height() - memo, memo), memo},
                    Qt::Vertical);
    }
}

void TSertWorkFrm::btUpdateSertsClick()
{
    ShowPanel(dpUpdateSerts);
    const TDeferredMemoView deferred(*this);
    AddDebugLine(QStringLiteral("Читаем список корневых сертификатов из файла"));
    if (!FCAList)
        FCAList = qv::TqvCustomList::New<TCAList>(true);
    FCAList->Clear();
    const QString path = CataloguePath();
    AddDebugLine(QStringLiteral("Файл информации - ") + path);
    if (!QFileInfo(path).isFile()) {
        AddDebugLine(QStringLiteral("Ошибка: Файл не найден!"));
        return;
    }
    const QList<CatalogueEntry> entries = ReadCatalogueEntries(path);
    for (const CatalogueEntry &entry : entries) {
        auto ca = std::make_unique<TCAInfo>(FCAList.get());
        AddDebugLine(QStringLiteral("CA - ") + EntryValue(entry.name).toString());
        ca->SetName(EntryValue(entry.name).toString());
        ca->SetID(EntryValue(entry.id).toInt());
        ca->SetTown(EntryValue(entry.town).toString());
        ca->SetStatus(qv::VarToIntOrZero(EntryValue(entry.status)));
        ca->LoadCerts();
        FCAList->Add(ca.release());
    }
    UpdateTree(edShowNoInstalled->isChecked());
}

void TSertWorkFrm::UpdateTree(bool ANoExist)
{
    if (!FCAList)
        return;
    tlCertList->clear();
    for (int i = 0; i < FCAList->Count(); ++i) {
        TCAInfo *ca = FCAList->Items(i);
        if (ca->FCertList->Count() == 0)
            continue;
        if (!ANoExist || ca->HasNoExist())
            AddCANode(ca);
    }
}

void TSertWorkFrm::AddCANode(TCAInfo *CA)
{
    auto *node = new QTreeWidgetItem(tlCertList);
    node->setText(clName, CA->Name());
    node->setText(clTown, CA->Town());
    node->setCheckState(clInstalled, Tick(!CA->HasNoExist()));
    node->setText(clID, QString::number(CA->ID()));
    node->setFlags(node->flags() & ~Qt::ItemIsUserCheckable);
    for (int i = 0; i < CA->FCertList->Count(); ++i) {
        TCertInfo *cert = CA->FCertList->Items(i);
        auto *child = new QTreeWidgetItem(node);
        child->setText(clName, cert->Sert()->SubjectName());
        child->setCheckState(clInstalled, Tick(cert->CertExist()));
        child->setFlags(child->flags() & ~Qt::ItemIsUserCheckable);
    }
}

void TSertWorkFrm::edShowNoInstalledClick()
{
    UpdateTree(edShowNoInstalled->isChecked());
}

void TSertWorkFrm::btInstallCertsClick()
{
    // Only a check creates the list; without one there is nothing to install.
    if (!FCAList)
        return;
    for (int i = 0; i < FCAList->Count(); ++i)
        FCAList->Items(i)->InstallNoExit();
    FCAList->FLMStore->Close();
    FCAList->FLMStore->Open(qv::capicom::CAPICOM_LOCAL_MACHINE_STORE, QStringLiteral("Root"),
                            qv::capicom::CAPICOM_STORE_OPEN_READ_WRITE);
    FCAList->FCUStore->Close();
    FCAList->FCUStore->Open(qv::capicom::CAPICOM_CURRENT_USER_STORE, QStringLiteral("Root"),
                            qv::capicom::CAPICOM_STORE_OPEN_READ_WRITE);
    FCAList->Clear();
    btUpdateSertsClick();
    UpdateTree(edShowNoInstalled->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Showing and hiding.

void TSertWorkFrm::FormShow()
{
    if (qv::SettingManager && qv::SettingManager->Exists(SettingSection, SettingName))
        edShowNoInstalled->setChecked(qv::SettingManager->Find(SettingSection, SettingName)->AsBoolean());
}

void TSertWorkFrm::FormHide()
{
    if (qv::SettingManager)
        qv::SettingManager->SetValue(SettingSection, SettingName, qv::Variant(edShowNoInstalled->isChecked()));
}

void TSertWorkFrm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;  // restored from the task bar, not shown by the program
    if (!FPlaced) {
        FPlaced = true;
        // Centred over the window that opened it (the main window), else over the screen.
        QWidget *owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
        QRect over = owner && owner != this ? owner->frameGeometry() : QRect();
        if (over.isEmpty() && screen())
            over = screen()->availableGeometry();
        if (!over.isEmpty()) {
            QRect frame = frameGeometry();
            frame.moveCenter(over.center());
            move(frame.topLeft());
        }
    }
    qv::RunCommand([this] { FormShow(); });
}

void TSertWorkFrm::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (event->spontaneous())
        return;  // minimized, not hidden
    qv::RunCommand([this] { FormHide(); });
}
