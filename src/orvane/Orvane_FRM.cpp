#include "orvane/Orvane_FRM.h"

#include "orvane/CertViewDlg.h"
#include "rootca/SertWork_FRM.h"
#include "orvane/SignCapicomTools.h"
#include "platform/base/qvException.h"
#include "platform/zip/ZipReader.h"
#include "support/gui/qvDialogHost.h"
#include "support/gui/qvFolderBrowse.h"
#include "support/gui/qvIndicat.h"
#include "support/gui/qvCommonGui.h"
#include "support/qvCommon.h"
#include "support/qvCore.h"
#include "support/qvSetting.h"
#include "support/qvTreescan.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLocale>
#include <qdrawutil.h>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <QSignalBlocker>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

TfrmOrvaneFiles *frmOrvaneFiles = nullptr;

const QString OkText = QStringLiteral("\u041E\u043A");
const QString NoSignatureText = QStringLiteral("Нет подписи");
const QString ToSignText = QStringLiteral("Сейчас добавим подпись...");
const QString UndecodableNameText = QStringLiteral("Имя файла не в кодировке UTF-8");

const char *const TfrmOrvaneFiles::ColumnNames[ColumnCount] = {
    "clFileName", "clResult", "clEndSert", "clSigner", "clNumUdost", "clWarning"};

namespace {

const char *const SupportLink = "mailto:support@orvane.example";
const int RecordRole = Qt::UserRole + 1;

// Sizes of the stored layout are at 120 pixels per inch.
int Scaled(const QWidget *w, int pixels)
{
    const int dpi = w->logicalDpiX() > 0 ? w->logicalDpiX() : 96;
    return pixels * dpi / 120;
}

QString CellText(const QString &text)
{
    return text.isEmpty() ? OkText : text;
}

// Hourglass for a scope; the default cursor afterwards, also when the scope ends by an exception.
class HourglassScope {
public:
    HourglassScope() { qv::SetScreenCursor(qv::crHourGlass); }
    ~HourglassScope() { qv::SetScreenCursor(qv::crDefault); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Result record.

TSignInfo::~TSignInfo()
{
    // The signed message goes first, then the rest.
    FSingData = TSignedDataRef();
}

bool IsSignInfo(const QVariant &object)
{
    try {
        return object.metaType() == QMetaType::fromType<TSignInfo *>() && object.value<TSignInfo *>() != nullptr;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The window's busy state: a check processes window messages, so commands that would free rows
// or records still in use must not run meanwhile.

bool TfrmOrvaneFiles::RefuseWhileBusy()
{
    if (!Busy())
        return false;
    QApplication::beep();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tree and delegate.

namespace {

// The row indicator column: a button-face strip left of the rows with a mark at the focused row.
class RowIndicator : public QWidget {
public:
    explicit RowIndicator(TcxTreeList *tree) : QWidget(tree), m_tree(tree) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().button());
        const int headerHeight = m_tree->header()->isHidden() ? 0 : m_tree->header()->height();
        if (headerHeight > 0)
            qDrawShadePanel(&painter, 0, 0, width(), headerHeight, palette(), false, 1);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(width() - 1, headerHeight, width() - 1, height());
        const QTreeWidgetItem *current = m_tree->currentItem();
        const QRect row = current ? m_tree->visualItemRect(current) : QRect();
        if (!row.isValid())
            return;
        const int y = headerHeight + row.center().y();
        const int half = std::max(2, std::min(row.height() / 3, width() / 3));
        const int x = (width() - half) / 2;
        const QPoint mark[] = {QPoint(x, y - half), QPoint(x, y + half), QPoint(x + half, y)};
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::WindowText));
        painter.drawPolygon(mark, 3);
    }

private:
    TcxTreeList *m_tree;
};

// A text box with one button at its right end: the file name's ellipsis button, to which
// nothing is attached, or the signer's drop-down.
class ButtonTextEditor : public QWidget {
public:
    ButtonTextEditor(QWidget *parent, const QString &buttonName) : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        Edit = new QLineEdit(this);
        Edit->setObjectName(QStringLiteral("Text"));
        Edit->setFrame(false);
        Button = new QToolButton(this);
        Button->setObjectName(buttonName);
        Button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(Edit, 1);
        layout->addWidget(Button);
        setFocusProxy(Edit);
        setAutoFillBackground(true);
    }
    QLineEdit *Edit;
    QToolButton *Button;
};

// Text shown in the cell; the drop-down button opens it whole in a memo.
class PopupMemoEditor : public ButtonTextEditor {
public:
    explicit PopupMemoEditor(QWidget *parent) : ButtonTextEditor(parent, QStringLiteral("DropDown"))
    {
        Button->setArrowType(Qt::DownArrow);
        Popup = new QFrame(this, Qt::Popup);
        Popup->setObjectName(QStringLiteral("Popup"));
        Popup->setFrameShape(QFrame::Box);
        auto *popupLayout = new QVBoxLayout(Popup);
        popupLayout->setContentsMargins(1, 1, 1, 1);
        Memo = new QPlainTextEdit(Popup);
        Memo->setObjectName(QStringLiteral("Memo"));
        popupLayout->addWidget(Memo);
        QObject::connect(Button, &QToolButton::clicked, this, [this] { DropDown(); });
    }
    void DropDown()
    {
        Memo->setPlainText(Edit->text());
        Popup->resize(std::max(width(), 250), std::max(4 * height(), 100));
        Popup->move(mapToGlobal(rect().bottomLeft()));
        Popup->show();
        Memo->setFocus();
    }
    QFrame *Popup;
    QPlainTextEdit *Memo;
};

int IndicatorWidth(const QWidget *w)
{
    const int dpi = w->logicalDpiX() > 0 ? w->logicalDpiX() : 96;
    return 12 * dpi / 96;
}

} // namespace

TcxTreeList::TcxTreeList(QWidget *parent) : QTreeWidget(parent)
{
    m_indicator = new RowIndicator(this);
    m_indicator->setObjectName(QStringLiteral("tlFilesIndicator"));
    // Every change that moves the mark: the focused row, scrolling, rows coming and going.
    // Signals of the tree itself may be blocked while the focus moves, those of its models not.
    const auto repaint = qOverload<>(&QWidget::update);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, m_indicator, repaint);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_indicator, repaint);
    connect(model(), &QAbstractItemModel::rowsInserted, m_indicator, repaint);
    connect(model(), &QAbstractItemModel::rowsRemoved, m_indicator, repaint);
    connect(model(), &QAbstractItemModel::modelReset, m_indicator, repaint);
    connect(model(), &QAbstractItemModel::layoutChanged, m_indicator, repaint);
    connect(this, &QTreeView::expanded, m_indicator, repaint);
    connect(this, &QTreeView::collapsed, m_indicator, repaint);
    setEditTriggers(DoubleClicked | SelectedClicked | EditKeyPressed);
}

