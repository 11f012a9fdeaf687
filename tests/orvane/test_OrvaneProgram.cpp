// The whole program as main() runs it: modules, both windows and the message loop.
#include "orvane/OrvaneProgram.h"

#include "orvane/Orvane_FRM.h"
#include "rootca/SertWork_FRM.h"
#include "support/gui/qvDialogHost.h"

#include "orvane/CertViewDlg.h"
#include "support/pki/TestPki.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(OrvaneProgram, ClosingTheMainWindowEndsTheRunWhileTheRootWindowIsOpen)
{
    qv::ScriptedDialogHost host;
    bool rootShown = false;
    bool endedByTimeout = false;
    QTimer closeMain;
    closeMain.setSingleShot(true);
    QObject::connect(&closeMain, &QTimer::timeout, [&] {
        ASSERT_NE(frmOrvaneFiles, nullptr);
        frmOrvaneFiles->btRootCATools->trigger();
        rootShown = SertWorkFrm && SertWorkFrm->isVisible();
        frmOrvaneFiles->close();
    });
    // A run that the closed main window did not end is ended here.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        endedByTimeout = true;
        QApplication::quit();
    });
    closeMain.start(0);
    timeout.start(3000);

    StopModules(); // the run starts and stops them itself
    RunOrvane(*qApp, QString());
    StartModules();

    EXPECT_TRUE(rootShown);
    EXPECT_FALSE(endedByTimeout);
    // The start-up made Qt's own texts Russian.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    EXPECT_EQ(frmOrvaneFiles, nullptr);
    EXPECT_EQ(SertWorkFrm, nullptr);
    EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
}

// Texts of every label and button of a dialog that hold a Latin word (two letters or more).
QStringList EnglishTexts(const QWidget &dialog)
{
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        texts << button->text();
    QStringList english;
    for (const QString &text : texts)
        if (text.contains(latinWord))
            english << text;
    return english;
}

TEST(OrvaneProgram, QtDialogsSpeakRussianAndTahomaIsThere)
{
    ASSERT_TRUE(LoadQtRussianTranslations());
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog, true);
    files.setFileMode(QFileDialog::ExistingFiles);
    EXPECT_TRUE(EnglishTexts(files).isEmpty()) << EnglishTexts(files).join(" | ").toStdString();
    QFileDialog folders;
    folders.setOption(QFileDialog::DontUseNativeDialog, true);
    folders.setFileMode(QFileDialog::Directory);
    EXPECT_TRUE(EnglishTexts(folders).isEmpty()) << EnglishTexts(folders).join(" | ").toStdString();
    TCertViewDlg view(testpki::pki().gost2001.cert);
    EXPECT_TRUE(EnglishTexts(view).isEmpty()) << EnglishTexts(view).join(" | ").toStdString();
    // The field names too, the usual extensions included.
    ASSERT_GT(view.Fields->rowCount(), 8);
    for (int row = 0; row < view.Fields->rowCount(); ++row) {
        const QString field = view.Fields->item(row, 0)->text();
        EXPECT_FALSE(field.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << field.toStdString();
    }

    if (!QFileInfo::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        GTEST_SKIP() << "fonts-wine is not installed";
    EXPECT_EQ(RegisterTahomaFonts(), 2);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Tahoma")));
    QFont bold(QStringLiteral("Tahoma"));
    bold.setBold(true);
    EXPECT_EQ(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
}

} // namespace
