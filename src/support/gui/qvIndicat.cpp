/*
 * Draws a progress bar into an off-screen pixmap and copies it to the widget. Setters check and
 * store a value, rebuild the text when it depends on that value, and call Paint. Paint composes
 * the pixmap and repaints at once; fComposed tells the resulting paint event not to compose a
 * second time. Compose lays out the rectangles from the current fraction, fills the left part,
 * optionally adds raised edges, and draws the text twice, each time clipped to one part and in
 * that part's colour. resizeEvent reallocates the pixmap and shrinks the gap and edge widths that
 * no longer fit.
 */
#include "support/gui/qvIndicat.h"

#include "platform/base/qvVariant.h"
#include "support/gui/qvDialogHost.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Whole percentages and edges: nearest integer, halves to the even neighbour.
int RoundWhole(double value)
{
    // Example: position 1 in 0..8 gives 12.5, which shows as 12.
    return static_cast<int>(RoundHalfEven(value));
}

} // namespace

// Example: base (0,120,215) with light 70 gives (70,190,255); with -70 it gives (0,50,145).
QPen MakeShadePen(const QColor &base, int light)
{
    const QColor rgb = base.toRgb();
    auto channel = [light](int c) { return std::clamp(c + light, 0, 255); };
    QPen pen(QColor(channel(rgb.red()), channel(rgb.green()), channel(rgb.blue())));
    pen.setWidth(1);
    pen.setStyle(Qt::SolidLine);
    return pen;
}

namespace {

// Stores a new value; false when it equals the old one (the setters then do nothing).
template <class T>
bool Change(T &field, const T &value)
{
    // Relies on operator== of T; a setter that gets an equal value neither redraws nor rebuilds
    // the text.
    if (field == value)
        return false;
    field = value;
    return true;
}

void ShowLimitMessage(const QString &text)
{
    // An OK-only box whose answer is ignored; the setter that called it then returns without
    // changing anything.
    CurrentDialogHost().messageBox(ApplicationTitle(), text);
}

// Edges of the platform's 3D frames, one ring per call, on the chosen sides.
enum EdgeSide { sideTopLeft = 1, sideBottomRight = 2, sideAll = 3 };

// The top and left lines stop one pixel short, so the bottom-right colour owns both far corners.
// Example: at (0,0) size 10x5 the top row covers x 0..8 and the left column y 0..3, while the
// bottom row spans x 0..9 at y 4 and the right column y 0..4 at x 9.
void DrawRing(QPainter &painter, const QRect &r, const QColor &topLeft, const QColor &bottomRight, int sides)
{
    if (r.width() < 1 || r.height() < 1)
        return;
    const int l = r.left(), t = r.top(), w = r.width(), h = r.height();
    if (sides & sideTopLeft) {
        painter.fillRect(QRect(l, t, w - 1, 1), topLeft);
        painter.fillRect(QRect(l, t, 1, h - 1), topLeft);
    }
    if (sides & sideBottomRight) {
        painter.fillRect(QRect(l, t + h - 1, w, 1), bottomRight);
        painter.fillRect(QRect(l + w - 1, t, 1, h), bottomRight);
    }
}

} // namespace

// The colours are taken once from the application palette. The geometry must be set before the
// pixmap and CalcRects, because both read width() and height().
TqvIndicator::TqvIndicator(QWidget *owner) : QWidget(owner)
{
    const QPalette palette = QApplication::palette();
    fProgressColor = palette.color(QPalette::Active, QPalette::Highlight);
    fBackColor = palette.color(QPalette::Active, QPalette::Button);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(10, 10, 300, 18);
    fCompBitmap = QPixmap(width(), height());
    CalcRects();
    UpdateText();
}

TqvIndicator::~TqvIndicator() = default;

// Setters keep fMin below fMax, so the divisor is never zero. With a range of -2e9..2e9 the
// difference would overflow an int.
double TqvIndicator::Fraction() const
{
    // In floating point: the differences of wide ranges do not fit an int.
    return (double(fPosition) - double(fMin)) / (double(fMax) - double(fMin));
}

void TqvIndicator::SetMin(int value)
{
    // A minimum at or above fMax is ignored, so the range never becomes empty; the position is
    // pulled up into the new range. It redraws even when the percentage is unchanged.
    if (value == fMin || value >= fMax)
        return;
    fMin = value;
    if (fMin > fPosition)
        fPosition = fMin;
    UpdateText();
    Paint();
}

void TqvIndicator::SetMax(int value)
{
    if (value == fMax || value <= fMin)
        return;
    fMax = value;
    if (fMax < fPosition)
        fPosition = fMax;
    UpdateText();
    Paint();
}

void TqvIndicator::SetPosition(int value)
{
    // Values outside the range are ignored, not clamped. fPercent is the percentage last shown, so
    // in 0..1000 a move from 500 to 504 (50.4%) does not redraw. The fill edge also stays where it
    // was until the next compose.
    if (value == fPosition || value < fMin || value > fMax)
        return;
    fPosition = value;
    if (RoundWhole(Fraction() * 100.0) != fPercent) {
        UpdateText();
        Paint();
    }
}

