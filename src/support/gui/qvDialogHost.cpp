/*
 * Runs modal dialogs and message boxes through a replaceable host. CurrentDialogHost returns the
 * host of the innermost DialogHostOverride, or else a function-static default that shows real
 * dialogs. ScriptedDialogHost answers through optional callbacks and records each message box it
 * is asked for, along with the names of dialogs no callback answered. ShowException reports errors
 * through the current host and swallows anything the report itself throws.
 */
#include "support/gui/qvDialogHost.h"

#include "platform/base/qvException.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>

namespace qv {

namespace {

DialogHost &DefaultHost()
{
    static DialogHost host;
    return host;
}

// Null selects the default host. Overrides nest because each one saves the pointer it replaced.
DialogHost *g_current = nullptr;

QWidget *ActiveWindowOrNull()
{
    // Without a widget application there is no active window, and dialogs get no parent.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) ? QApplication::activeWindow()
                                                                       : nullptr;
}

} // namespace

int DialogHost::execDialog(QDialog &dialog)
{
    // messageBox and openFileNames both run their dialog through this call.
    return dialog.exec();
}

int DialogHost::messageBox(const QString &caption, const QString &text, QMessageBox::Icon icon,
                           QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, caption, text, buttons, ActiveWindowOrNull());
    box.setObjectName(QStringLiteral("messageBox"));
    const int code = execDialog(box);
    // A clicked button returns its standard value, such as QMessageBox::Yes. Otherwise, for
    // example when the box is closed with Escape, exec's code is returned.
    if (box.clickedButton())
        return box.standardButton(box.clickedButton());
    return code;
}

QStringList DialogHost::openFileNames(QWidget *parent, const QString &caption, const QString &folder,
                                      const QString &filter)
{
    QFileDialog dialog(parent ? parent : ActiveWindowOrNull(), caption, folder, filter);
    dialog.setObjectName(QStringLiteral("openFileNames"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any result other than Accepted returns an empty list, whatever was selected.
    if (execDialog(dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

DialogHost &CurrentDialogHost()
{
    return g_current ? *g_current : DefaultHost();
}

// The destructor restores the saved pointer, so overrides must end in reverse order of creation.
DialogHostOverride::DialogHostOverride(DialogHost &host) : m_previous(g_current)
{
    g_current = &host;
}

DialogHostOverride::~DialogHostOverride()
{
    g_current = m_previous;
}

int ScriptedDialogHost::execDialog(QDialog &dialog)
{
    if (onDialog)
        return onDialog(dialog);
    // With no callback, the dialog's object name (for example "messageBox") is recorded and the
    // dialog counts as rejected.
    unanswered << dialog.objectName();
    return QDialog::Rejected;
}

int ScriptedDialogHost::messageBox(const QString &caption, const QString &text, QMessageBox::Icon icon,
                                   QMessageBox::StandardButtons buttons)
{
    const MessageBoxCall call{caption, text, icon, buttons};
    messageBoxes << call;
    // The call is recorded before it is answered. Without a callback the answer is Ok.
    return onMessageBox ? onMessageBox(call) : int(QMessageBox::Ok);
}

QStringList ScriptedDialogHost::openFileNames(QWidget *, const QString &caption, const QString &folder,
                                              const QString &filter)
{
    if (onOpenFileNames)
        return onOpenFileNames(caption, folder, filter);
    // The fixed name is recorded because no dialog object exists here to take it from.
    unanswered << QStringLiteral("openFileNames");
    return {};
}

QString ApplicationTitle()
{
    return QGuiApplication::applicationDisplayName();
}

void ShowException(const std::exception &e) noexcept
{
    try {
        const auto *own = dynamic_cast<const Exception *>(&e);
        // The library's own exceptions supply their message; any other exception's what() is read
        // as UTF-8.
        const QString text = own ? own->message() : QString::fromUtf8(e.what());
        CurrentDialogHost().messageBox(ApplicationTitle(), text, QMessageBox::Critical, QMessageBox::Ok);
    } catch (...) {
        // The error handler itself must never throw into the event loop.
    }
}

void ShowException(std::exception_ptr e) noexcept
{
    if (!e)
        return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        ShowException(ex);
    } catch (...) {
        // An exception not derived from std::exception gets a fixed message, and a failure while
        // showing it is dropped.
        try {
            CurrentDialogHost().messageBox(ApplicationTitle(), QStringLiteral("Неизвестная ошибка"),
                                           QMessageBox::Critical, QMessageBox::Ok);
        } catch (...) {
        }
    }
}

} // namespace qv