TcxTreeList::~TcxTreeList()
{
    // The models are destroyed with the widget's children, after this destructor, and announce
    // their last reset then: the indicator no longer listens to a tree that is half gone.
    model()->disconnect(m_indicator);
    selectionModel()->disconnect(m_indicator);
    verticalScrollBar()->disconnect(m_indicator);
    disconnect(m_indicator);
}

bool TcxTreeList::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Rows are made by several checks; each cell becomes editable when it is first asked for.
    if (QTreeWidgetItem *item = index.isValid() ? itemFromIndex(index) : nullptr;
        item && !(item->flags() & Qt::ItemIsEditable)) {
        const QSignalBlocker blocker(model());
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    return QTreeWidget::edit(index, trigger, event);
}

void TcxTreeList::updateGeometries()
{
    if (m_inGeometries)
        return;
    m_inGeometries = true;
    QTreeWidget::updateGeometries();
    // The tree puts its header above the rows; the indicator column goes left of both.
    const QMargins margins = viewportMargins();
    const int width = IndicatorWidth(this);
    if (margins.left() != width)
        setViewportMargins(width, margins.top(), margins.right(), margins.bottom());
    const QRect rows = viewport()->geometry();
    header()->setGeometry(rows.left(), rows.top() - margins.top(), rows.width(), margins.top());
    m_indicator->setGeometry(rows.left() - width, rows.top() - margins.top(), width, rows.height() + margins.top());
    m_indicator->update();
    m_inGeometries = false;
}

void TcxTreeList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QModelIndex target = index;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!isExpanded(parent))
            target = parent;
    }
    QTreeWidget::scrollTo(target, hint);
}

void TcxTreeList::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void TcxTreeList::dragMoveEvent(QDragMoveEvent *event)
{
    // tlFilesDragOver: whatever is dragged is accepted; a drop changes nothing.
    event->acceptProposedAction();
}

void TcxTreeList::dropEvent(QDropEvent *event)
{
    event->ignore();
}

TcxContentStyleDelegate::TcxContentStyleDelegate(TfrmOrvaneFiles *form, TcxTreeList *tree)
    : QStyledItemDelegate(tree), m_form(form), m_tree(tree)
{
}

void TcxContentStyleDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const TcxStyle *style = m_form->tlFilesStylesGetContentStyle(m_tree->itemFromIndex(index), index.column(), nullptr);
    if (!style)
        return;
    option->backgroundBrush = style->Color;
    if (style->HasFont) {
        option->font = style->Font;
        option->fontMetrics = QFontMetrics(style->Font);
    }
    // Selected rows keep their colour visible behind the selection's text colour.
    option->palette.setColor(QPalette::Highlight, style->Color.darker(130));
    option->palette.setColor(QPalette::HighlightedText, option->palette.color(QPalette::WindowText));
}

QWidget *TcxContentStyleDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    Q_UNUSED(option);
    QWidget *editor = nullptr;
    switch (index.column()) {
    case TfrmOrvaneFiles::clFileName: {
        auto *name = new ButtonTextEditor(parent, QStringLiteral("Ellipsis"));
        name->Button->setText(QStringLiteral("..."));
        editor = name;
        break;
    }
    case TfrmOrvaneFiles::clEndSert: {
        auto *date = new QDateTimeEdit(parent);
        date->setCalendarPopup(true);
        date->setDisplayFormat(QLocale::system().dateTimeFormat(QLocale::ShortFormat));
        // An empty cell shows an empty editor.
        date->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0)));
        date->setSpecialValueText(QStringLiteral(" "));
        editor = date;
        break;
    }
    case TfrmOrvaneFiles::clSigner:
        editor = new PopupMemoEditor(parent);
        break;
    default: {
        auto *text = new QLineEdit(parent);
        text->setFrame(false);
        editor = text;
        break;
    }
    }
    editor->setObjectName(QLatin1String(TfrmOrvaneFiles::ColumnNames[index.column()]) + QLatin1String("Editor"));
    return editor;
}

QSize TcxContentStyleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 6));
    return size;
}

void TcxContentStyleDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    if (auto *date = qobject_cast<QDateTimeEdit *>(editor)) {
        const QDateTime when = value.toDateTime();
        date->setDateTime(when.isValid() ? when : date->minimumDateTime());
    } else if (auto *buttonText = dynamic_cast<ButtonTextEditor *>(editor)) {
        buttonText->Edit->setText(value.toString());
        buttonText->Edit->home(false);
    } else if (auto *text = qobject_cast<QLineEdit *>(editor)) {
        text->setText(value.toString());
        text->home(false);
    }
}

void TcxContentStyleDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    Q_UNUSED(editor);
    Q_UNUSED(model);
    Q_UNUSED(index);
}

void TcxContentStyleDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    // Horizontal and vertical grid lines.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
// Construction and layout.

