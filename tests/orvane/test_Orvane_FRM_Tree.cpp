// The result tree's cell editors and row indicator, and the main window's restored placement.
#include "orvane/Orvane_FRM.h"

#include "orvane/OrvaneProgram.h"
#include "support/gui/qvDialogHost.h"
#include "support/pki/TestPki.h"
#include "support/qvSetting.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using qv::crypto::StoreLocation;

namespace {

class ResultTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        StopModules();
        StartModules();
        iniFile = TfrmOrvaneFiles::SettingsFileName();
        QFile::remove(iniFile);
        stores.installRoot(StoreLocation::CurrentUser);
        form = std::make_unique<TfrmOrvaneFiles>();
        form->FirstTime = false;
    }
    void TearDown() override
    {
        form.reset();
        EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
    }
    QString Signed(const QString &name)
    {
        const QString path = dir.filePath(name);
        testpki::WriteFile(path, "signed content\n");
        testpki::SignFile(testpki::pki().gost2001, path, {});
        return path;
    }
    // Opens the editor of a cell and returns it.
    QWidget *OpenEditor(QTreeWidgetItem *row, int column)
    {
        const QModelIndex index = form->tlFiles->indexFromItem(row, column);
        form->tlFiles->setCurrentIndex(index);
        form->tlFiles->edit(index);
        QApplication::processEvents();
        return form->tlFiles->indexWidget(index);
    }
    void CloseEditor(QWidget *editor, QTreeWidgetItem *row, int column)
    {
        QTest::keyClick(editor->focusProxy() ? editor->focusProxy() : editor, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(form->tlFiles->indexWidget(form->tlFiles->indexFromItem(row, column)), nullptr);
    }

    QString iniFile;
    QTemporaryDir dir;
    testpki::TempStores stores;
    qv::ScriptedDialogHost host;
    std::unique_ptr<TfrmOrvaneFiles> form;
};

// Every cell opens its column's editor holding the cell's value, so it can be read and copied;
// what is typed there changes neither the cell, nor the record, nor the settings file.
TEST_F(ResultTree, CellEditorsShowTheValueAndChangeNothing)
{
    const QString file = Signed(QStringLiteral("a.txt"));
    form->CheckFileOrFolder(file);
    form->show();
    QApplication::processEvents();
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    QTreeWidgetItem *row = form->tlFiles->topLevelItem(0);
    const TSignInfo *record = form->RecordOf(row);
    ASSERT_NE(record, nullptr);

    // File name: text with one ellipsis button, to which nothing is attached.
    QWidget *editor = OpenEditor(row, TfrmOrvaneFiles::clFileName);
    ASSERT_NE(editor, nullptr);
    auto *name = editor->findChild<QLineEdit *>(QStringLiteral("Text"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), file);
    const QList<QToolButton *> buttons = editor->findChildren<QToolButton *>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("..."));
    buttons[0]->click();
    name->setText(QStringLiteral("typed over"));
    CloseEditor(editor, row, TfrmOrvaneFiles::clFileName);

    // End date: a date editor on the cell's date and time.
    const QDateTime end = row->data(TfrmOrvaneFiles::clEndSert, Qt::DisplayRole).toDateTime();
    ASSERT_TRUE(end.isValid());
    editor = OpenEditor(row, TfrmOrvaneFiles::clEndSert);
    auto *date = qobject_cast<QDateTimeEdit *>(editor);
    ASSERT_NE(date, nullptr);
    EXPECT_TRUE(date->calendarPopup());
    EXPECT_EQ(date->dateTime(), end);
    date->setDateTime(end.addYears(-50));
    CloseEditor(editor, row, TfrmOrvaneFiles::clEndSert);

    // Signer: shown in the cell, the whole text in a drop-down memo.
    const QString signer = row->text(TfrmOrvaneFiles::clSigner);
    ASSERT_FALSE(signer.isEmpty());
    editor = OpenEditor(row, TfrmOrvaneFiles::clSigner);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLineEdit *>(QStringLiteral("Text"))->text(), signer);
    auto *dropDown = editor->findChild<QToolButton *>(QStringLiteral("DropDown"));
    ASSERT_NE(dropDown, nullptr);
    dropDown->click();
    auto *popup = editor->findChild<QFrame *>(QStringLiteral("Popup"));
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    auto *memo = popup->findChild<QPlainTextEdit *>(QStringLiteral("Memo"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->toPlainText(), signer);
    memo->setPlainText(QStringLiteral("someone else"));
    popup->hide();
    editor->findChild<QLineEdit *>(QStringLiteral("Text"))->setText(QStringLiteral("someone else"));
    CloseEditor(editor, row, TfrmOrvaneFiles::clSigner);

    // The rest: plain text.
    for (const int column : {int(TfrmOrvaneFiles::clResult), int(TfrmOrvaneFiles::clWarning),
                             int(TfrmOrvaneFiles::clNumUdost)}) {
        const QString before = row->text(column);
        editor = OpenEditor(row, column);
        auto *text = qobject_cast<QLineEdit *>(editor);
        ASSERT_NE(text, nullptr) << column;
        EXPECT_EQ(text->text(), before) << column;
        text->setText(QStringLiteral("typed over"));
        CloseEditor(editor, row, column);
        EXPECT_EQ(row->text(column), before) << column;
    }

    EXPECT_EQ(row->text(TfrmOrvaneFiles::clFileName), file);
    EXPECT_EQ(row->data(TfrmOrvaneFiles::clEndSert, Qt::DisplayRole).toDateTime(), end);
    EXPECT_EQ(row->text(TfrmOrvaneFiles::clSigner), signer);
    EXPECT_EQ(record->FileName(), file);
    EXPECT_TRUE(record->ErrorString().isEmpty());
    form.reset();
    EXPECT_FALSE(testpki::ReadFile(iniFile).contains("typed over"));
}

