/*
 * Tests the message dialog. BuildMessageDialog creates a TMessageForm with one button per set bit,
 * a default and a cancel button, an icon and a layout. ShowMessageDialog shows that form through
 * the current dialog host and returns its modal result. Answer wraps ShowMessageDialog in a
 * ScriptedDialogHost that really shows the form and waits until it is active. It then lets the
 * test send keys or clicks and returns -1 if the form is still visible. Other tests cover the
 * Ctrl+C clipboard text, the caption from ApplicationCaption, the screen cursor while the form is
 * shown, and sizes in dialog units taken from GetMessageFont.
 */
#include "support/gui/qvMessageDialog.h"

#include "support/gui/qvCommonGui.h"
#include "support/gui/qvDialogHost.h"
#include "support/qvCommon.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace qv;

QStringList ButtonNames(const TMessageForm &form)
{
    QStringList names;
    // children() keeps creation order, so the names come back in the order the buttons were built.
    for (const QObject *child : form.children())
        if (const auto *b = qobject_cast<const QPushButton *>(child))
            names << b->objectName();
    return names;
}

QPushButton *DefaultButton(const TMessageForm &form)
{
    // Returns the button marked as default, or nullptr when there is none.
    for (QPushButton *b : form.findChildren<QPushButton *>())
        if (b->isDefault())
            return b;
    return nullptr;
}

// Shows the dialog through a scripted host that acts on the shown form and returns its result.
int Answer(const Variant &message, TMsgDlgType kind, TMsgDlgButtons buttons, TMsgDlgBtn def,
           const std::function<void(TMessageForm &)> &act)
{
    ScriptedDialogHost host;
    host.onDialog = [&](QDialog &d) {
        auto &form = dynamic_cast<TMessageForm &>(d);
        // Reset to -1 so that only what the form sets during act reaches the return value.
        form.setResult(-1);
        form.show();
        form.activateWindow();
        // QTest keys go to the active window, so act must wait until the form is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        act(form);
        // A form still visible did not close itself; -1 stands for "still open" in the expected
        // tables.
        return form.isVisible() ? -1 : form.result();
    };
    return ShowMessageDialog(message, kind, buttons, def);
}

TEST(MessageDialog, DefaultAndCancelButtonRules)
{
    // The requested default is used only if that button is present; otherwise these cases expect
    // OK, Yes or Retry, and no default for Abort+Ignore or no buttons. Cancel is Cancel, else No,
    // else a lone OK; Close is no cancel button here.
    const struct {
        TMsgDlgButtons buttons;
        TMsgDlgBtn requested;
        const char *defaultName;   // "" : none
        const char *cancelName;
    } cases[] = {
        {MsgButtons({mbOK}), mbOK, "OK", "OK"},
        {MsgButtons({mbYes, mbNo}), mbCancel, "Yes", "No"},
        {MsgButtons({mbYes, mbNo, mbCancel}), mbNo, "No", "Cancel"},
        {MsgButtons({mbOK, mbCancel}), mbHelp, "OK", "Cancel"},
        {MsgButtons({mbAbort, mbRetry, mbIgnore}), mbOK, "Retry", ""},
        {MsgButtons({mbAbort, mbIgnore}), mbOK, "", ""},
        {MsgButtons({mbYes, mbYesToAll, mbClose}), mbClose, "Close", ""},
        {MsgButtons({mbNo, mbOK}), mbAll, "OK", "No"},
        {0, mbOK, "", ""},
    };
    for (const auto &c : cases) {
        auto form = BuildMessageDialog("m", mtConfirmation, c.buttons, c.requested);
        QPushButton *def = DefaultButton(*form);
        EXPECT_EQ(def ? def->objectName() : QString(), QString(c.defaultName)) << c.buttons;
        QPushButton *cancel = form->CancelButton();
        EXPECT_EQ(cancel ? cancel->objectName() : QString(), QString(c.cancelName)) << c.buttons;
    }
}