TfrmOrvaneFiles::TfrmOrvaneFiles(const QString &firstParam, const QByteArray &firstParamUndecodable, QWidget *parent)
    : QMainWindow(parent), FFirstParam(firstParam), FFirstParamUndecodable(firstParamUndecodable)
{
    setObjectName(QStringLiteral("frmOrvaneFiles"));
    CreateLayout();
    tlFiles->clear();
    FirstTime = true;
    FFiles.clear();

    qv::SetProcessMessagesHandler([this] { PumpMessages(); });

    // The window's own application manager replaces the one made at start-up.
    FCoreManager = new qv::TqvCoreManager(this);
    qv::CoreManager = FCoreManager;

    LoadSettings();
}

void TfrmOrvaneFiles::CreateLayout()
{
    setWindowTitle(QStringLiteral("Проверка подписей файлов"));
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPointSize(8);
    setFont(formFont);
    setAcceptDrops(true);

    // Tool bars.
    barMain = addToolBar(QStringLiteral("Главная"));
    barMain->setObjectName(QStringLiteral("barMain"));
    barMain->setMovable(false);
    barMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto addButton = [this](const char *name, const QString &caption, const QString &hint) {
        QAction *action = barMain->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setIconText(caption); // keeps the "..." that tool buttons would drop
        action->setToolTip(hint);
        return action;
    };
    btSignFolder = addButton("btSignFolder", QStringLiteral("Подписать папку..."), QStringLiteral("Подписать папку"));
    barMain->addSeparator();
    btOpen = addButton("btOpen", QStringLiteral("Сканировать файлы..."), QStringLiteral("Сканировать файлы"));
    btScanFolder = addButton("btScanFolder", QStringLiteral("Сканировать папку..."), QStringLiteral("Сканировать папку"));
    btnService = new QToolButton(barMain);
    btnService->setObjectName(QStringLiteral("btnService"));
    btnService->setText(QStringLiteral("Сервис"));
    btnService->setPopupMode(QToolButton::InstantPopup);
    auto *serviceMenu = new QMenu(btnService);
    btRootCATools = serviceMenu->addAction(QStringLiteral("Корневые сертификаты"));
    btRootCATools->setObjectName(QStringLiteral("btRootCATools"));
    btRootCATools->setToolTip(QStringLiteral("Корневые сертификаты"));
    btnService->setMenu(serviceMenu);
    barMain->addWidget(btnService);

    addToolBarBreak();
    dxBarManagerBar1 = addToolBar(QStringLiteral("Custom 1"));
    dxBarManagerBar1->setObjectName(QStringLiteral("dxBarManagerBar1"));
    dxBarManagerBar1->setMovable(false);
    edFullDir = new QCheckBox(QStringLiteral("Обрабытывать поддиректории"), dxBarManagerBar1);
    edFullDir->setObjectName(QStringLiteral("edFullDir"));
    edFullDir->setToolTip(QStringLiteral("Обрабытывать поддиректории"));
    edFullDir->setChecked(false);
    dxBarManagerBar1->addWidget(edFullDir);
    dxBarManagerBar1->addSeparator();
    cxBarEditItem1 = new QLabel(dxBarManagerBar1);
    cxBarEditItem1->setObjectName(QStringLiteral("cxBarEditItem1"));
    cxBarEditItem1->setToolTip(QStringLiteral("Вопросы и предложения"));
    cxBarEditItem1->setText(QStringLiteral("<a href=\"%1\">Вопросы и предложения</a>").arg(QLatin1String(SupportLink)));
    cxBarEditItem1->setTextFormat(Qt::RichText);
    cxBarEditItem1->setOpenExternalLinks(true);
    cxBarEditItem1->setFixedWidth(Scaled(this, 300));
    dxBarManagerBar1->addWidget(cxBarEditItem1);

    // Result tree.
    tlFiles = new TcxTreeList;
    tlFiles->setObjectName(QStringLiteral("tlFiles"));
    tlFiles->setColumnCount(ColumnCount);
    tlFiles->setHeaderLabels({QStringLiteral("Имя файла"), QStringLiteral("Результат"),
                              QStringLiteral("Дата оконч. серт."), QStringLiteral("Имя подписавшего"),
                              QStringLiteral("Номер удостоверения"), QStringLiteral("Предупреждение")});
    const int widths[ColumnCount] = {115, 82, 91, 174, 111, 85};
    for (int i = 0; i < ColumnCount; ++i)
        tlFiles->setColumnWidth(i, Scaled(this, widths[i]));
    // Shown order: file name, result, warning, end date, signer, number.
    tlFiles->header()->moveSection(tlFiles->header()->visualIndex(clWarning), 2);
    tlFiles->header()->setStretchLastSection(false);
    tlFiles->setTextElideMode(Qt::ElideRight);
    // Rows are one line each; uniform heights keep scrolling to a new row from measuring them all.
    tlFiles->setUniformRowHeights(true);
    tlFiles->setAcceptDrops(true);
    tlFiles->setItemDelegate(new TcxContentStyleDelegate(this, tlFiles));
    connect(tlFiles, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                qv::RunCommand([&] { tlFilesFocusedNodeChanged(previous, current); });
            });

    // Row styles.
    cxStyleBad.Color = QColor(255, 128, 128);
    cxStyleBad.HasFont = true;
    cxStyleBad.Font = QFont(QStringLiteral("Tahoma"));
    cxStyleBad.Font.setPointSize(8);
    cxStyleBad.Font.setBold(true);
    cxStyleNoSig.Color = QColor(Qt::yellow);
    cxStyleNoSig.HasFont = false;

    // Splitter with the details panel on the right; the handle collapses and restores it.
    cxSplitter1 = new QSplitter(Qt::Horizontal);
    cxSplitter1->setObjectName(QStringLiteral("cxSplitter1"));
    cxSplitter1->setHandleWidth(Scaled(this, 8));
    cxSplitter1->setChildrenCollapsible(true);
    cxSplitter1->addWidget(tlFiles);
    dxLayoutControl1 = CreateDetailsPanel();
    cxSplitter1->addWidget(dxLayoutControl1);
    cxSplitter1->setStretchFactor(0, 1);
    cxSplitter1->setStretchFactor(1, 0);
    cxSplitter1->setCollapsible(0, false);
    cxSplitter1->setSizes({Scaled(this, 990 - 258 - 8), Scaled(this, 258)});
    if (QSplitterHandle *handle = cxSplitter1->handle(1)) {
        auto *toggle = new QToolButton(handle);
        toggle->setObjectName(QStringLiteral("cxSplitter1Toggle"));
        toggle->setArrowType(Qt::RightArrow);
        toggle->setAutoRaise(true);
        toggle->setFixedSize(Scaled(this, 8), Scaled(this, 40));
        auto *handleLayout = new QVBoxLayout(handle);
        handleLayout->setContentsMargins(0, 0, 0, 0);
        handleLayout->addStretch();
        handleLayout->addWidget(toggle);
        handleLayout->addStretch();
        connect(toggle, &QToolButton::clicked, this, [this, toggle, restored = 0]() mutable {
            QList<int> sizes = cxSplitter1->sizes();
            if (sizes.value(1) > 0) {
                restored = sizes[1];
                sizes[0] += sizes[1];
                sizes[1] = 0;
                toggle->setArrowType(Qt::LeftArrow);
            } else {
                const int width = restored > 0 ? restored : Scaled(this, 258);
                sizes[0] = std::max(0, sizes[0] - width);
                sizes[1] = width;
                toggle->setArrowType(Qt::RightArrow);
            }
            cxSplitter1->setSizes(sizes);
        });
    }

    qvIndicator1 = new qv::TqvIndicator;
    qvIndicator1->setObjectName(QStringLiteral("qvIndicator1"));
    qvIndicator1->setFixedHeight(Scaled(this, 18));
    qvIndicator1->SetMin(0);
    qvIndicator1->SetMax(100);
    qvIndicator1->SetPosition(0);
    qvIndicator1->SetAlignment(qv::taCenter);
    qvIndicator1->SetFrameStyle(qv::fsDouble);
    qvIndicator1->SetFillStyle(qv::psRaised);
    qvIndicator1->SetFill3DWidth(0);
    qvIndicator1->SetFill3DBright(35);
    qvIndicator1->SetFillGap(0);
    qvIndicator1->SetShowPercent(true);
    qvIndicator1->SetProgressColor(palette().color(QPalette::Active, QPalette::Highlight));
    qvIndicator1->SetBackColor(palette().color(QPalette::Button));
    qvIndicator1->SetLeftColor(Qt::white);
    qvIndicator1->SetRightColor(Qt::black);

    auto *central = new QWidget;
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(cxSplitter1, 1);
    centralLayout->addWidget(qvIndicator1);
    setCentralWidget(central);

    // Non-visual components.
    qvBrowseForFolderDlg1 = new qv::TqvBrowseForFolderDlg(this);
    qvBrowseForFolderDlg1->setObjectName(QStringLiteral("qvBrowseForFolderDlg1"));
    qvBrowseForFolderDlg1->SetCaption(QStringLiteral("Выберите папку"));
    qvBrowseForFolderDlg1->SetStatusText(QStringLiteral("Пожалуйста, выберите папку"));
    qvBrowseForFolderDlg1->SetFolderName(QStringLiteral("/"));
    qvBrowseForFolderDlg1->SetRoot(qv::bl_STANDART);
    qvBrowseForFolderDlg1->SetFlags(qv::TBrowseFlags(qv::bf_BrowseForComputer) | qv::bf_EditBox);
    qvTreeScanner = new qv::TqvTreeScanner(this);
    qvTreeScanner->setObjectName(QStringLiteral("qvTreeScanner"));
    qvTreeScanner->SetFileMask(QStringLiteral("*.*"));
    qvTreeScanner->SetScanSubFolders(false);
    qvTreeScanner->SetOnFileFound([this](qv::TqvTreeScanner *sender) { TreeScannerFileFound(sender); });
    qvTreeScanner->SetOnUndecodableNameFound([this](qv::TqvTreeScanner *) { TreeScannerUndecodableNameFound(); });

    // Commands: every slot hands its exception to the application's error handler.
    connect(btSignFolder, &QAction::triggered, this, [this] { qv::RunCommand([this] { btSignFolderClick(); }); });
    connect(btOpen, &QAction::triggered, this, [this] { qv::RunCommand([this] { btOpenClick(); }); });
    connect(btScanFolder, &QAction::triggered, this, [this] { qv::RunCommand([this] { btScanFolderClick(); }); });
    connect(btRootCATools, &QAction::triggered, this, [this] { qv::RunCommand([this] { btRootCAToolsClick(); }); });
    connect(cxButton1, &QPushButton::clicked, this, [this] { qv::RunCommand([this] { cxButton1Click(); }); });

    // 990 by 660 at 120 pixels per inch, centred on the desktop.
    resize(Scaled(this, 990), Scaled(this, 660));
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

