// The main window's folder signing: every file of a picked folder gets a detached signature in
// its ".sig" companion, made with a certificate of "MY" chosen once per run.
#include "orvane/Orvane_FRM.h"

#include "orvane/qvCryptHelper.h"
#include "support/gui/qvFolderBrowse.h"
#include "support/gui/qvIndicat.h"
#include "support/gui/qvMessageDialog.h"
#include "support/qvCommon.h"
#include "support/qvTreescan.h"

#include <QCheckBox>
#include <QList>
#include <QPersistentModelIndex>

const QString SignedText = QStringLiteral("Пописан.");
const QString SignDoneText = QStringLiteral("Подисано!");
const QString SignedCountText = QStringLiteral("Подписано файлов: %1 из %2.");

void TfrmOrvaneFiles::btSignFolderClick()
{
    // Emptying the tree now would free the rows a running check still works on.
    if (RefuseWhileBusy())
        return;
    FModeSign = true;
    BusyScope busy(this);
    if (!qvBrowseForFolderDlg1->Execute() || qvBrowseForFolderDlg1->FolderName().isEmpty())
        return;
    tlFiles->clear();
    qvTreeScanner->SetInitialDirectory(qvBrowseForFolderDlg1->FolderName());
    qvTreeScanner->SetScanSubFolders(edFullDir->isChecked());
    qvTreeScanner->ScanTree();
    tlFiles->expandAll();

    // Window messages are processed between files: each row is reached through a persistent
    // index, so a row removed meanwhile is passed over instead of being written to.
    struct RowToSign {
        QPersistentModelIndex resultCell;
        QString fileName;
    };
    QList<RowToSign> rows;
    const int count = tlFiles->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem *row = tlFiles->topLevelItem(i);
        const TSignInfo *record = RecordOf(row);
        rows << RowToSign{QPersistentModelIndex(tlFiles->indexFromItem(row, clResult)),
                          record && record->UndecodablePath().isEmpty() ? record->FileName() : QString()};
    }
    qvIndicator1->SetMax(count - 1);
    int signedCount = 0;
    for (int i = 0; i < rows.size(); ++i) {
        // The window was closed: no further file is signed behind the user's back.
        if (FCloseRequested)
            return;
        qvIndicator1->SetPosition(i);
        if (!rows[i].resultCell.isValid() || rows[i].fileName.isEmpty())
            continue;
        bool certCannotSign = false;
        const QString outcome = SignFileWithCurrentCert(rows[i].fileName, &certCannotSign);
        if (outcome == SignedText)
            ++signedCount;
        // A certificate that cannot sign fails every file alike: said once, and the run ends.
        const int last = certCannotSign ? int(rows.size()) - 1 : i;
        for (int j = i; j <= last; ++j) {
            if (QTreeWidgetItem *row = rows[j].resultCell.isValid() ? tlFiles->itemFromIndex(rows[j].resultCell) : nullptr)
                row->setText(clResult, outcome);
        }
        if (certCannotSign)
            break;
    }
    // The rows say why a file was not signed; the closing message must not claim they all were.
    const QString done = signedCount == rows.size() ? SignDoneText : SignedCountText.arg(signedCount).arg(rows.size());
    qv::ShowMessageDialog(qv::Variant(done), qv::mtInformation, qv::MsgButtons({qv::mbOK}), qv::mbOK);
}

QString TfrmOrvaneFiles::SignFileWithCurrentCert(const QString &fileName, bool *certCannotSign)
{
    if (FCurSertSerial.isEmpty())
        FCurSertSerial = SelectCertSerialFromStore(QStringLiteral("MY"));
    // Cancelled: this file stays unsigned and the dialog comes again for the next one.
    if (FCurSertSerial.isEmpty())
        return NoCertChosenText;
    QString reason;
    const bool isSigned = SignFileDetached(FCurSertSerial, fileName, &reason, certCannotSign);
    // The next run asks for a certificate again instead of failing with this one.
    if (*certCannotSign)
        FCurSertSerial.clear();
    qv::ProcessMessages();
    return isSigned ? SignedText : reason;
}
