/*
 * Tests the dialog-host indirection that lets tests answer dialogs in place of a person.
 * ScriptedDialogHost and DialogHostOverride make a host current for their lifetime, and they nest
 * like a stack. ScriptedDialogHost records each dialog it could not answer in unanswered and each
 * message box in messageBoxes. ShowException and RunCommand report errors through whichever host
 * is current. The last test checks that a host overriding only execDialog still receives message
 * boxes, as QMessageBox instances.
 */
#include "support/gui/qvDialogHost.h"

#include "platform/base/qvException.h"

#include <QDialog>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(DialogHost, OverridesNestAndRestore)
{
    // Taken before any override, so the last check proves the real host comes back once both
    // scripted hosts are destroyed.
    qv::DialogHost &realHost = qv::CurrentDialogHost();
    {
        qv::ScriptedDialogHost outer;
        EXPECT_EQ(&qv::CurrentDialogHost(), &outer);
        {
            qv::ScriptedDialogHost inner;
            EXPECT_EQ(&qv::CurrentDialogHost(), &inner);
        }
        EXPECT_EQ(&qv::CurrentDialogHost(), &outer);
    }
    EXPECT_EQ(&qv::CurrentDialogHost(), &realHost);
}

TEST(DialogHost, UnansweredDialogsAreCancelledAndNamed)
{
    qv::ScriptedDialogHost host;
    QDialog dialog;
    dialog.setObjectName("certificateSelection");
    // With no onDialog script the host rejects the dialog and records its objectName, so a test
    // can tell which dialog went unanswered.
    EXPECT_EQ(qv::CurrentDialogHost().execDialog(dialog), QDialog::Rejected);
    EXPECT_EQ(host.unanswered, QStringList{"certificateSelection"});
    // Other dialog kinds are recorded under the method's name, and openFileNames returns an empty
    // list, as a cancelled file dialog would.
    EXPECT_TRUE(qv::CurrentDialogHost().openFileNames(nullptr, "c", "/", "*").isEmpty());
    EXPECT_EQ(host.unanswered.last(), "openFileNames");
}

TEST(ErrorHandler, ShowsTheMessageUnderTheApplicationTitle)
{
    qv::ScriptedDialogHost host;
    qv::ShowException(qv::EConvertError(QStringLiteral("'x' is not a valid integer value")));
    // RunCommand returns false when the callable throws and true when it returns normally; one
    // ShowException and two failing commands give the three boxes counted below.
    EXPECT_FALSE(qv::RunCommand([] { throw std::runtime_error("Ошибка чтения"); }));
    EXPECT_TRUE(qv::RunCommand([] {}));
    EXPECT_FALSE(qv::RunCommand([] { throw 42; }));
    ASSERT_EQ(host.messageBoxes.size(), 3);
    // Caption is the application display name and the icon is Critical.
    EXPECT_EQ(host.messageBoxes[0].caption, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(host.messageBoxes[0].text, "'x' is not a valid integer value");
    EXPECT_EQ(host.messageBoxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(host.messageBoxes[1].text, QStringLiteral("Ошибка чтения"));
    // What is no exception of any kind still gets a text of the program's own.
    EXPECT_EQ(host.messageBoxes[2].text, QStringLiteral("Неизвестная ошибка"));
}

TEST(ErrorHandler, DefaultMessageBoxGoesThroughExecDialog)
{
    // A host that answers only generic dialogs still sees the message box as a QMessageBox.
    struct Host : qv::DialogHost {
        QString seen;
        int execDialog(QDialog &d) override
        {
            auto *box = qobject_cast<QMessageBox *>(&d);
            seen = box ? box->windowTitle() + "|" + box->text() : QString();
            return QDialog::Accepted;
        }
    } host;
    // Makes the local host current until the end of the scope; without it the message box would
    // reach the real host.
    qv::DialogHostOverride use(host);
    // ShowException also takes an exception_ptr; title and text are joined with "|" so one
    // comparison checks both.
    qv::ShowException(std::make_exception_ptr(qv::EReadError("Stream read error")));
    EXPECT_EQ(host.seen, QGuiApplication::applicationDisplayName() + "|Stream read error");
}

} // namespace