QWidget *TfrmOrvaneFiles::CreateDetailsPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("dxLayoutControl1"));
    panel->setMinimumWidth(Scaled(this, 200));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(Scaled(this, 6), Scaled(this, 6), Scaled(this, 6), Scaled(this, 6));

    auto captioned = [this](QVBoxLayout *into, const QString &caption, QWidget *control) {
        auto *label = new QLabel(caption);
        label->setBuddy(control);
        into->addWidget(label);
        into->addWidget(control);
        Q_UNUSED(this);
    };

    cxButton1 = new QPushButton(QStringLiteral("Просмотр..."));
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    cxButton1->setMinimumHeight(Scaled(this, 25));
    layout->addWidget(cxButton1);

    edFileName = new QLineEdit;
    edFileName->setObjectName(QStringLiteral("edFileName"));
    captioned(layout, QStringLiteral("Имя файла"), edFileName);
    edNumSert = new QLineEdit;
    edNumSert->setObjectName(QStringLiteral("edNumSert"));
    captioned(layout, QStringLiteral("Номер удостоверения"), edNumSert);

    // The list above and the two memos below share the height through a splitter.
    auto *split = new QSplitter(Qt::Vertical);
    split->setObjectName(QStringLiteral("dxLayoutSplitter"));
    split->setChildrenCollapsible(false);
    auto *top = new QWidget;
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    edSertName = new QTableWidget(0, 2);
    edSertName->setObjectName(QStringLiteral("edSertName"));
    edSertName->setHorizontalHeaderLabels({QStringLiteral("Имя"), QStringLiteral("Значение")});
    edSertName->setColumnWidth(0, Scaled(this, 101));
    edSertName->horizontalHeader()->setStretchLastSection(true);
    edSertName->verticalHeader()->setVisible(false);
    edSertName->verticalHeader()->setDefaultSectionSize(edSertName->fontMetrics().height() + Scaled(this, 6));
    edSertName->verticalHeader()->setSectionsMovable(true);
    edSertName->setSelectionMode(QAbstractItemView::ContiguousSelection);
    edSertName->setMinimumHeight(Scaled(this, 123));
    captioned(topLayout, QStringLiteral("Свойства сертификата"), edSertName);
    split->addWidget(top);

    auto *bottom = new QWidget;
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    edError = new QPlainTextEdit;
    edError->setObjectName(QStringLiteral("edError"));
    edError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edError->setMinimumHeight(Scaled(this, 76));
    captioned(bottomLayout, QStringLiteral("Ошибка проверки"), edError);
    edWarning = new QPlainTextEdit;
    edWarning->setObjectName(QStringLiteral("edWarning"));
    edWarning->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edWarning->setMinimumHeight(Scaled(this, 73));
    captioned(bottomLayout, QStringLiteral("Предупреждение"), edWarning);
    split->addWidget(bottom);
    layout->addWidget(split, 1);
    return panel;
}