TEST(MessageDialog, ButtonsAppearInOrderWithCaptionsAndBitsAboveElevenIgnored)
{
    // 0xffff sets all sixteen bits, yet only the twelve buttons appear, in enum order, each
    // starting right of the previous one.
    auto form = BuildMessageDialog("m", mtWarning, 0xffff, mbOK);
    EXPECT_EQ(ButtonNames(*form), QStringList({"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore",
                                               "All", "NoToAll", "YesToAll", "Help", "Close"}));
    QStringList captions;
    int lastRight = 0;
    for (const QObject *child : form->children())
        if (const auto *b = qobject_cast<const QPushButton *>(child)) {
            captions << b->text();
            EXPECT_GT(b->x(), lastRight);
            lastRight = b->geometry().right();
        }
    EXPECT_EQ(captions.join("|"), QStringLiteral("Да|Нет|OK|Отмена|Прервать|Повторить|Игнорировать|Все|"
                                                 "Нет для всех|Да для всех|Справка|Закрыть"));
}

TEST(MessageDialog, ResultsOfEscapeEnterAndTheCloseCommand)
{
    using Act = std::function<void(TMessageForm &)>;
    const Act escape = [](TMessageForm &f) { QTest::keyClick(&f, Qt::Key_Escape); };
    // Return goes to the focused widget when there is one, as a person's key press would.
    const Act enter = [](TMessageForm &f) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &f, Qt::Key_Return); };
    const Act close = [](TMessageForm &f) { f.close(); };
    // Escape presses the cancel button, so without one the form stays open; Enter presses the
    // default; closing the window gives mrCancel even with no Cancel button.
    const struct {
        TMsgDlgButtons buttons;
        TMsgDlgBtn def;
        const Act *act;
        int result;   // -1: still open
    } cases[] = {
        {MsgButtons({mbOK}), mbOK, &escape, mrOk},
        {MsgButtons({mbOK}), mbOK, &enter, mrOk},
        {MsgButtons({mbYes, mbNo}), mbHelp, &escape, mrNo},
        {MsgButtons({mbYes, mbNo}), mbHelp, &enter, mrYes},
        {MsgButtons({mbYes, mbNo, mbCancel}), mbNo, &enter, mrNo},
        {MsgButtons({mbYes, mbNo, mbCancel}), mbNo, &escape, mrCancel},
        {MsgButtons({mbAbort, mbRetry, mbIgnore}), mbIgnore, &escape, -1},
        {MsgButtons({mbAbort, mbRetry, mbIgnore}), mbIgnore, &enter, mrIgnore},
        {MsgButtons({mbYes, mbNo}), mbYes, &close, mrCancel},
        {0, mbOK, &escape, -1},
        {0, mbOK, &close, mrCancel},
        {MsgButtons({mbClose}), mbClose, &enter, mrClose},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Answer("m", mtInformation, c.buttons, c.def, *c.act), c.result)
            << "buttons " << c.buttons << " default " << c.def;
}

TEST(MessageDialog, EveryButtonClosesWithItsResultExceptHelp)
{
    const int results[] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore,
                           mrAll, mrNoToAll, mrYesToAll, -1, mrClose};
    const char *names[] = {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore",
                           "All", "NoToAll", "YesToAll", "Help", "Close"};
    QList<int> contexts;
    // Help does not close the form; it calls this handler with context 0, so one entry arrives
    // over the twelve runs and the handler is cleared afterwards.
    SetHelpContextHandler([&](int context) { contexts << context; });
    for (int b = 0; b < 12; ++b) {
        // 0x0fff sets the low twelve bits, one per button.
        const int result = Answer("m", mtWarning, 0x0fff, mbOK, [&](TMessageForm &f) {
            QTest::mouseClick(f.findChild<QPushButton *>(names[b]), Qt::LeftButton);
        });
        EXPECT_EQ(result, results[b]) << names[b];
    }
    EXPECT_EQ(contexts, QList<int>{0});
    SetHelpContextHandler(nullptr);
}