void TqvIndicator::SetCaption(const QString &value)
{
    if (Change(fCaption, value)) {
        UpdateText();
        Paint();
    }
}

void TqvIndicator::SetAlignment(TAlignment value)
{
    if (Change(fAlignment, value)) {
        UpdateText();
        Paint();
    }
}

void TqvIndicator::SetFrameStyle(TFrameStyle value)
{
    if (value == fFrameStyle)
        return;
    fFrameStyle = value;
    // Frame width in pixels; SetFillGap and CalcRects read it. The layout is updated on the next
    // compose.
    fFrameWidth = value == fsNone ? 0 : value == fsDouble ? 2 : 1;
    Paint();
}

void TqvIndicator::SetFillStyle(TFillStyle value)
{
    if (Change(fFillStyle, value))
        Paint();
}

void TqvIndicator::SetFill3DWidth(std::uint8_t value)
{
    if (value == fFill3DWidth)
        return;
    // The limit comes from the current fill rectangle, so it depends on the position. A fill of
    // 40x14 allows 7, and an empty fill allows none.
    if (value > MaxFill3DWidth()) {
        ShowLimitMessage(QStringLiteral("Максимальное значение для 'Fill3DWidth' - ") +
                         QString::number(MaxFill3DWidth()));
        return;
    }
    fFill3DWidth = value;
    Paint();
}

void TqvIndicator::SetFill3DBright(std::uint8_t value)
{
    if (Change(fFill3DBright, value))
        Paint();
}

void TqvIndicator::SetFillGap(std::uint8_t value)
{
    if (value == fFillGap)
        return;
    // Example: at 300x18 the limit is 9. With a frame of 2, a gap of 8 needs 10, so it is refused
    // and the message names 7.
    if (MaxFillGap() < fFrameWidth + value) {
        ShowLimitMessage(QStringLiteral("Максимальное значение для 'FillGap' - ") +
                         QString::number(MaxFillGap() - fFrameWidth));
        return;
    }
    fFillGap = value;
    // The gap moves the inner rectangle, so the layout is recomputed before drawing.
    CalcRects();
    Paint();
}

void TqvIndicator::SetShowPercent(bool value)
{
    if (Change(fShowPercent, value)) {
        UpdateText();
        Paint();
    }
}

void TqvIndicator::SetProgressColor(const QColor &value)
{
    if (Change(fProgressColor, value))
        Paint();
}

void TqvIndicator::SetBackColor(const QColor &value)
{
    if (Change(fBackColor, value))
        Paint();
}

void TqvIndicator::SetLeftColor(const QColor &value)
{
    if (Change(fLeftColor, value))
        Paint();
}

void TqvIndicator::SetRightColor(const QColor &value)
{
    if (Change(fRightColor, value))
        Paint();
}

int TqvIndicator::MaxFillGap() const
{
    return std::min(width(), height()) / 2;
}

int TqvIndicator::MaxFill3DWidth() const
{
    return std::min(fLeftRect.width(), fLeftRect.height()) / 2;
}

void TqvIndicator::UpdateText()
{
    // This is the only place fPercent changes, so SetPosition compares a new position against the
    // text on screen.
    fPercent = RoundWhole(Fraction() * 100.0);
    fText = fCaption;
    if (fShowPercent) {
        if (!fText.isEmpty())
            fText += QLatin1Char(' ');
        // One pass: a "%1" in the caption is text, not a place for the percentage.
        fText = QStringLiteral("%1 (%2%)").arg(fText, QString::number(fPercent));
    }
}

void TqvIndicator::CalcRects()
{
    // Example: at 300x18 with frame 2 and gap 0, g is 2 and the inner rectangle spans x 2..297,
    // which is 296 wide. At a fraction of 0.5 the edge is 148+2=150, so the left part covers x
    // 2..149 and the right part x 150..297. At a fraction of 0 the left rectangle is empty.
    const int g = fFrameWidth + fFillGap;
    const QRect inner(QPoint(g, g), QPoint(width() - g - 1, height() - g - 1));
    const int edge = RoundWhole(Fraction() * inner.width()) + inner.left();
    fLeftRect = QRect(QPoint(inner.left(), inner.top()), QPoint(edge - 1, inner.bottom()));
    fRightRect = QRect(QPoint(edge, inner.top()), QPoint(inner.right(), inner.bottom()));
    // The text rectangle spans both parts, inset two pixels on each side.
    fTextRect = inner.adjusted(2, 0, -2, 0);
}

