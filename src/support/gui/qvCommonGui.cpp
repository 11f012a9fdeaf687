#include "support/gui/qvCommonGui.h"

#include "platform/base/qvException.h"
#include "support/qvCommon.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace qv {

namespace {

std::unique_ptr<QFont> g_messageFont;
std::unique_ptr<QList<TCursor>> g_cursorStack;
TCursor g_screenCursor = crDefault;
bool g_overrideInstalled = false;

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
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits.remove(0, 1);
    }
    if (digits.startsWith(QLatin1Char('$')))
        value = digits.mid(1).toInt(&ok, 16);
    else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = digits.mid(2).toInt(&ok, 16);
    else if (!digits.isEmpty() && digits.front().isDigit())
        value = digits.toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return negative ? -value : value;
}

} // namespace

void qvCommonGuiInit()
{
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
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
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
    g_cursorStack->append(GetScreenCursor());
    SetScreenCursor(cursor);
}

void PopCursor()
{
    if (!g_cursorStack || g_cursorStack->isEmpty())
        return;
    SetScreenCursor(g_cursorStack->takeLast());
}

QSize MeasureAverageCharSize(const QFont &font)
{
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(letters) / 52, metrics.height());
}

QString GetWindowPlacementText(const QWidget *window)
{
    if (!window)
        return {};
    const bool maximized = window->isMaximized();
    QRect normal = window->normalGeometry();
    if (!maximized && !window->isFullScreen())
        normal = window->geometry();
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(normal.left())
        .arg(normal.top())
        .arg(normal.left() + normal.width())
        .arg(normal.top() + normal.height())
        .arg(maximized ? 2 : 1);
}

void SetWindowPlacementText(QWidget *window, const QString &text, bool useState)
{
    if (!window || text.isEmpty())
        return;
    QStringList items;
    SplitQuoted(text, &items, QStringLiteral(","));
    if (items.size() < 4)
        return;
    // Every item is read before the window is touched, so a bad one changes nothing.
    const int left = StrToInt(items[0]);
    const int top = StrToInt(items[1]);
    const int right = StrToInt(items[2]);
    const int bottom = StrToInt(items[3]);
    const int state = useState && items.size() >= 5 ? StrToInt(items[4]) : 1;

    const QRect normal(left, top, right - left, bottom - top);
    if (window->isMaximized() || window->isMinimized() || window->isFullScreen())
        window->showNormal();
    window->setGeometry(normal);
    if (state == 2)
        window->showMaximized();
    else
        window->showNormal();
}

} // namespace qv