// ---------------------------------------------------------------------------------------------
// Records and rows.

TSignInfo *TfrmOrvaneFiles::RecordOf(const QTreeWidgetItem *node) const
{
    if (!node)
        return nullptr;
    const QVariant data = node->data(clFileName, RecordRole);
    return IsSignInfo(data) ? data.value<TSignInfo *>() : nullptr;
}

namespace {

using SubjectParts = TfrmOrvaneFiles::SubjectParts;

SubjectParts SplitSubject(const TCertificateRef &cert)
{
    QStringList parts;
    qv::SplitQuoted(cert->SubjectName(), &parts, QStringLiteral(", "));
    SubjectParts out;
    out.reserve(parts.size());
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        out.emplace_back(eq < 0 ? part : part.left(eq), eq < 0 ? QString() : part.mid(eq + 1));
    }
    return out;
}

QString PartValue(const SubjectParts &parts, const QString &name)
{
    for (const auto &[key, value] : parts) {
        if (qv::TextEquals(key, name))
            return value;
    }
    return QString();
}

QString NumberOf(const SubjectParts &parts)
{
    QString number = PartValue(parts, QStringLiteral("OID.1.2.840.113549.1.9.2"));
    if (number.isEmpty())
        number = PartValue(parts, QStringLiteral("OID.1.2.840.113549.1.9.8"));
    return number;
}

} // namespace

// Files signed by one signer share one certificate: its subject is split once. The certificate
// is held, so the same handle cannot stand for another one later.
const TfrmOrvaneFiles::SubjectParts &TfrmOrvaneFiles::SubjectPartsOf(const TCertificateRef &cert)
{
    const X509 *x509 = cert->handle().x509();
    if (!x509 || !FPartsCert || FPartsCert->handle().x509() != x509) {
        FParts = SplitSubject(cert);
        FPartsCert = x509 ? cert : TCertificateRef();
    }
    return FParts;
}

// A check focuses every row that shows a certificate, and the details panel follows at once.
// The tree itself is told only when the check ends: moving its current row lays out all rows
// each time, which made a long check quadratic.
void TfrmOrvaneFiles::FocusRow(QTreeWidgetItem *row)
{
    QTreeWidgetItem *previous = FPendingFocus ? FPendingFocus : tlFiles->currentItem();
    if (row == previous)
        return;
    if (!Busy()) {
        tlFiles->setCurrentItem(row);
        return;
    }
    FPendingFocus = row;
    // The details panel is seen only when window messages are processed: it is filled then, from
    // the last focused row, and not for every row in between.
    FPendingDetails = row;
}

void TfrmOrvaneFiles::ApplyPendingDetails()
{
    if (QTreeWidgetItem *row = std::exchange(FPendingDetails, nullptr))
        tlFilesFocusedNodeChanged(nullptr, row);
}

void TfrmOrvaneFiles::ApplyPendingFocus()
{
    ApplyPendingDetails();
    if (!FPendingFocus)
        return;
    QTreeWidgetItem *row = std::exchange(FPendingFocus, nullptr);
    // The details already show this row.
    const QSignalBlocker blocker(tlFiles);
    tlFiles->setCurrentItem(row);
}

// Pending window messages are processed between files and records, at most ten times a second:
// the window stays responsive, and a check of many small files does not spend its time
// repainting the tree and the details for every row. Each pump lays out every row of the tree
// again, so a large tree is pumped less often: the pumps stay a small share of the check.
void TfrmOrvaneFiles::PumpMessages()
{
    if (FLastPump.isValid() && FLastPump.elapsed() < FPumpInterval)
        return;
    QElapsedTimer cost;
    cost.start();
    ApplyPendingDetails();
    QCoreApplication::processEvents();
    FPumpInterval = std::clamp<qint64>(cost.elapsed() * 10, 100, 1000);
    FLastPump.start();
}