// Darkest lightness across the indicator at a height of the tree's rows.
int DarkestAt(const QImage &image, int y)
{
    int darkest = 255;
    for (int x = 0; x < image.width(); ++x)
        darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
    return darkest;
}

TEST_F(ResultTree, RowIndicatorMarksTheFocusedRow)
{
    const QString first = Signed(QStringLiteral("a.txt"));
    const QString second = Signed(QStringLiteral("b.txt"));
    form->CheckFileOrFolder(first);
    form->CheckFileOrFolder(second);
    form->show();
    QApplication::processEvents();
    QWidget *indicator = form->tlFiles->Indicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_GT(indicator->width(), 0);
    // The rows and their header start right of the indicator.
    EXPECT_GE(form->tlFiles->viewport()->geometry().left(), indicator->geometry().right());
    EXPECT_GE(form->tlFiles->header()->geometry().left(), indicator->geometry().right());

    const int headerHeight = form->tlFiles->header()->height();
    auto markY = [&](int i) {
        return headerHeight + form->tlFiles->visualItemRect(form->tlFiles->topLevelItem(i)).center().y();
    };
    // The check focused the last row that shows a certificate.
    ASSERT_EQ(form->tlFiles->currentItem(), form->tlFiles->topLevelItem(1));
    QImage image = indicator->grab().toImage();
    EXPECT_LT(DarkestAt(image, markY(1)), 100);
    EXPECT_GT(DarkestAt(image, markY(0)), 100);

    form->tlFiles->setCurrentItem(form->tlFiles->topLevelItem(0));
    QApplication::processEvents();
    image = indicator->grab().toImage();
    EXPECT_LT(DarkestAt(image, markY(0)), 100);
    EXPECT_GT(DarkestAt(image, markY(1)), 100);
}

// Closing the program destroys the tree; its model goes with the tree's children and announces
// its last reset then, when the tree is no longer a TcxTreeList: nothing of the tree may still be
// connected to the model by that time.
TEST_F(ResultTree, DestroyedTreeIsNoLongerReachedFromItsModel)
{
    form->CheckFileOrFolder(Signed(QStringLiteral("a.txt")));
    form->show();
    QApplication::processEvents();
    QWidget *treeWidget = form->tlFiles;
    QPointer<QWidget> indicator = form->tlFiles->Indicator();
    QAbstractItemModel *model = form->tlFiles->model();
    int resetsDuringDestruction = 0;
    bool stillConnected = false;
    QObject watcher; // outlives the window
    QObject::connect(model, &QAbstractItemModel::modelReset, &watcher, [&] {
        // The window empties the tree first, while it is whole.
        if (dynamic_cast<TcxTreeList *>(treeWidget))
            return;
        ++resetsDuringDestruction;
        stillConnected = stillConnected || (indicator && QObject::disconnect(model, nullptr, indicator, nullptr));
    });
    form.reset();
    ASSERT_GT(resetsDuringDestruction, 0);
    EXPECT_FALSE(stillConnected);
}

// A damaged placement in the settings file neither overflows nor makes a window larger than the
// screen: it is fitted to the available area and the window stays at least partly on it.
TEST_F(ResultTree, DamagedSavedPlacementIsFittedToTheScreen)
{
    for (const char *pos : {"-2147483647,0,2147483647,10,1", "0,0,40000,40000,1"}) {
        form.reset();
        testpki::WriteFile(iniFile, QByteArray("[Main]\r\nFormPos=") + pos + "\r\n");
        StopModules();
        StartModules();
        form = std::make_unique<TfrmOrvaneFiles>();
        form->FormActivate();
        QApplication::processEvents();
        const QRect area = form->screen()->availableGeometry();
        const QRect placed = form->geometry();
        EXPECT_LE(placed.width(), area.width()) << pos;
        EXPECT_LE(placed.height(), area.height()) << pos;
        EXPECT_TRUE(placed.intersects(area)) << pos;
        form->hide();
    }
}

} // namespace
