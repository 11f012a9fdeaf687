#pragma once
// The certificate selection dialog: lists the certificates of a store and lets the user pick one.
// It is shown through the dialog host, so tests answer it like a person would.
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

class QTreeWidget;
class QPushButton;

// One line of the list: what the user sees of a certificate.
struct TqvSelectCertItem {
    QString SubjectName;   // the simple name (CN), else the whole subject
    QString Subject;       // the whole subject, shown as a tip
    QString IssuerName;    // likewise
    QString Issuer;
    QDateTime ValidTo;     // local time
    QString SerialNumber;  // most significant byte first, as viewers show it
};

class TqvSelectCertDialog : public QDialog {
    Q_OBJECT
public:
    explicit TqvSelectCertDialog(const QList<TqvSelectCertItem> &items, QWidget *parent = nullptr);

    // Row of the chosen certificate, -1 when none is selected.
    int selectedIndex() const;
    // Selects a row (tests and keyboard use); out-of-range indexes clear the selection.
    void setSelectedIndex(int index);

    QTreeWidget *certList() const { return m_list; }
    QPushButton *okButton() const { return m_ok; }

private:
    void updateOk();

    QTreeWidget *m_list = nullptr;
    QPushButton *m_ok = nullptr;
};

// Shows the dialog through the dialog host; the chosen row, or -1 when cancelled.
int ExecSelectCertDialog(const QList<TqvSelectCertItem> &items, QWidget *parent = nullptr);