// End date, then focus, then signer and number from the subject's parts as the details list
// shows them.
void TfrmOrvaneFiles::FillCertificateCells(QTreeWidgetItem *row, const TCertificateRef &cert)
{
    row->setData(clEndSert, Qt::DisplayRole, qv::QDateTimeFromDateTime(cert->ValidToDate()));
    FocusRow(row);
    const SubjectParts &parts = SubjectPartsOf(cert);
    row->setText(clSigner, PartValue(parts, QStringLiteral("CN")));
    const QString number = NumberOf(parts);
    if (!number.isEmpty())
        row->setText(clNumUdost, number);
}

void TfrmOrvaneFiles::AddSignInfoNode(TSignInfo *record, QTreeWidgetItem *parent)
{
    FFiles.emplace_back(record);
    qv::ProcessMessages();

    auto *row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tlFiles);
    row->setData(clFileName, RecordRole, QVariant::fromValue(record));
    row->setText(clFileName, record->FileName());
    row->setText(clResult, CellText(record->ErrorString()));
    row->setText(clWarning, CellText(record->FullErrorString()));
    if (!record->ErrorString().isEmpty() || !record->SingData())
        return;

    // The signer's certificate comes first in the message's collection.
    const int count = record->SingData()->Certificates()->Count();
    if (count >= 1) {
        record->SetCert(record->SingData()->Certificates()->ItemCertificate(1));
        FillCertificateCells(row, record->Cert());
    }
    const int again = record->SingData()->Certificates()->Count();
    if (again >= 2) {
        for (int i = 1; i <= again; ++i) {
            TCertificateRef cert = record->SingData()->Certificates()->ItemCertificate(i);
            auto *childRow = new QTreeWidgetItem(row);
            auto *child = new TSignInfo;
            child->SetSingData(record->SingData());
            child->SetCert(cert);
            FFiles.emplace_back(child);
            childRow->setData(clFileName, RecordRole, QVariant::fromValue(child));
            childRow->setText(clResult, CellText(record->ErrorString()));
            childRow->setText(clWarning, CellText(record->FullErrorString()));
            FillCertificateCells(childRow, cert);
        }
    }
}

namespace {

// The details panel follows every focused row; texts that stay the same are not laid out again.
void SetText(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

void SetText(QPlainTextEdit *memo, const QString &text)
{
    if (memo->toPlainText() != text)
        memo->setPlainText(text);
}

void SetCell(QTableWidget *list, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = list->item(row, column)) {
        if (item->text() != text)
            item->setText(text);
    } else {
        list->setItem(row, column, new QTableWidgetItem(text));
    }
}

} // namespace

void TfrmOrvaneFiles::tlFilesFocusedNodeChanged(QTreeWidgetItem *prevFocused, QTreeWidgetItem *focused)
{
    Q_UNUSED(prevFocused);
    TSignInfo *record = RecordOf(focused);
    if (!record)
        return; // an archive row: the panel keeps the previous row
    SetText(edFileName, record->FileName());
    SetText(edError, record->ErrorString());
    SetText(edWarning, record->FullErrorString());
    TCertificateRef cert;
    if (record->SingData())
        cert = record->Cert();
    if (!cert) {
        edSertName->setRowCount(0);
        edNumSert->clear();
        return;
    }
    const SubjectParts &parts = SubjectPartsOf(cert);
    edSertName->setRowCount(int(parts.size()));
    for (int i = 0; i < parts.size(); ++i) {
        SetCell(edSertName, i, 0, parts[i].first);
        SetCell(edSertName, i, 1, parts[i].second);
    }
    // A row without a number clears the box rather than showing the previous row's number.
    SetText(edNumSert, NumberOf(parts));
}

const TcxStyle *TfrmOrvaneFiles::tlFilesStylesGetContentStyle(const QTreeWidgetItem *node, int column,
                                                                const TcxStyle *style) const
{
    Q_UNUSED(column);
    if (!RecordOf(node))
        return style;
    const QString result = node->text(clResult);
    const QDateTime endDate = node->data(clEndSert, Qt::DisplayRole).toDateTime();
    if (result != OkText || !endDate.isValid() || endDate < QDateTime::currentDateTime())
        style = &cxStyleBad;
    if (result == NoSignatureText)
        style = &cxStyleNoSig;
    return style;
}

void TfrmOrvaneFiles::cxButton1Click()
{
    TSignInfo *record = RecordOf(tlFiles->currentItem());
    if (!record || !record->SingData() || !record->Cert())
        return;
    record->Cert()->Display();
}

// ---------------------------------------------------------------------------------------------
// Checks.

QString ExtractFileExt(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (dot < 0 || dot < slash)
        return QString();
    return path.mid(dot);
}

// A file, not a folder, at the path followed by ".sig".
static bool CompanionExists(const QString &path)
{
    const QFileInfo companion(path + QLatin1String(".sig"));
    return companion.exists() && !companion.isDir();
}

void TfrmOrvaneFiles::CheckFileOrFolder(const QString &path)
{
    BusyScope busy(this);
    if (QFileInfo(path).isDir()) {
        qvTreeScanner->SetInitialDirectory(path);
        qvTreeScanner->ScanTree();
        return;
    }
    const QString ext = ExtractFileExt(path);
    if (ext.contains(QLatin1String("zip"))) {
        CheckZipArchive(path);
        return;
    }
    if (ext.contains(QLatin1String("sig")))
        return;
    if (CompanionExists(path))
        CheckSingleFile(path);
}

