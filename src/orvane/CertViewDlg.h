#pragma once
// The certificate view: a read-only dialog of the certificate's fields, shown through the dialog
// host so that tests can answer it. It serves as the certificate objects' Display.
#include <QDialog>

namespace qv::crypto {
class Certificate;
}
class QTableWidget;

class TCertViewDlg : public QDialog {
    Q_OBJECT
public:
    explicit TCertViewDlg(const qv::crypto::Certificate &cert, QWidget *parent = nullptr);
    QTableWidget *Fields = nullptr;
    // The text of a field row ("Субъект", "Издатель", ...); empty when there is no such row.
    QString FieldText(const QString &name) const;
};

// Shows the dialog modally through the dialog host.
void ShowCertificateDialog(const qv::crypto::Certificate &cert, QWidget *parent = nullptr);
// Makes ShowCertificateDialog the certificate objects' Display.
void InstallCertificateViewHook();
