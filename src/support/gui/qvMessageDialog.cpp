/*
 * Builds and shows the application's message dialog. BuildMessageDialog places an optional icon,
 * the wrapped message, a centred row of buttons and an optional check box at fixed pixel positions
 * scaled from the font's average character size, and wires each button to close the form with its
 * result code. ShowMessageDialog turns a Variant into text, builds the form, keeps a default
 * cursor while it is open and runs it through the current dialog host. The form maps Escape to its
 * cancel button and Ctrl+C to copying a text rendering of itself. Button widths and the help
 * handler are process-wide state.
 */
#include "support/gui/qvMessageDialog.h"

#include "platform/base/qvException.h"
#include "support/gui/qvCommonGui.h"
#include "support/gui/qvDialogHost.h"
#include "support/qvCommon.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace qv {

namespace {

// name becomes the button's objectName for scripts, and result is the code passed to done().
struct ButtonInfo {
    const char *name;
    const char *caption;   // UTF-8
    int result;
};

// The order is the button index. Bit n of a button set selects entry n, and buttons are placed
// left to right in this order.
const std::array<ButtonInfo, 12> kButtons = {{
    {"Yes", "Да", mrYes},
    {"No", "Нет", mrNo},
    {"OK", "OK", mrOk},
    {"Cancel", "Отмена", mrCancel},
    {"Abort", "Прервать", mrAbort},
    {"Retry", "Повторить", mrRetry},
    {"Ignore", "Игнорировать", mrIgnore},
    {"All", "Все", mrAll},
    {"NoToAll", "Нет для всех", mrNoToAll},
    {"YesToAll", "Да для всех", mrYesToAll},
    {"Help", "Справка", mrNone},
    {"Close", "Закрыть", mrClose},
}};

// Both tables are indexed by the dialog kind; mtCustom uses neither, since it has no icon.
const char *const kKindCaptions[] = {"Предупреждение", "Ошибка", "Информация", "Подтверждение"};
const QStyle::StandardPixmap kKindIcons[] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                             QStyle::SP_MessageBoxInformation,
                                             QStyle::SP_MessageBoxQuestion};
constexpr int kIconSize = 32;

// Zero means not yet measured. Each width is measured with the font of the first form that shows
// that button and is then kept.
std::array<int, 12> g_buttonWidths{};   // caption width + 8, measured once per process
std::function<void(int)> g_helpHandler;

// Multiply, then divide, rounded to the nearest integer (halves away from zero).
int MulDiv(int number, int numerator, int denominator)
{
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

bool InSet(TMsgDlgButtons set, TMsgDlgBtn button)
{
    // The button's index is its bit number in the set.
    return set & (1u << button);
}

QString ButtonCaption(int button)
{
    return QString::fromUtf8(kButtons[button].caption);
}

// A popup such as a menu is not used as owner; otherwise the owner is the active window's
// top-level window.
QWidget *MainWindowOrNull()
{
    QWidget *active = QApplication::activeWindow();
    return active && !(active->windowFlags() & Qt::Popup) ? active->window() : nullptr;
}

} // namespace

TMessageForm::TMessageForm(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("MessageForm"));
    setFont(GetMessageFont());
}

// Closing the window returns mrCancel instead of QDialog::Rejected.
void TMessageForm::reject()
{
    done(mrCancel);
}

void TMessageForm::keyPressEvent(QKeyEvent *event)
{
    // The copy shortcut is checked first; an event it accepted goes no further.
    OnFormKeyDown(event);
    if (event->isAccepted())
        return;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape presses the cancel button only; without one it does nothing.
        if (FCancelButton)
            FCancelButton->click();
        return;
    }
    // Other keys, such as Enter on the default button, get QDialog's usual handling.
    QDialog::keyPressEvent(event);
}

void TMessageForm::OnFormKeyDown(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && event->key() == Qt::Key_C) {
        event->accept();
        // The beep happens before the copy, even when the copy then fails.
        QApplication::beep();
        // A key handler is an event handler: its failure goes to the application's error handler.
        RunCommand([this] { CopyToClipboard(GetDialogText()); });
        return;
    }
    // Ignoring the event tells keyPressEvent to go on handling the key.
    event->ignore();
}

void TMessageForm::OnHelpClick()
{
    if (g_helpHandler)
        g_helpHandler(0);   // the dialog never sets a help context
}