void TqvIndicator::DrawFrame(QPainter &painter)
{
    const QPalette &pal = palette();
    const QColor highlight = pal.color(QPalette::Light);
    const QColor light = pal.color(QPalette::Midlight);
    const QColor shadow = pal.color(QPalette::Dark);
    const QColor dkShadow = pal.color(QPalette::Shadow);
    const QRect r = rect();
    // Raised and lowered draw one ring on the widget's outer edge: the first call draws its
    // bottom-right sides and the second its top-left sides. Double draws two full rings, the
    // second one pixel inside; black shrinks its rectangle by one so the pen stays inside the
    // widget.
    switch (fFrameStyle) {
    case fsNone:
        break;
    case fsBlack:
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        break;
    case fsRaised:
        // Soft raised: inner ring's shadow below and right, outer ring's highlight above and left.
        DrawRing(painter, r, highlight, shadow, sideBottomRight);
        DrawRing(painter, r, highlight, dkShadow, sideTopLeft);
        break;
    case fsLowered:
        DrawRing(painter, r, shadow, highlight, sideBottomRight);
        DrawRing(painter, r, shadow, light, sideTopLeft);
        break;
    case fsDouble:
        DrawRing(painter, r, shadow, highlight, sideAll);
        DrawRing(painter, r.adjusted(1, 1, -1, -1), dkShadow, light, sideAll);
        break;
    }
}

// Draws one ring per unit of width, moving inward and stepping the shade down. With width 2 and
// brightness 35 the outer ring is ±70 and the inner ring ±35. It stops early once the rectangle is
// empty.
void TqvIndicator::DrawRaisedFill(QPainter &painter)
{
    QRect r = fLeftRect;
    for (int k = 1; k <= fFill3DWidth; ++k) {
        if (r.width() < 1 || r.height() < 1)
            break;
        const int light = (fFill3DWidth - k + 1) * fFill3DBright;
        const int l = r.left(), t = r.top(), w = r.width(), h = r.height();
        // Lines end one pixel short of their end point, as the platform draws them.
        const QColor bright = MakeShadePen(fProgressColor, light).color();
        painter.fillRect(QRect(l, t + 1, 1, h - 1), bright);   // up the left side
        painter.fillRect(QRect(l, t, w - 1, 1), bright);       // along the top
        const QColor dark = MakeShadePen(fProgressColor, -light).color();
        painter.fillRect(QRect(l + w - 1, t, 1, h - 1), dark);   // down the right side
        painter.fillRect(QRect(l + 1, t + h - 1, w - 1, 1), dark);   // back along the bottom
        r.adjust(1, 1, -1, -1);
    }
}

// Save and restore keep the clip and pen of one call from reaching the next.
void TqvIndicator::DrawClippedText(QPainter &painter, const QRect &clip, const QColor &color)
{
    painter.save();
    painter.setClipRect(clip);
    painter.setPen(color);
    const Qt::Alignment horizontal = fAlignment == taLeftJustify    ? Qt::AlignLeft
                                     : fAlignment == taRightJustify ? Qt::AlignRight
                                                                    : Qt::AlignHCenter;
    // Both calls lay out the text in the full text rectangle, so a glyph that straddles the fill
    // edge is split between the two colours.
    painter.drawText(fTextRect, int(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine, fText);
    painter.restore();
}

void TqvIndicator::Compose()
{
    // A zero-sized widget gives a null pixmap, and then nothing is drawn.
    if (fCompBitmap.size() != size())
        fCompBitmap = QPixmap(size());
    if (fCompBitmap.isNull())
        return;
    QPainter painter(&fCompBitmap);
    painter.setFont(font());
    // The order matters: background, then frame, then fill. The fill lies inside the frame, so it
    // never covers it.
    painter.fillRect(rect(), fBackColor);
    DrawFrame(painter);
    // Recomputed at every compose, so the fill follows the current size and position, including
    // position changes that skipped a redraw.
    CalcRects();
    painter.fillRect(fLeftRect, fProgressColor);
    if (fFillStyle == psRaised)
        DrawRaisedFill(painter);
    DrawClippedText(painter, fLeftRect, fLeftColor);
    DrawClippedText(painter, fRightRect, fRightColor);
}

// repaint() is synchronous, so fComposed is true only during the paint event that this call
// triggers.
void TqvIndicator::Paint()
{
    Compose();
    fComposed = true;
    repaint();
    fComposed = false;
}

void TqvIndicator::paintEvent(QPaintEvent *)
{
    // Paint events from other causes, such as exposure or update(), compose afresh.
    if (!fComposed)
        Compose();
    QPainter painter(this);
    painter.drawPixmap(0, 0, fCompBitmap);
}

void TqvIndicator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A widget without a parent keeps its old pixmap here; Compose replaces it when its size no
    // longer matches.
    if (!parentWidget())
        return;
    fCompBitmap = QPixmap(size());
    // Example: when the height shrinks to 6 the limit is 3, so with frame 2 the gap drops to 1.
    if (MaxFillGap() < fFrameWidth + fFillGap)
        fFillGap = std::uint8_t(std::max(0, MaxFillGap() - fFrameWidth));
    // The raised edge is limited by the fill as it stood before the new size.
    if (MaxFill3DWidth() < fFill3DWidth)
        fFill3DWidth = std::uint8_t(std::max(0, MaxFill3DWidth()));
    // The rectangles are redone for the new size so that the read-only rectangle getters are
    // current before the next paint.
    CalcRects();
}

} // namespace qv
