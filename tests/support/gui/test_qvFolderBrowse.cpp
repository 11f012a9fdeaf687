/*
 * Tests TqvBrowseForFolderDlg, a folder picker that shows a QFileDialog through the current dialog
 * host. Each fixture test builds the picker with a widget as owner and installs a
 * ScriptedDialogHost. Its onDialog then acts on the shown dialog through child object names such
 * as fileNameEdit, listView and statusText. Tests check the result of Execute and the FolderName,
 * DisplayName, flags and root that it leaves behind. Folders are created under a QTemporaryDir, so
 * paths are real and are removed after each test.
 */
#include "support/gui/qvFolderBrowse.h"

#include "support/gui/qvDialogHost.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using namespace qv;

struct FolderPickerFixture : ::testing::Test {
    QTemporaryDir tmp;
    QWidget form;
    // Declared after form, so the owner exists when the picker is constructed; members are built
    // in declaration order.
    TqvBrowseForFolderDlg picker{&form};
    qv::ScriptedDialogHost host;

    QString Make(const QString &name)
    {
        // mkpath also creates intermediate folders, so a nested name works in one call; the
        // cleaned path compares equal to what the picker stores.
        EXPECT_TRUE(QDir(tmp.path()).mkpath(name));
        return QDir::cleanPath(tmp.path() + "/" + name);
    }

    // Answers the picker like a person typing `typed` into its name box and pressing OK.
    static int Type(QDialog &d, const QString &typed)
    {
        // These lookups depend on the widget-based QFileDialog; the first test checks that the
        // picker sets DontUseNativeDialog.
        auto *edit = d.findChild<QLineEdit *>("fileNameEdit");
        EXPECT_NE(edit, nullptr);
        // A person's new typing replaces what the list had selected for the previous name.
        if (auto *list = d.findChild<QAbstractItemView *>("listView"))
            list->clearSelection();
        if (edit)
            edit->setText(typed);
        // accept() may leave the dialog open when the picker refuses the typed name, so the caller
        // gets the result as it stands afterwards and compares it with Accepted.
        d.accept();
        return d.result();
    }
};

TEST_F(FolderPickerFixture, DefaultsAndConfirmingThePreselectedFolder)
{
    // Defaults: "/" as folder, a Russian status text and caption, no flags, the standard root, and
    // an empty display name until a folder is chosen.
    EXPECT_EQ(picker.FolderName(), "/");
    EXPECT_EQ(picker.StatusText(), QStringLiteral("Пожалуйста, выберите папку"));
    EXPECT_EQ(picker.Caption(), QStringLiteral("Выберите папку"));
    EXPECT_EQ(picker.Flags(), TBrowseFlags());
    EXPECT_EQ(picker.Root(), bl_STANDART);
    EXPECT_EQ(picker.DisplayName(), "");

    host.onDialog = [](QDialog &d) {
        auto *fd = qobject_cast<QFileDialog *>(&d);
        EXPECT_NE(fd, nullptr);
        EXPECT_EQ(d.objectName(), "qvBrowseForFolderDlg");
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Выберите папку"));
        EXPECT_EQ(fd->directory().absolutePath(), "/");
        EXPECT_TRUE(fd->testOption(QFileDialog::DontUseNativeDialog));
        d.accept();
        return d.result();
    };
    // Accepting without typing confirms the preselected folder; DisplayName is its last component,
    // here "/" itself.
    EXPECT_TRUE(picker.Execute());
    EXPECT_EQ(picker.FolderName(), "/");
    EXPECT_EQ(picker.DisplayName(), "/");
}