// Children come in creation order, so the buttons appear in table order, and mnemonic ampersands
// are removed. Example: a divider line, the title, a divider, the message, a divider, then "OK
// Cancel   " and a final divider, each line ending in CR LF.
QString TMessageForm::GetDialogText() const
{
    const QString divider = QString(27, QLatin1Char('-')) + QStringLiteral("\r\n");
    QString buttons;
    for (const QObject *child : children())
        if (const auto *button = qobject_cast<const QPushButton *>(child))
            buttons += button->text() + QStringLiteral("   ");
    buttons.remove(QLatin1Char('&'));
    return divider + windowTitle() + QStringLiteral("\r\n") + divider + (Message ? Message->text() : QString()) +
           QStringLiteral("\r\n") + divider + buttons + QStringLiteral("\r\n") + divider;
}

void TMessageForm::CopyToClipboard(const QString &text)
{
    // Only a QGuiApplication has a clipboard. Under a plain core application this throws, and
    // RunCommand in the key handler shows the error.
    QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                ? QGuiApplication::clipboard()
                                : nullptr;
    if (!clipboard)
        throw Exception(QStringLiteral("Cannot open clipboard: %s"));
    clipboard->setText(text, QClipboard::Clipboard);
}

std::unique_ptr<TMessageForm> BuildMessageDialog(const QString &message, TMsgDlgType kind,
                                                 TMsgDlgButtons buttons, TMsgDlgBtn defaultButton,
                                                 const QString &checkBoxCaption)
{
    // Keeps only the twelve button bits, so popcount below counts buttons only.
    buttons &= 0x0fff;
    QWidget *mainWindow = MainWindowOrNull();
    auto form = std::make_unique<TMessageForm>(mainWindow);
    form->setLayoutDirection(QApplication::layoutDirection());
    form->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const bool rightToLeft = form->layoutDirection() == Qt::RightToLeft;
    const QFontMetrics metrics(form->font());

    const QSize units = MeasureAverageCharSize(form->font());
    const int x = units.width(), y = units.height();
    // The margins are in quarter-character widths and eighth-character heights. Example: with x=7
    // and y=16, horzMargin is 28, vertMargin 16, horzSpacing 18, vertSpacing 20, the minimum
    // buttonWidth 88, buttonHeight 28 and buttonSpacing 7.
    const int horzMargin = MulDiv(16, x, 4);
    const int vertMargin = MulDiv(8, y, 8);
    const int horzSpacing = MulDiv(10, x, 4);
    const int vertSpacing = MulDiv(10, y, 8);
    int buttonWidth = MulDiv(50, x, 4);
    for (int b = 0; b < int(kButtons.size()); ++b) {
        if (!InSet(buttons, TMsgDlgBtn(b)))
            continue;
        // Every button gets the widest width in the set, so one long caption widens the whole row.
        if (g_buttonWidths[b] == 0)
            g_buttonWidths[b] = metrics.horizontalAdvance(ButtonCaption(b)) + 8;
        buttonWidth = std::max(buttonWidth, g_buttonWidths[b]);
    }
    const int buttonHeight = MulDiv(14, y, 8);
    const int buttonSpacing = MulDiv(4, x, 4);

    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(1024, 768);
    // The message wraps at half the screen width; the width returned is that of the actual text,
    // which may be narrower.
    const QRect textRect = metrics.boundingRect(QRect(0, 0, screenSize.width() / 2, 0),
                                                Qt::TextWordWrap | Qt::TextExpandTabs, message);
    const int textWidth = textRect.width();
    const int textHeight = std::max(textRect.height(), metrics.height());   // one line at least

    const bool hasIcon = kind != mtCustom;
    int textBlockWidth = textWidth, textBlockHeight = textHeight;
    if (hasIcon) {
        textBlockWidth = textWidth + kIconSize + horzSpacing;
        textBlockHeight = std::max(textHeight, kIconSize);
    }
    const int count = std::popcount(unsigned(buttons));
    // Example: two buttons 88 wide with spacing 7 make a row 183 wide; with no buttons the width
    // is 0.
    const int rowWidth = count ? count * buttonWidth + (count - 1) * buttonSpacing : 0;
    const int checkRow = checkBoxCaption.isEmpty() ? 0 : MulDiv(8, y, 8) + vertSpacing;
    // Example: text 200 wide plus icon 32 plus spacing 18 is 250, which is more than 183, so the
    // client width is 250 + 2×28 = 306.
    const int clientWidth = std::max(textBlockWidth, rowWidth) + 2 * horzMargin;
    const int clientHeight = textBlockHeight + checkRow + buttonHeight + vertSpacing + 2 * vertMargin;
    form->setFixedSize(clientWidth, clientHeight);
    if (!mainWindow)   // over a main window, the dialog centres itself on it when shown
        form->move(screenSize.width() / 2 - clientWidth / 2, screenSize.height() / 2 - clientHeight / 2);

    form->setWindowTitle(hasIcon ? QString::fromUtf8(kKindCaptions[kind]) : ApplicationTitle());

    if (hasIcon) {
        auto *image = new QLabel(form.get());
        image->setObjectName(QStringLiteral("Image"));
        image->setPixmap(form->style()->standardIcon(kKindIcons[kind], nullptr, form.get()).pixmap(kIconSize, kIconSize));
        image->setGeometry(horzMargin, vertMargin, kIconSize, kIconSize);
    }

    form->Message = new QLabel(form.get());
    QLabel *label = form->Message;
    label->setObjectName(QStringLiteral("Message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMargin(0);
    label->setIndent(0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(message);
    int labelLeft = horzMargin + (hasIcon ? kIconSize + horzSpacing : 0);
    // In right-to-left layout only the label's x position is mirrored.
    if (rightToLeft)
        labelLeft = clientWidth - labelLeft - textWidth;
    label->setGeometry(labelLeft, vertMargin, textWidth, textHeight);

    // If the requested default is not in the set, it falls back to OK, then Yes, then Retry; if
    // the chosen one is also absent, no button is default.
    TMsgDlgBtn defaultBtn = defaultButton;
    if (!InSet(buttons, defaultBtn))
        defaultBtn = InSet(buttons, mbOK) ? mbOK : InSet(buttons, mbYes) ? mbYes : mbRetry;
    // Escape uses Cancel, then No, then OK; if none is present, FCancelButton stays unset and
    // Escape does nothing.
    int cancelBtn = InSet(buttons, mbCancel) ? mbCancel : InSet(buttons, mbNo) ? mbNo : mbOK;

    // Example: (306 − 183) / 2 puts the first button at x 61.
    int left = (clientWidth - rowWidth) / 2;
    const int buttonTop = textBlockHeight + vertMargin + vertSpacing;
    TMessageForm *dialog = form.get();
    for (int b = 0; b < int(kButtons.size()); ++b) {
        if (!InSet(buttons, TMsgDlgBtn(b)))
            continue;
        auto *button = new QPushButton(ButtonCaption(b), dialog);
        button->setObjectName(QString::fromLatin1(kButtons[b].name));
        const int result = kButtons[b].result;
        // Help calls the handler and leaves the dialog open, so its table result is never used.
        if (b == mbHelp)
            QObject::connect(button, &QPushButton::clicked, dialog, [dialog] { dialog->OnHelpClick(); });
        else
            QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
        if (b == defaultBtn) {
            button->setDefault(true);
            button->setFocus(Qt::OtherFocusReason);
        }
        if (b == cancelBtn)
            form->FCancelButton = button;
        button->setGeometry(left, buttonTop, buttonWidth, buttonHeight);
        left += buttonWidth + buttonSpacing;
    }

    if (!checkBoxCaption.isEmpty()) {
        auto *check = new QCheckBox(checkBoxCaption, dialog);
        check->setObjectName(QStringLiteral("CheckBox"));
        // The check box sits below the button row and spans the width between the margins.
        check->setGeometry(horzMargin, buttonTop + buttonHeight + vertSpacing, clientWidth - 2 * horzMargin,
                           MulDiv(8, y, 8));
        check->setChecked(false);
    }
    return form;
}

// The name is worked out only while ApplicationCaption is empty; without an application object the
// path of the running executable is read from /proc.
QString GetAppCaption()
{
    if (ApplicationCaption.isEmpty()) {
        const QString program = QCoreApplication::instance()
                                    ? QCoreApplication::applicationFilePath()
                                    : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        ApplicationCaption = QFileInfo(program).fileName();
    }
    return ApplicationCaption;
}

int ShowMessageDialog(const Variant &message, TMsgDlgType kind, TMsgDlgButtons buttons,
                      TMsgDlgBtn defaultButton)
{
    std::unique_ptr<TMessageForm> form =
        BuildMessageDialog(VariantToDisplayText(message), kind, buttons, defaultButton, QString());
    // The cursor is pushed after the form is built. Restore destroys the form and then pops the
    // cursor, including when execDialog throws.
    PushCursor(crDefault);
    struct Restore {
        std::unique_ptr<TMessageForm> &form;
        ~Restore()
        {
            form.reset();
            PopCursor();
        }
    } restore{form};
    // The application caption replaces the kind's caption set by BuildMessageDialog, so this title
    // is what a host or script sees.
    form->setWindowTitle(GetAppCaption());
    return CurrentDialogHost().execDialog(*form);
}

void SetHelpContextHandler(std::function<void(int)> handler)
{
    g_helpHandler = std::move(handler);
}

int MessageButtonWidth(TMsgDlgBtn button)
{
    // at() throws std::out_of_range for an index past the table; a button never measured reports
    // 0.
    return g_buttonWidths.at(button);
}

} // namespace qv