void TfrmOrvaneFiles::CheckSingleFile(const QString &path)
{
    HourglassScope hourglass;
    QString error;
    QString warning;
    qv::ProcessMessages();
    auto record = std::make_unique<TSignInfo>();
    record->SetFileName(path);
    TSignedDataRef signedData;
    VerifyDetachedFile(signedData, path, error, warning, ContentReadHook());
    if (FCloseRequested)
        return; // a read cut short has no outcome to show
    record->SetSingData(signedData);
    if (!error.isEmpty())
        record->SetErrorString(error);
    if (!warning.isEmpty())
        record->SetFullErrorString(warning);
    qv::ProcessMessages();
    AddSignInfoNode(record.release(), nullptr);
}

namespace {

// An entry's name is a signature entry when its upper-cased extension holds ".SIG".
bool IsSignatureEntry(const QString &name)
{
    QString ext = ExtractFileExt(name);
    for (QChar &c : ext) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return ext.contains(QLatin1String(".SIG"));
}

} // namespace

std::function<bool()> TfrmOrvaneFiles::ContentReadHook()
{
    auto sincePump = std::make_shared<QElapsedTimer>();
    sincePump->start();
    return [this, sincePump] {
        if (sincePump->elapsed() >= 50) {
            ApplyPendingFocus();
            QCoreApplication::processEvents();
            sincePump->restart();
        }
        return !FCloseRequested;
    };
}

void TfrmOrvaneFiles::CheckZipArchive(const QString &archive)
{
    qv::zip::ZipReader reader;
    reader.loadFromFile(archive);
    QTreeWidgetItem *archiveRow = nullptr;
    auto ensureArchiveRow = [&] {
        if (!archiveRow) {
            archiveRow = new QTreeWidgetItem(tlFiles);
            archiveRow->setText(clFileName, archive);
        }
    };
    const int count = reader.count();
    for (int i = 0; i < count && !FCloseRequested; ++i) {
        if (reader.isFolder(i))
            continue;
        const QString name = reader.fileName(i);
        if (IsSignatureEntry(name))
            continue;
        const int sigIndex = reader.indexOf(name + QLatin1String(".sig"));
        ensureArchiveRow();
        if (sigIndex < 0) {
            auto record = std::make_unique<TSignInfo>();
            record->SetFileName(name);
            record->SetErrorString(NoSignatureText);
            AddSignInfoNode(record.release(), archiveRow);
            continue;
        }
        // The signature (at most 1 MiB) is read first and parsed before the content is touched;
        // the content goes straight from the archive into the hash, so an entry whose signature
        // is unusable is never unpacked and nothing is ever written to disk.
        std::unique_ptr<QIODevice> signature = reader.extractSignature(sigIndex);
        std::unique_ptr<qv::zip::ZipEntryStream> content = reader.openEntry(i);
        content->setReadHook(ContentReadHook());
        QString error;
        QString warning;
        TSignedDataRef signedData;
        VerifyDetachedStreams(signedData, content.get(), signature.get(), error, warning);
        if (FCloseRequested)
            return; // a read cut short has no outcome to show
        // A damaged or oversized entry is the reader's error, not a verification outcome.
        content->check();
        auto record = std::make_unique<TSignInfo>();
        record->SetFileName(name);
        record->SetSingData(signedData);
        if (!error.isEmpty())
            record->SetErrorString(error);
        if (!warning.isEmpty())
            record->SetFullErrorString(warning);
        AddSignInfoNode(record.release(), archiveRow);
        archiveRow->setExpanded(true);
    }
}

void TfrmOrvaneFiles::TreeScannerFileFound(QObject *sender)
{
    Q_UNUSED(sender);
    const QString found = qvTreeScanner->FileFound();
    if (FCloseRequested)
        return;
    if (!FModeSign) {
        CheckFileOrFolder(found);
        return;
    }
    if (ExtractFileExt(found) == QLatin1String(".sig"))
        return;
    HourglassScope hourglass;
    qv::ProcessMessages();
    auto record = std::make_unique<TSignInfo>();
    record->SetFileName(found);
    record->SetErrorString(ToSignText);
    qv::ProcessMessages();
    AddSignInfoNode(record.release(), nullptr);
}

void TfrmOrvaneFiles::TreeScannerUndecodableNameFound()
{
    AddUndecodableNameRow(qvTreeScanner->FileFound(), qvTreeScanner->FileFoundRaw());
}

void TfrmOrvaneFiles::AddUndecodableNameRow(const QString &shown, const QByteArray &raw)
{
    if (FCloseRequested || ExtractFileExt(shown) == QLatin1String(".sig"))
        return;
    // The check lists what it would have checked: archives, and files with a companion.
    if (!FModeSign && !ExtractFileExt(shown).contains(QLatin1String("zip"))) {
        struct stat companion;
        if (ExtractFileExt(shown).contains(QLatin1String("sig")) || ::stat((raw + ".sig").constData(), &companion) != 0
            || S_ISDIR(companion.st_mode))
            return;
    }
    AddUndecodableRow(shown, raw);
}