TEST_F(FolderPickerFixture, ChoiceIsReturnedAndPreselectedNextTime)
{
    const QString start = Make("start");
    const QString chosen = Make("start/Папка с пробелом");
    picker.SetFolderName(start);
    host.onDialog = [&](QDialog &d) {
        // The dialog opens in the folder given to SetFolderName.
        EXPECT_EQ(qobject_cast<QFileDialog *>(&d)->directory().absolutePath(), start);
        return Type(d, QStringLiteral("Папка с пробелом"));
    };
    ASSERT_TRUE(picker.Execute());
    EXPECT_EQ(picker.FolderName(), chosen);
    // DisplayName is only the chosen folder's own name, not the full path.
    EXPECT_EQ(picker.DisplayName(), QStringLiteral("Папка с пробелом"));

    host.onDialog = [&](QDialog &d) {
        EXPECT_EQ(qobject_cast<QFileDialog *>(&d)->directory().absolutePath(), chosen);
        // Cancelling keeps FolderName and DisplayName from the last accepted Execute, and that
        // folder is also where this second dialog opened.
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(picker.Execute());
    EXPECT_EQ(picker.FolderName(), chosen);
    EXPECT_EQ(picker.DisplayName(), QStringLiteral("Папка с пробелом"));
}

TEST_F(FolderPickerFixture, TypedNameThatDoesNotExistKeepsTheDialogOpen)
{
    const QString real = Make("real");
    picker.SetFolderName(tmp.path());
    int attempts = 0;
    host.onDialog = [&](QDialog &d) {
        // Counts onDialog calls; staying at 1 shows that refused names kept the same dialog open
        // rather than Execute showing a new one.
        ++attempts;
        EXPECT_NE(Type(d, "missing"), int(QDialog::Accepted));
        // The file is created after the dialog opened, so the check on the typed name must happen
        // when OK is pressed.
        QFile file(tmp.path() + "/plain.txt");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_NE(Type(d, "plain.txt"), int(QDialog::Accepted));   // a file is no folder
        return Type(d, "real");
    };
    ASSERT_TRUE(picker.Execute());
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(picker.FolderName(), real);
}

TEST_F(FolderPickerFixture, AcceptedWithoutAFolderPathIsACancel)
{
    const QString before = Make("before");
    picker.SetFolderName(before);
    host.onDialog = [](QDialog &d) {
        // The computer itself, above "/", has no file-system path.
        auto *fd = qobject_cast<QFileDialog *>(&d);
        // A file URL without a path has an empty local path; Execute treats accepting there as a
        // cancel, keeps FolderName and leaves DisplayName empty.
        fd->setDirectoryUrl(QUrl(QStringLiteral("file:")));
        d.accept();
        return d.result();
    };
    EXPECT_FALSE(picker.Execute());
    EXPECT_EQ(picker.FolderName(), before);
    EXPECT_EQ(picker.DisplayName(), "");
}

TEST_F(FolderPickerFixture, FlagsKeepTheirBitsAndStatusTextShowsWithItsFlag)
{
    picker.SetFlags(bf_EditBox);
    host.onDialog = [](QDialog &d) {
        auto *status = d.findChild<QLabel *>("statusText");
        // Without bf_statustext the status label exists but is hidden.
        EXPECT_TRUE(status && status->isHidden());
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(picker.Execute());
    EXPECT_EQ(picker.Flags(), TBrowseFlags(bf_EditBox));
    // Flags returns exactly the set passed in, while FlagWord carries 0x0020 beside the set bits
    // in both cases checked here.
    EXPECT_EQ(picker.FlagWord(), 0x0010u | 0x0020u);

    picker.SetFlags(bf_statustext | bf_BrowseForComputer);
    EXPECT_EQ(picker.FlagWord(), 0x1004u | 0x0020u);
    picker.SetStatusText(QStringLiteral("Выберите папку для подписи"));
    host.onDialog = [](QDialog &d) {
        auto *status = d.findChild<QLabel *>("statusText");
        EXPECT_TRUE(status && !status->isHidden());
        EXPECT_EQ(status ? status->text() : QString(), QStringLiteral("Выберите папку для подписи"));
        // Without the edit-box flag there is nowhere to type a name.
        auto *edit = d.findChild<QLineEdit *>("fileNameEdit");
        EXPECT_TRUE(edit && edit->isHidden());
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(picker.Execute());
}

TEST_F(FolderPickerFixture, RootIsKeptAndGivenToTheDialog)
{
    // The path overload of SetRoot stores RootFolder and leaves Root at bl_CUSTOM; with FolderName
    // empty, the dialog opens at that root.
    picker.SetRoot(bl_CUSTOM);
    picker.SetRoot(tmp.path());
    picker.SetFolderName(QString());
    host.onDialog = [&](QDialog &d) {
        auto *fd = qobject_cast<QFileDialog *>(&d);
        EXPECT_EQ(fd->directory().absolutePath(), QDir(tmp.path()).absolutePath());
        return int(QDialog::Rejected);
    };
    picker.Execute();
    EXPECT_EQ(picker.Root(), bl_CUSTOM);
    EXPECT_EQ(picker.RootFolder(), tmp.path());
    // Back to the standard root: the dialog keeps what it had.
    picker.SetRoot(bl_STANDART);
    // Switching back to bl_STANDART leaves RootFolder unchanged.
    picker.Execute();
    EXPECT_EQ(picker.RootFolder(), tmp.path());
    // LocationFolder maps a location to a path: drives give "/", and printers give an empty
    // string.
    EXPECT_EQ(TqvBrowseForFolderDlg::LocationFolder(bl_DRIVES), "/");
    EXPECT_EQ(TqvBrowseForFolderDlg::LocationFolder(bl_PRINTERS), "");
}

TEST_F(FolderPickerFixture, LongPathIsReturnedWhole)
{
    QString relative;
    // Adds ten-character Cyrillic segments until the path is within ten characters of 259, then
    // pads with 'x'. If tmp.path() has 20 characters, the loop stops with 230 characters in
    // relative, and 259 - 20 - 1 - 230 = 8 x's make exactly 259.
    while (tmp.path().size() + 1 + relative.size() < 259 - 10)
        relative += QStringLiteral("абвгдежзи/");
    relative += QString(259 - tmp.path().size() - 1 - relative.size(), QLatin1Char('x'));
    const QString longPath = Make(relative);
    ASSERT_EQ(longPath.size(), 259);
    // Starts in the parent folder and types the last component, so the picker must rebuild all 259
    // characters.
    picker.SetFolderName(QFileInfo(longPath).path());
    host.onDialog = [&](QDialog &d) { return Type(d, QFileInfo(longPath).fileName()); };
    ASSERT_TRUE(picker.Execute());
    EXPECT_EQ(picker.FolderName(), longPath);
}

TEST(FolderPicker, OwnerThatIsNoWidgetIsRefusedBeforeAnyDialog)
{
    QObject notAForm;
    // The owner is a plain QObject; Execute throws EInvalidCast before asking the host, so no
    // dialog is shown.
    TqvBrowseForFolderDlg picker(&notAForm);
    qv::ScriptedDialogHost host;
    bool shown = false;
    host.onDialog = [&](QDialog &) {
        shown = true;
        return int(QDialog::Rejected);
    };
    EXPECT_THROW(picker.Execute(), qv::EInvalidCast);
    EXPECT_FALSE(shown);
}

} // namespace
