#pragma once
// The one door through which every modal dialog that a person answers is shown.
//
// Window code never calls QDialog::exec(), QMessageBox::exec() or the static QFileDialog
// helpers itself. It asks the current host instead:
//
//     qv::CurrentDialogHost().execDialog(dialog)            any QDialog built by the caller
//                                                            (message dialog, folder picker,
//                                                            certificate selection and view ...)
//     qv::CurrentDialogHost().messageBox(caption, text)     plain message box, OK only
//     qv::CurrentDialogHost().openFileNames(...)            file picker
//
// The default host shows the real dialog modally. Tests install their own host for a scope with
// qv::DialogHostOverride (or use qv::ScriptedDialogHost below) and answer without a modal loop:
// an execDialog answer may inspect and change the dialog (select a folder, tick a box, find a
// button by object name) before returning the result code that exec() would have returned.
// Dialogs set an objectName so that scripts can tell them apart:
//     "MessageForm" (ShowMessageDialog), "qvBrowseForFolderDlg" (folder picker).
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <utility>

class QDialog;
class QWidget;

namespace qv {

class DialogHost {
public:
    virtual ~DialogHost() = default;

    // Shows the dialog modally and returns what QDialog::exec() returns (its result code:
    // QDialog::Accepted/Rejected or the value given to done()).
    virtual int execDialog(QDialog &dialog);

    // Plain message box under `caption` with the given buttons; returns the button pressed
    // (QMessageBox::StandardButton). The default builds a QMessageBox and passes it to execDialog.
    virtual int messageBox(const QString &caption, const QString &text,
                           QMessageBox::Icon icon = QMessageBox::NoIcon,
                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    // File picker for existing files; an empty list means cancelled.
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &folder,
                                      const QString &filter);
};

// The host in use: the installed override, or the default host that shows real dialogs.
DialogHost &CurrentDialogHost();

// Installs a host for its own lifetime and restores the previous one afterwards (nestable).
class DialogHostOverride {
public:
    explicit DialogHostOverride(DialogHost &host);
    ~DialogHostOverride();
    DialogHostOverride(const DialogHostOverride &) = delete;
    DialogHostOverride &operator=(const DialogHostOverride &) = delete;

private:
    DialogHost *m_previous;
};

// A host for tests: each kind of dialog is answered by a callback; a dialog that nothing
// answers is recorded in `unanswered` (its objectName, or "messageBox"/"openFileNames") and
// cancelled, so a forgotten answer fails a test instead of waiting for a person.
class ScriptedDialogHost : public DialogHost {
public:
    struct MessageBoxCall {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    std::function<int(QDialog &)> onDialog;
    std::function<int(const MessageBoxCall &)> onMessageBox;    // default: QMessageBox::Ok
    std::function<QStringList(const QString &caption, const QString &folder, const QString &filter)>
        onOpenFileNames;

    QList<MessageBoxCall> messageBoxes;   // every plain message box shown, in order
    QStringList unanswered;

    int execDialog(QDialog &dialog) override;
    int messageBox(const QString &caption, const QString &text, QMessageBox::Icon icon,
                   QMessageBox::StandardButtons buttons) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter) override;

private:
    DialogHostOverride m_override{*this};   // a scripted host is current while it lives
};

// The application's title: the caption of plain message boxes and of the error handler.
QString ApplicationTitle();

// The application's error handler: shows the message of the exception in a plain message box
// (error icon, OK) under the application's title. Unknown exceptions show a generic text.
void ShowException(const std::exception &e) noexcept;
void ShowException(std::exception_ptr e) noexcept;

// Runs a command from a slot: no exception crosses the event loop, every one ends in
// ShowException. Returns false when the command raised.
template <class F>
bool RunCommand(F &&command) noexcept
{
    try {
        std::forward<F>(command)();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

} // namespace qv
