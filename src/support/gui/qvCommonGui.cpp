/*
 * Keeps process-wide window state in module globals: the message font, a stack of saved cursors,
 * and the current screen cursor, which is mirrored onto at most one application override cursor.
 * Also converts window placement text in both directions. When reading placement text, every
 * number is parsed first, and the rectangle is then fitted to a screen before the window is
 * touched. qvCommonGuiInit should run once the QApplication exists; until then the font and the
 * stack are created on first use.
 */
#include "support/gui/qvCommonGui.h"

#include "platform/base/qvException.h"
#include "support/qvCommon.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <memory>

namespace qv {

namespace {

std::unique_ptr<QFont> g_messageFont;
std::unique_ptr<QList<TCursor>> g_cursorStack;
// g_screenCursor holds the logical cursor even when there is no GUI application.
// g_overrideInstalled records whether this module has pushed its single override onto Qt's cursor
// stack.
TCursor g_screenCursor = crDefault;
bool g_overrideInstalled = false;

// crArrow, crDefault and any unlisted number map to the arrow.
Qt::CursorShape ShapeOf(TCursor cursor)
{
    switch (cursor) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass:
    case crSQLWait: return Qt::WaitCursor;
    case crDrag:
    case crMultiDrag: return Qt::DragCopyCursor;
    case crNoDrop:
    case crNo: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
    }
}

// The class library's text-to-integer conversion: decimal, or hexadecimal after "$" or "0x".
int StrToInt(const QString &text)
{
    bool ok = false;
    int value = 0;
    QString digits = text;
    bool negative = false;
    // The sign is stripped before the prefix is checked. For example, "-$1F" reads "1F" in
    // hexadecimal as 31 and returns -31.
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits.remove(0, 1);
    }
    // Text with neither "$" nor "0x"/"0X" must start with a digit, so "" or "a1" leaves ok false.
    if (digits.startsWith(QLatin1Char('$')))
        value = digits.mid(1).toInt(&ok, 16);
    else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = digits.mid(2).toInt(&ok, 16);
    else if (!digits.isEmpty() && digits.front().isDigit())
        value = digits.toInt(&ok, 10);
    // ok is false for an unrecognised prefix, bad digits or a value outside int, and each of these
    // raises EConvertError.
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return negative ? -value : value;
}

} // namespace

void qvCommonGuiInit()
{
    // The font is made first, then a fresh empty stack; calling this again discards any saved
    // cursors.
    InitMessageFont();
    g_cursorStack = std::make_unique<QList<TCursor>>();
}

void qvCommonGuiDone()
{
    g_messageFont.reset();
    g_cursorStack.reset();
}

void InitMessageFont()
{
    g_messageFont.reset();
    // Only a widget application can report the menu font. A bare QGuiApplication or
    // QCoreApplication gets Tahoma at 8 points.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        g_messageFont = std::make_unique<QFont>(QApplication::font("QMenu"));
    else
        g_messageFont = std::make_unique<QFont>(QStringLiteral("Tahoma"), 8);
}

QFont &GetMessageFont()
{
    if (!g_messageFont)
        InitMessageFont();
    return *g_messageFont;
}

void SetScreenCursor(TCursor cursor)
{
    g_screenCursor = cursor;
    // The value is recorded before this check, so GetScreenCursor matches what was asked even when
    // there is no GUI to show it.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // Only one override is ever kept. It is set once, changed in place afterwards, and restored
    // only when crDefault is requested.
    if (cursor == crDefault) {
        if (g_overrideInstalled)
            QGuiApplication::restoreOverrideCursor();
        g_overrideInstalled = false;
    } else if (g_overrideInstalled) {
        QGuiApplication::changeOverrideCursor(QCursor(ShapeOf(cursor)));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(ShapeOf(cursor)));
        g_overrideInstalled = true;
    }
}

TCursor GetScreenCursor()
{
    return g_screenCursor;
}

const QList<TCursor> &CursorStack()
{
    if (!g_cursorStack)
        g_cursorStack = std::make_unique<QList<TCursor>>();
    return *g_cursorStack;
}

void PushCursor(TCursor cursor)
{
    CursorStack();
    // The logical cursor is saved, not Qt's current override.
    g_cursorStack->append(GetScreenCursor());
    SetScreenCursor(cursor);
}

void PopCursor()
{
    // Popping with no stack or an empty stack changes nothing.
    if (!g_cursorStack || g_cursorStack->isEmpty())
        return;
    SetScreenCursor(g_cursorStack->takeLast());
}

