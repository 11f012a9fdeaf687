/*
 * Builds the certificate picker: one row per item, in the order given, with columns for the
 * subject, issuer, end date and serial, and the full names as tool tips. The result is a row index
 * that the caller maps back to its own list, so no sorting is turned on and the rows keep the
 * order of the items. OK is enabled only while a row is selected. The first row starts selected.
 * ExecSelectCertDialog runs the dialog through the dialog host and turns anything but acceptance
 * into -1.
 */
#include "orvane/SelectCertDlg.h"

#include "support/gui/qvDialogHost.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TqvSelectCertDialog::TqvSelectCertDialog(const QList<TqvSelectCertItem> &items, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SelectCertDlg"));
    setWindowTitle(QStringLiteral("Выбор сертификата"));

    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(QStringLiteral("Выберите сертификат, который вы хотите использовать."), this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("certList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({QStringLiteral("Кому выдан"), QStringLiteral("Кем выдан"),
                             QStringLiteral("Действителен по"), QStringLiteral("Серийный номер")});
    const QLocale locale = QLocale::system();
    for (const TqvSelectCertItem &item : items) {
        auto *row = new QTreeWidgetItem(m_list);
        row->setText(0, item.SubjectName);
        row->setToolTip(0, item.Subject);
        row->setText(1, item.IssuerName);
        row->setToolTip(1, item.Issuer);
        // An invalid ValidTo leaves the cell empty; otherwise only the date is shown, in the
        // system locale's short format.
        row->setText(2, item.ValidTo.isValid() ? locale.toString(item.ValidTo.date(), QLocale::ShortFormat)
                                               : QString());
        row->setText(3, item.SerialNumber);
    }
    // Sized after the rows are filled, so each column fits its widest text, not just its header.
    for (int c = 0; c < m_list->columnCount(); ++c)
        m_list->resizeColumnToContents(c);
    layout->addWidget(m_list);

    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("OK"));
    QPushButton *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel"));
    layout->addWidget(buttons);

    // Pressing OK or Enter with no row selected does nothing, so an accepted dialog always has a
    // valid selectedIndex.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (selectedIndex() >= 0)
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TqvSelectCertDialog::updateOk);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });

    // Preselecting row 0 lets OK work at once; an empty list selects nothing, and updateOk then
    // disables OK.
    setSelectedIndex(items.isEmpty() ? -1 : 0);
    updateOk();
    resize(640, 300);
}

int TqvSelectCertDialog::selectedIndex() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    // The position among the top-level rows equals the position in the items list, because rows
    // are added flat and in order.
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

void TqvSelectCertDialog::setSelectedIndex(int index)
{
    m_list->clearSelection();
    // topLevelItem gives null for -1 or any index past the end, so the selection just stays
    // cleared.
    if (QTreeWidgetItem *row = m_list->topLevelItem(index)) {
        row->setSelected(true);
        m_list->setCurrentItem(row);
    }
}

void TqvSelectCertDialog::updateOk()
{
    m_ok->setEnabled(selectedIndex() >= 0);
}

int ExecSelectCertDialog(const QList<TqvSelectCertItem> &items, QWidget *parent)
{
    TqvSelectCertDialog dialog(items, parent);
    // A cancel, a closed window or any other result is reported as -1.
    if (qv::CurrentDialogHost().execDialog(dialog) != QDialog::Accepted)
        return -1;
    return dialog.selectedIndex();
}