TEST(MessageDialog, CtrlCCopiesTheSigningMessage)
{
    // Gives the title line of the copied text; cleared at the end so later tests start with an
    // empty caption.
    ApplicationCaption = QStringLiteral("Orvane");
    QApplication::clipboard()->clear();
    const int result = Answer(QStringLiteral("Подисано!"), mtInformation, MsgButtons({mbOK}), mbOK,
                              [](TMessageForm &f) {
                                  // Only plain Ctrl+C copies: Ctrl+Shift+C and Alt+C leave the
                                  // cleared clipboard empty.
                                  QTest::keyClick(&f, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
                                  QTest::keyClick(&f, Qt::Key_C, Qt::AltModifier);
                                  EXPECT_EQ(QApplication::clipboard()->text(), "");
                                  // The focused OK button passes the key on to the form.
                                  ASSERT_EQ(f.focusWidget(), f.findChild<QPushButton *>("OK"));
                                  QTest::keyClick(f.focusWidget(), Qt::Key_C, Qt::ControlModifier);
                                  EXPECT_TRUE(f.isVisible());   // copying does not close
                                  QTest::keyClick(&f, Qt::Key_Escape);
                              });
    EXPECT_EQ(result, mrOk);
    // The copied text is sections between lines of 27 dashes with CRLF endings: the title, the
    // message, and the button captions, each followed by three spaces.
    const QString divider = QString(27, '-') + "\r\n";
    EXPECT_EQ(QApplication::clipboard()->text(),
              divider + "Orvane\r\n" + divider + QStringLiteral("Подисано!\r\n") + divider + "OK   \r\n" + divider);
    ApplicationCaption.clear();
}

TEST(MessageDialog, DialogTextListsButtonsWithoutAmpersandsAndNotTheCheckBox)
{
    auto form = BuildMessageDialog("a\tb", mtCustom, MsgButtons({mbYes, mbNo}), mbYes, "Больше не спрашивать");
    form->setWindowTitle("T");
    // The ampersand is dropped from the copied caption, and the check box text is left out.
    form->findChild<QPushButton *>("No")->setText("&Нет");
    ASSERT_NE(form->findChild<QCheckBox *>("CheckBox"), nullptr);
    EXPECT_FALSE(form->findChild<QCheckBox *>("CheckBox")->isChecked());
    const QString divider = QString(27, '-') + "\r\n";
    EXPECT_EQ(form->GetDialogText(),
              divider + "T\r\n" + divider + "a\tb\r\n" + divider + QStringLiteral("Да   Нет   \r\n") + divider);
}

TEST(MessageDialog, CaptionIsTheApplicationsAndFilledWithTheProgramName)
{
    // With ApplicationCaption empty, ShowMessageDialog fills it with the program name and uses
    // that as the title; a value already set is used as it stands.
    ApplicationCaption.clear();
    QString seen;
    ScriptedDialogHost host;
    host.onDialog = [&](QDialog &d) {
        seen = d.windowTitle();
        // The host answers without showing the form, and ShowMessageDialog returns that answer
        // unchanged.
        return int(mrOk);
    };
    EXPECT_EQ(ShowMessageDialog(Variant(42), mtError, MsgButtons({mbOK}), mbOK), mrOk);
    EXPECT_EQ(seen, "test_support_gui");
    EXPECT_EQ(ApplicationCaption, "test_support_gui");
    ApplicationCaption = "Orvane";
    ShowMessageDialog(Variant(), mtError, MsgButtons({mbOK}), mbOK);
    EXPECT_EQ(seen, "Orvane");
    ApplicationCaption.clear();
}

TEST(MessageDialog, MessageIsTheVariantsDisplayText)
{
    QStringList texts;
    ScriptedDialogHost host;
    host.onDialog = [&](QDialog &d) {
        texts << dynamic_cast<TMessageForm &>(d).MessageLabel()->text();
        return int(mrOk);
    };
    ShowMessageDialog(Variant(42), mtInformation, MsgButtons({mbOK}), mbOK);
    ShowMessageDialog(Variant(), mtInformation, MsgButtons({mbOK}), mbOK);
    ShowMessageDialog(Variant::null(), mtInformation, MsgButtons({mbOK}), mbOK);
    // A number shows its digits; an empty Variant shows "Empty" and a null one "Null".
    EXPECT_EQ(texts, QStringList({"42", "Empty", "Null"}));
}

TEST(MessageDialog, CursorIsDefaultWhileShownAndRestoredAfterAnError)
{
    // Paired with qvCommonGuiDone at the end, with the cursor set back to default before it.
    qvCommonGuiInit();
    SetScreenCursor(crHourGlass);
    ScriptedDialogHost host;
    TCursor during = crHourGlass;
    host.onDialog = [&](QDialog &) -> int {
        during = GetScreenCursor();
        throw std::runtime_error("boom");
    };
    // The host throws after reading the cursor: the dialog shows the default cursor, lets the
    // exception pass, restores the hour glass and leaves the cursor stack empty.
    EXPECT_THROW(ShowMessageDialog("m", mtInformation, MsgButtons({mbOK}), mbOK), std::runtime_error);
    EXPECT_EQ(during, crDefault);
    EXPECT_EQ(GetScreenCursor(), crHourGlass);
    EXPECT_TRUE(CursorStack().isEmpty());
    SetScreenCursor(crDefault);
    qvCommonGuiDone();
}

TEST(MessageDialog, LayoutInDialogUnits)
{
    // DejaVu Sans 9 pt: the average character is 7 x 14 pixels. Margins and sizes in dialog units
    // (x/4, y/8 of it), halves rounded up: 16 -> 28, 8 -> 14, 10 -> 18 and 18, 50 -> 88, 14 -> 25.
    struct KeepFont {
        // Restores the shared message font on every exit, including an ASSERT that returns early.
        QFont saved = GetMessageFont();
        ~KeepFont() { GetMessageFont() = saved; }
    } keep;
    GetMessageFont() = QFont(QStringLiteral("DejaVu Sans"), 9);
    // Every expected pixel size comes from 7 x 14, so the test stops if the font measures
    // differently.
    ASSERT_EQ(MeasureAverageCharSize(GetMessageFont()), QSize(7, 14));
    const int y = 14;
    const int hMargin = 28, vMargin = 14, hSpacing = 18, vSpacing = 18, minButton = 88, buttonH = 25;

    // Icon kind, short message: the text block is 32 high; one centred OK button.
    auto form = BuildMessageDialog("Hi", mtInformation, MsgButtons({mbOK}), mbOK);
    auto *image = form->findChild<QLabel *>("Image");
    ASSERT_NE(image, nullptr);
    // The icon is 32 x 32 at the margins; the label follows after the spacing, at 28 + 32 + 18 =
    // 78.
    EXPECT_EQ(image->geometry(), QRect(hMargin, vMargin, 32, 32));
    EXPECT_EQ(form->MessageLabel()->x(), hMargin + 32 + hSpacing);
    EXPECT_EQ(form->MessageLabel()->y(), vMargin);
    auto *ok = form->findChild<QPushButton *>("OK");
    EXPECT_EQ(ok->width(), std::max(minButton, MessageButtonWidth(mbOK)));
    EXPECT_EQ(ok->height(), buttonH);
    // Buttons sit below the taller of icon and label: with a label under 32 pixels, y = 32 + 14 +
    // 18 = 64.
    EXPECT_EQ(ok->y(), std::max(32, form->MessageLabel()->height()) + vMargin + vSpacing);
    EXPECT_EQ(ok->x(), (form->width() - ok->width()) / 2);
    // With the same short label, the height is 32 + 25 + 18 + 2 × 14 = 103.
    EXPECT_EQ(form->height(), std::max(32, form->MessageLabel()->height()) + buttonH + vSpacing + 2 * vMargin);

    // Custom kind: no icon, the label at the margin.
    auto custom = BuildMessageDialog("Hi", mtCustom, MsgButtons({mbOK}), mbOK);
    EXPECT_EQ(custom->findChild<QLabel *>("Image"), nullptr);
    EXPECT_EQ(custom->MessageLabel()->x(), hMargin);
    // Without an icon kind the title is the application display name, while a warning gets its own
    // title.
    EXPECT_EQ(custom->windowTitle(), QApplication::applicationDisplayName());

    // A long message wraps at half the screen width.
    const QString longText = QString("слово ").repeated(400);
    auto wrapped = BuildMessageDialog(longText, mtWarning, MsgButtons({mbOK}), mbOK);
    const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
    EXPECT_LE(wrapped->MessageLabel()->width(), half);
    // More than three 14-pixel lines shows the text wrapped.
    EXPECT_GT(wrapped->MessageLabel()->height(), 3 * y);
    EXPECT_EQ(wrapped->windowTitle(), QStringLiteral("Предупреждение"));

    // The longest caption widens every button; the cache keeps the widths.
    auto wide = BuildMessageDialog("m", mtConfirmation, MsgButtons({mbYes, mbIgnore}), mbYes);
    const int ignoreWidth = MessageButtonWidth(mbIgnore);
    EXPECT_GT(ignoreWidth, 8);
    // Every button takes the widest caption's width, but at least 88.
    EXPECT_EQ(wide->findChild<QPushButton *>("Yes")->width(), std::max(minButton, ignoreWidth));
}

} // namespace