QSize MeasureAverageCharSize(const QFont &font)
{
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    // Integer division truncates: a total advance of 390 px gives a width of 7.
    return QSize(metrics.horizontalAdvance(letters) / 52, metrics.height());
}

QString GetWindowPlacementText(const QWidget *window)
{
    if (!window)
        return {};
    const Qt::WindowStates state = window->windowState();
    // A window minimized from the maximized state still carries the maximized flag; it is
    // written as minimized, which counts as 1.
    const bool maximized = (state & Qt::WindowMaximized) && !(state & Qt::WindowMinimized);
    // A maximized or full-screen window reports its restored rectangle through normalGeometry; any
    // other window uses its current geometry.
    const QRect normal = state & (Qt::WindowMaximized | Qt::WindowFullScreen) ? window->normalGeometry()
                                                                             : window->geometry();
    // Right and bottom are exclusive and computed in 64 bits. For example, left 100 and width 800
    // give right 900.
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(qint64(normal.left()))
        .arg(qint64(normal.top()))
        .arg(qint64(normal.left()) + normal.width())
        .arg(qint64(normal.top()) + normal.height())
        .arg(maximized ? 2 : 1);
}

namespace {

int ToInt(qint64 value)
{
    // Values outside int saturate at its limits instead of wrapping.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The rectangle fitted to the available area of the screen it lies on (or the window's own, or
// the primary): at most the area's size, its top edge on the area, and at least a strip of it on
// the area, so that a damaged or foreign placement neither hides the window nor makes it huge.
QRect FitToScreen(const QWidget *window, qint64 left, qint64 top, qint64 right, qint64 bottom)
{
    qint64 width = right - left;
    qint64 height = bottom - top;
    // The centre selects the screen. For example, 100,50,900,650 gives (500,350).
    const QPoint centre(ToInt(left + width / 2), ToInt(top + height / 2));
    const QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(ToInt(left), ToInt(top), ToInt(std::max<qint64>(width, 1)), ToInt(std::max<qint64>(height, 1)));
    const QRect area = screen->availableGeometry();
    // The size is clamped to at least 1 and at most the available area, so a width of 3000 on a
    // 1920-wide area becomes 1920.
    width = std::clamp<qint64>(width, 1, std::max(1, area.width()));
    height = std::clamp<qint64>(height, 1, std::max(1, area.height()));
    // At least 64 px of width and 32 px of height remain on the area, or the whole window if it is
    // smaller.
    const qint64 keepWidth = std::min<qint64>(width, 64);
    const qint64 keepHeight = std::min<qint64>(height, 32);
    // With an area spanning 0..1920, width 800 and keepWidth 64, left is clamped to the range
    // -736..1856.
    left = std::clamp<qint64>(left, qint64(area.left()) - width + keepWidth,
                              std::max<qint64>(area.left(), qint64(area.left()) + area.width() - keepWidth));
    // The top never rises above the area, which keeps the window's top edge reachable.
    top = std::clamp<qint64>(top, area.top(), std::max<qint64>(area.top(), qint64(area.top()) + area.height() - keepHeight));
    return QRect(int(left), int(top), int(width), int(height));
}

} // namespace

void SetWindowPlacementText(QWidget *window, const QString &text, bool useState)
{
    if (!window || text.isEmpty())
        return;
    QStringList items;
    SplitQuoted(text, &items, QStringLiteral(","));
    if (items.size() < 4)
        return;
    // Every item is read before the window is touched, so a bad one changes nothing.
    const qint64 left = StrToInt(items[0]);
    const qint64 top = StrToInt(items[1]);
    const qint64 right = StrToInt(items[2]);
    const qint64 bottom = StrToInt(items[3]);
    // Without useState or a fifth item the state is 1. Only the value 2 maximizes; any other
    // number shows the window normal.
    const int state = useState && items.size() >= 5 ? StrToInt(items[4]) : 1;

    const QRect normal = FitToScreen(window, left, top, right, bottom);
    // The window leaves the maximized, minimized or full-screen state first, so setGeometry
    // applies to the normal window.
    if (window->isMaximized() || window->isMinimized() || window->isFullScreen())
        window->showNormal();
    window->setGeometry(normal);
    // Maximizing after setGeometry makes the fitted rectangle the one the window restores to.
    if (state == 2)
        window->showMaximized();
    else
        window->showNormal();
}

} // namespace qv
