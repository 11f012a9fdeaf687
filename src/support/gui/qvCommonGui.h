#pragma once
// The window half of qvCommon: the message dialog's font, the stack of saved screen cursors,
// the average character size that dialog units stand on, and the window placement text.
//
// main() calls qvCommonGuiInit() right after qvCommonInit() (and after the QApplication exists),
// and qvCommonGuiDone() right before qvCommonDone().
#include <QFont>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>

class QWidget;

namespace qv {

void qvCommonGuiInit();   // InitMessageFont, then an empty CursorStack
void qvCommonGuiDone();   // frees MessageFont and CursorStack

// MessageFont := the platform's menu font (QApplication::font("QMenu")); "Tahoma" 8 points
// when there is no widget application to ask.
void InitMessageFont();
// MessageFont itself, not a copy (made on first use when the module was not started).
QFont &GetMessageFont();

// Screen cursor numbers of the class library (0: default). The screen cursor is the
// application's override cursor; crDefault means none.
using TCursor = std::int16_t;
enum : TCursor {
    crDefault = 0,
    crNone = -1,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSizeNESW = -6,
    crSizeNS = -7,
    crSizeNWSE = -8,
    crSizeWE = -9,
    crUpArrow = -10,
    crHourGlass = -11,
    crDrag = -12,
    crNoDrop = -13,
    crHSplit = -14,
    crVSplit = -15,
    crMultiDrag = -16,
    crSQLWait = -17,
    crNo = -18,
    crAppStart = -19,
    crHelp = -20,
    crHandPoint = -21,
    crSizeAll = -22,
};

void SetScreenCursor(TCursor cursor);
TCursor GetScreenCursor();
// Saves the current screen cursor on CursorStack, then shows `cursor`.
void PushCursor(TCursor cursor);
// Shows and drops the last saved cursor; nothing when the stack is empty.
void PopCursor();
const QList<TCursor> &CursorStack();

// Average width of the 52 Latin letters (A-Z then a-z, truncated) and the line height.
QSize MeasureAverageCharSize(const QFont &font);

// "left,top,right,bottom,state" of the window's normal (restored) geometry, right and bottom
// exclusive; state 2 when maximized, else 1. Empty for no window.
QString GetWindowPlacementText(const QWidget *window);
// Shows the window normal at the given rectangle, or maximized over it when `useState` and the
// fifth item is 2. Empty text or fewer than four items: nothing. An item that is no whole number
// raises qv::EConvertError and leaves the window as it was.
void SetWindowPlacementText(QWidget *window, const QString &text, bool useState);

} // namespace qv