void TfrmOrvaneFiles::AddUndecodableRow(const QString &shown, const QByteArray &raw)
{
    auto record = std::make_unique<TSignInfo>();
    record->SetFileName(shown);
    record->SetUndecodablePath(raw);
    record->SetErrorString(UndecodableNameText);
    AddSignInfoNode(record.release(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Commands.

void TfrmOrvaneFiles::btOpenClick()
{
    // Emptying the tree now would free the rows and records a running check still works on.
    if (RefuseWhileBusy())
        return;
    FModeSign = false;
    const QStringList picked = qv::CurrentDialogHost().openFileNames(this, QString(), QString(), QString());
    if (picked.isEmpty())
        return;
    FPendingFocus = nullptr;
    FPendingDetails = nullptr;
    tlFiles->clear();
    FFiles.clear();
    BusyScope busy(this);
    for (const QString &file : picked) {
        if (FCloseRequested)
            break;
        if (ExtractFileExt(file).contains(QLatin1String("sig")))
            continue;
        if (CompanionExists(file))
            CheckFileOrFolder(file);
    }
}

void TfrmOrvaneFiles::btScanFolderClick()
{
    // A nested walk would share the scanner with the one that runs.
    if (RefuseWhileBusy())
        return;
    FModeSign = false;
    BusyScope busy(this);
    if (qvBrowseForFolderDlg1->Execute() && !qvBrowseForFolderDlg1->FolderName().isEmpty()) {
        qvTreeScanner->SetInitialDirectory(qvBrowseForFolderDlg1->FolderName());
        qvTreeScanner->SetScanSubFolders(edFullDir->isChecked());
        qvTreeScanner->ScanTree();
    }
    tlFiles->expandAll();
}

void TfrmOrvaneFiles::btRootCAToolsClick()
{
    if (!SertWorkFrm)
        return;
    SertWorkFrm->show();
    SertWorkFrm->raise();
    SertWorkFrm->activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle: first activation, settings, destruction.

QString TfrmOrvaneFiles::SettingsFileName()
{
    return qv::CoreManager->IniPath() + QLatin1String("Orvane.ini");
}

void TfrmOrvaneFiles::LoadSettings()
{
    const QString file = SettingsFileName();
    if (QFileInfo::exists(file)) {
        // An unreadable file starts the window with defaults and is left as it is at exit.
        try {
            qv::SettingManager->Load(file, false);
        } catch (const qv::Exception &) {
            FSettingsUnreadable = true;
        }
    }
    const int stored = qv::VarToIntOrZero(qv::Variant(QStringLiteral("False")));
    edFullDir->setChecked(qv::SettingManager->ReadInteger(QStringLiteral("Main"), QStringLiteral("edFullDir"), stored) != 0);
}

void TfrmOrvaneFiles::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    FCloseRequested = false;
    if (FirstTime)
        QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TfrmOrvaneFiles::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && FirstTime)
        QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TfrmOrvaneFiles::FormActivate()
{
    if (!FirstTime)
        return;
    FirstTime = false;
    qv::ProcessMessages();
    // The saved layout is restored even when the check fails, so that the exit does not store
    // the defaults over it; the failure is reported afterwards.
    std::exception_ptr failure;
    if (!FFirstParam.isEmpty()) {
        setWindowTitle(windowTitle() + QLatin1String(" [") + FFirstParam + QLatin1String("]"));
        try {
            struct stat st;
            if (FFirstParamUndecodable.isEmpty())
                CheckFileOrFolder(FFirstParam);
            // The walk starts from a text path: a folder of such a name is not walked, and its
            // row says why.
            else if (::stat(FFirstParamUndecodable.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                AddUndecodableRow(FFirstParam, FFirstParamUndecodable);
            else
                AddUndecodableNameRow(FFirstParam, FFirstParamUndecodable);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    qv::RunCommand([this] { RestoreLayout(); });
    if (failure)
        qv::ShowException(failure);
    emit FirstActivationDone();
}

void TfrmOrvaneFiles::RestoreLayout()
{
    if (qv::SettingManager->Exists(QStringLiteral("Main"), QStringLiteral("FormPos"))) {
        // Applying it shows the window: one closed during the check would come back and take
        // back the end of the run.
        if (FCloseRequested)
            FKeepSavedPlacement = true;
        else
            qv::SetWindowPlacementText(this, qv::VarToStrOrEmpty(qv::SettingManager->GetValue(QStringLiteral("Main"), QStringLiteral("FormPos"))), true);
    }
    for (int i = 0; i < ColumnCount; ++i) {
        const QString section = QLatin1String("COL_") + QLatin1String(ColumnNames[i]);
        if (qv::SettingManager->Exists(section, QStringLiteral("Width")))
            tlFiles->setColumnWidth(i, qv::SettingManager->GetValue(section, QStringLiteral("Width")).toInt());
    }
}

void TfrmOrvaneFiles::StoreSettings()
{
    if (FSettingsStored)
        return;
    FSettingsStored = true;
    if (!FKeepSavedPlacement)
        qv::SettingManager->SetValue(QStringLiteral("Main"), QStringLiteral("FormPos"), qv::Variant(qv::GetWindowPlacementText(this)));
    for (int i = 0; i < ColumnCount; ++i)
        qv::SettingManager->SetValue(QLatin1String("COL_") + QLatin1String(ColumnNames[i]), QStringLiteral("Width"),
                                 qv::Variant(qint32(tlFiles->columnWidth(i))));
    qv::SettingManager->SetValue(QStringLiteral("Main"), QStringLiteral("edFullDir"),
                             qv::Variant(qint32(edFullDir->isChecked() ? -1 : 0)));
    if (!FSettingsUnreadable)
        qv::SettingManager->Save(SettingsFileName(), false);
}

void TfrmOrvaneFiles::closeEvent(QCloseEvent *event)
{
    // Closing while a command runs stops it at its next file or entry, so the run ends at once;
    // the rows and records stay until the command returns.
    FCloseRequested = true;
    if (Busy())
        qvTreeScanner->Continue = false;
    QMainWindow::closeEvent(event);
}

void TfrmOrvaneFiles::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void TfrmOrvaneFiles::dragMoveEvent(QDragMoveEvent *event)
{
    // FormDragOver: accepted; the window has no drop handler.
    event->acceptProposedAction();
}

void TfrmOrvaneFiles::dropEvent(QDropEvent *event)
{
    event->ignore();
}

TfrmOrvaneFiles::~TfrmOrvaneFiles()
{
    qv::SetProcessMessagesHandler(nullptr);
    FPendingFocus = nullptr;
    FPendingDetails = nullptr;
    qv::RunCommand([this] { StoreSettings(); });
    tlFiles->clear();
    FFiles.clear();
    if (qv::CoreManager == FCoreManager)
        qv::CoreManager = nullptr;
    delete FCoreManager;
    FCoreManager = nullptr;
    if (frmOrvaneFiles == this)
        frmOrvaneFiles = nullptr;
}
