#pragma once
// The program's modal message dialog: built at run time in dialog units of the message font,
// with the kind's icon, the word-wrapped message, a centred row of buttons with Russian
// captions and an optional check box. Ctrl+C copies the whole dialog as plain text.
//
// ShowMessageDialog shows the form through qv::CurrentDialogHost().execDialog(); the form's
// objectName is "MessageForm", its buttons are named "Yes", "No", "OK", "Cancel", "Abort",
// "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help", "Close", so a script can click one
// (or send Escape/Enter) and return form.result().
#include "platform/base/qvVariant.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class QLabel;
class QPushButton;

namespace qv {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose,
};

// A set of buttons: button n is bit n; bits 12 to 15 are ignored.
using TMsgDlgButtons = std::uint16_t;
constexpr TMsgDlgButtons MsgButtons(std::initializer_list<TMsgDlgBtn> buttons)
{
    TMsgDlgButtons set = 0;
    for (TMsgDlgBtn b : buttons)
        set = TMsgDlgButtons(set | (1u << b));
    return set;
}

// Modal results of the buttons; the window's close command gives mrCancel.
enum : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11,
};

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    // The form without content, in MessageFont.
    explicit TMessageForm(QWidget *owner = nullptr);

    // "---" divider, caption, divider, message, divider, button captions each followed by three
    // blanks ("&" removed), divider; lines end in CR LF.
    QString GetDialogText() const;
    // Puts the text on the clipboard as Unicode text; raises qv::Exception
    // "Cannot open clipboard: %s" when there is no clipboard to write to.
    static void CopyToClipboard(const QString &text);

    QLabel *MessageLabel() const { return Message; }
    QPushButton *CancelButton() const { return FCancelButton; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

public slots:
    // The window's close command (and anything else that rejects the dialog) returns mrCancel.
    void reject() override;

private:
    void OnHelpClick();
    void OnFormKeyDown(QKeyEvent *event);

    QLabel *Message = nullptr;
    QPushButton *FCancelButton = nullptr;
    friend std::unique_ptr<TMessageForm> BuildMessageDialog(const QString &, TMsgDlgType, TMsgDlgButtons,
                                                            TMsgDlgBtn, const QString &);
};

// The dialog, built and not shown; the caller owns it.
std::unique_ptr<TMessageForm> BuildMessageDialog(const QString &message, TMsgDlgType kind,
                                                 TMsgDlgButtons buttons, TMsgDlgBtn defaultButton,
                                                 const QString &checkBoxCaption = QString());

// ApplicationCaption, filled with the program's file name when it is empty.
QString GetAppCaption();

// Shows the message (VariantToDisplayText of it) under the application's caption with the
// default cursor; returns the result of the button that closed the dialog, mrCancel when the
// window was closed.
int ShowMessageDialog(const Variant &message, TMsgDlgType kind, TMsgDlgButtons buttons,
                      TMsgDlgBtn defaultButton);

// Where the help button's request for a help context goes (the program has no help file:
// by default nothing happens).
void SetHelpContextHandler(std::function<void(int context)> handler);

// The cached caption width of a button plus 8, 0 while not yet measured.
int MessageButtonWidth(TMsgDlgBtn button);

} // namespace qv
