/*
 * Tests TqvIndicator, a progress bar that keeps Min, Max and Position and derives Percent and the
 * text shown from them. Before drawing into Bitmap it lays out LeftRect (the fill), RightRect and
 * TextRect inside a frame. CountingIndicator counts calls to Paint, so tests can tell which setter
 * calls caused a redraw. The fixture shows its form and installs a ScriptedDialogHost that
 * collects the message boxes raised when a limit is exceeded. Pixel tests read Bitmap as a QImage
 * and check colours at chosen points.
 */
#include "support/gui/qvIndicat.h"

#include "support/gui/qvDialogHost.h"

#include <QImage>
#include <climits>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using namespace qv;

// Counts the redraws that the setters ask for.
class CountingIndicator : public TqvIndicator {
public:
    using TqvIndicator::TqvIndicator;
    int paints = 0;
    // Counts the call and still draws, so the rectangles and Bitmap stay current.
    void Paint() override
    {
        ++paints;
        TqvIndicator::Paint();
    }
};

struct IndicatorFixture : ::testing::Test {
    QWidget form;
    // Parented to form, which deletes it; no explicit delete is needed.
    CountingIndicator *bar = new CountingIndicator(&form);
    qv::ScriptedDialogHost host;
    IndicatorFixture() { form.show(); }   // size changes reach only shown widgets
};

TEST_F(IndicatorFixture, NewControlShowsBlankAndHalfWithDefaults)
{
    // A new bar has an empty caption, range 0..100 and position 50, so Text is a space followed by
    // the bracketed percent.
    EXPECT_EQ(bar->Text(), " (50%)");
    EXPECT_EQ(bar->geometry(), QRect(10, 10, 300, 18));
    // Inner rectangle 2..298 (296 wide): the edge sits at 148 + 2.
    EXPECT_EQ(bar->LeftRect(), QRect(QPoint(2, 2), QPoint(149, 15)));
    // An 18-high bar with a 2-pixel frame leaves rows 2..15; the right part runs from the edge at
    // 150 to the inner right column 297.
    EXPECT_EQ(bar->RightRect(), QRect(QPoint(150, 2), QPoint(297, 15)));
    // TextRect is the inner rectangle narrowed by two more pixels on the left and right.
    EXPECT_EQ(bar->TextRect(), QRect(QPoint(4, 2), QPoint(295, 15)));
}

TEST_F(IndicatorFixture, TextFollowsCaptionAndShowPercent)
{
    bar->SetCaption("Abc");
    // A non-empty caption is followed by a space before " (50%)", giving two spaces.
    EXPECT_EQ(bar->Text(), "Abc  (50%)");
    bar->SetShowPercent(false);
    EXPECT_EQ(bar->Text(), "Abc");
    bar->SetCaption("");
    EXPECT_EQ(bar->Text(), "");
}

TEST_F(IndicatorFixture, PercentagesRoundHalvesToEven)
{
    bar->SetMax(8);
    bar->SetMin(0);
    const struct {
        int position;
        int percent;
    } cases[] = {{1, 12}, {3, 38}, {4, 50}, {0, 0}, {8, 100}};
    for (const auto &c : cases) {
        bar->SetPosition(c.position);
        EXPECT_EQ(bar->Percent(), c.percent) << c.position;
        EXPECT_EQ(bar->Text(), QString(" (%1%)").arg(c.percent));
    }
}

TEST_F(IndicatorFixture, ShiftedRangeIsHalfFilledAtItsMiddle)
{
    bar->SetMin(50);   // above Position 50? equal: Position stays
    bar->SetPosition(75);
    // Percent counts from Min: (75 - 50) / (100 - 50) = 50%, and half of the 296 inner pixels is
    // 148.
    EXPECT_EQ(bar->Percent(), 50);
    EXPECT_EQ(bar->LeftRect().width(), 148);
}

TEST_F(IndicatorFixture, RangesWiderThanTheIntegerRangeAndNegativeBounds)
{
    // The first two spans are 4,000,000,000, wider than int, so Percent must not overflow: 0 is
    // the middle (50%, 148 pixels). For -300..-100 at -150, (−150 + 300) / 200 = 75%, and 0.75 ×
    // 296 = 222.
    const struct {
        int min, max, position, percent, fill;
    } cases[] = {
        {-2000000000, 2000000000, 0, 50, 148},
        {-2000000000, 2000000000, 2000000000, 100, 296},
        {INT_MIN, INT_MAX, INT_MIN, 0, 0},
        {-300, -100, -150, 75, 222},
    };
    for (const auto &c : cases) {
        // Widening to the full int range first means the narrowing SetMax and SetMin calls are
        // never refused; Position is set again because narrowing can move it.
        bar->SetMin(INT_MIN);
        bar->SetMax(INT_MAX);
        bar->SetPosition(c.position);
        bar->SetMax(c.max);
        bar->SetMin(c.min);
        bar->SetPosition(c.position);
        ASSERT_EQ(bar->Position(), c.position);
        EXPECT_EQ(bar->Percent(), c.percent) << c.min << ".." << c.max;
        EXPECT_EQ(bar->Text(), QString(" (%1%)").arg(c.percent));
        // LeftRect is read after a redraw at the current position.
        bar->Paint();
        EXPECT_EQ(bar->LeftRect().width(), c.fill) << c.min << ".." << c.max;
    }
}

TEST_F(IndicatorFixture, CaptionIsShownAsWritten)
{
    bar->SetCaption("a%1b%2");
    // The caption is not used as a format string: %1 and %2 stay as written.
    EXPECT_EQ(bar->Text(), "a%1b%2  (50%)");
}

TEST_F(IndicatorFixture, InvalidBoundsAndPositionsChangeNothing)
{
    // Reset so that only the calls below could add redraws.
    bar->paints = 0;
    // Each call is refused (a position outside 0..100, a Max not above Min, a Min not below Max)
    // or repeats the current value (empty caption), so nothing changes and nothing is redrawn.
    bar->SetPosition(101);
    bar->SetPosition(-1);
    bar->SetMax(0);
    bar->SetMax(-5);
    bar->SetMin(100);
    bar->SetMin(200);
    bar->SetCaption("");
    EXPECT_EQ(bar->paints, 0);
    EXPECT_EQ(bar->Min(), 0);
    EXPECT_EQ(bar->Max(), 100);
    EXPECT_EQ(bar->Position(), 50);

    bar->SetMax(30);   // below Position: Position follows it down
    EXPECT_EQ(bar->Position(), 30);
    // Position now equals Max, so Percent is 100.
    EXPECT_EQ(bar->Percent(), 100);
    bar->SetMin(40);   // not below Max 30... refused
    EXPECT_EQ(bar->Min(), 0);
    bar->SetMin(20);   // above Position? no (30); stored
    EXPECT_EQ(bar->Min(), 20);
    bar->SetMax(100);
    bar->SetMin(60);   // above Position 30: Position becomes 60
    EXPECT_EQ(bar->Position(), 60);
    // Position equals Min 60, so Percent is 0.
    EXPECT_EQ(bar->Percent(), 0);
}

TEST_F(IndicatorFixture, RedrawsOncePerWholePercent)
{
    // Over 0..1000 one percent is ten positions; positions 1..4 stay under 0.5% and 5 ties to even
    // 0, so nothing redraws until 6 rounds to 1%.
    bar->SetPosition(0);
    bar->SetMax(1000);
    bar->paints = 0;
    for (int p = 1; p <= 4; ++p)
        bar->SetPosition(p);
    EXPECT_EQ(bar->paints, 0);
    EXPECT_EQ(bar->Percent(), 0);
    bar->SetPosition(6);
    EXPECT_EQ(bar->paints, 1);
    EXPECT_EQ(bar->Percent(), 1);

    bar->SetPosition(0);
    bar->paints = 0;
    for (int p = 1; p <= 1000; ++p)
        bar->SetPosition(p);
    // Stepping 1..1000 crosses each whole percent once, giving exactly 100 redraws.
    EXPECT_EQ(bar->paints, 100);
    EXPECT_EQ(bar->Text(), " (100%)");
}

TEST_F(IndicatorFixture, FillGapLimitNamesTheLargestGap)
{
    bar->SetFillGap(8);   // 18 high, double frame: at most 9 - 2 = 7
    // A value over the limit raises one message box naming the limit and keeps the old FillGap of
    // 0.
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Максимальное значение для 'FillGap' - 7"));
    EXPECT_EQ(host.messageBoxes[0].caption, qv::ApplicationTitle());
    EXPECT_EQ(bar->FillGap(), 0);
    bar->SetFillGap(7);
    EXPECT_EQ(bar->FillGap(), 7);
    // Frame 2 plus gap 7: the fill starts at row 9.
    EXPECT_EQ(bar->LeftRect().top(), 9);
    // An accepted value raises no message box.
    EXPECT_EQ(host.messageBoxes.size(), 1);
}

TEST_F(IndicatorFixture, Fill3DWidthLimitFollowsTheFill)
{
    // Fill 148 x 14: at most 7 rings.
    bar->SetFill3DWidth(8);
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Максимальное значение для 'Fill3DWidth' - 7"));
    bar->SetFill3DWidth(7);
    EXPECT_EQ(bar->Fill3DWidth(), 7);

    bar->SetPosition(0);
    bar->Paint();   // the fill is empty once drawn
    // After painting at position 0 the fill is empty, so the limit falls to 0 and even 1 is
    // refused, while the stored 7 stays.
    bar->SetFill3DWidth(1);
    ASSERT_EQ(host.messageBoxes.size(), 2);
    EXPECT_EQ(host.messageBoxes[1].text, QStringLiteral("Максимальное значение для 'Fill3DWidth' - 0"));
    EXPECT_EQ(bar->Fill3DWidth(), 7);
    bar->resize(300, 20);   // a size change at that moment drops the rings
    EXPECT_EQ(bar->Fill3DWidth(), 0);
}

TEST_F(IndicatorFixture, ShrinkingReducesTheGapSilently)
{
    bar->SetFillGap(5);
    bar->resize(300, 10);   // MaxFillGap 5, frame 2: gap 3
    EXPECT_EQ(bar->FillGap(), 3);
    bar->resize(300, 3);   // below twice the frame: gap 0
    EXPECT_EQ(bar->FillGap(), 0);
    // Reductions caused by resizing raise no message box, unlike the setters.
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

TEST_F(IndicatorFixture, FrameWidthFollowsStyleAndNoFrameFillsToTheEdge)
{
    const struct {
        TFrameStyle style;
        int width;
    } cases[] = {{fsNone, 0}, {fsBlack, 1}, {fsRaised, 1}, {fsLowered, 1}, {fsDouble, 2}};
    for (const auto &c : cases) {
        // Setting a different style first makes the second call a real change even when the case's
        // style is already current.
        bar->SetFrameStyle(c.style == fsDouble ? fsNone : fsDouble);
        bar->SetFrameStyle(c.style);
        EXPECT_EQ(bar->FrameWidth(), c.width);
    }
    // With no frame and a normal fill, the fill covers rows 0 and 17, the top and bottom edges of
    // the 18-high bar.
    bar->SetFrameStyle(fsNone);
    bar->SetFillStyle(psNormal);
    bar->SetProgressColor(QColor(0, 0, 200));
    const QImage image = bar->Bitmap().toImage();
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(0, 0, 200));
    EXPECT_EQ(QColor(image.pixel(0, 17)), QColor(0, 0, 200));
}

TEST_F(IndicatorFixture, RaisedRingsAreLighterTopLeftAndDarkerBottomRight)
{
    bar->SetFrameStyle(fsNone);
    bar->SetShowPercent(false);
    bar->SetProgressColor(QColor(100, 100, 100));
    const QImage image = bar->Bitmap().toImage();
    EXPECT_EQ(QColor(image.pixel(5, 0)), QColor(170, 170, 170));   // outer ring: 2 x 35
    EXPECT_EQ(QColor(image.pixel(5, 1)), QColor(135, 135, 135));   // inner ring: 1 x 35
    // Bottom rows mirror the top: 100 - 70 = 30 on the outer ring and 100 - 35 = 65 inside.
    EXPECT_EQ(QColor(image.pixel(5, 17)), QColor(30, 30, 30));
    EXPECT_EQ(QColor(image.pixel(5, 16)), QColor(65, 65, 65));
    // With no frame, 50% of 300 gives fill columns 0..149, so 149 is the fill's right ring and 150
    // is background.
    EXPECT_EQ(QColor(image.pixel(149, 5)), QColor(30, 30, 30));    // right side of the fill
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(100, 100, 100));
    EXPECT_EQ(QColor(image.pixel(150, 5)), bar->BackColor());
    // Each channel is shifted by the amount and clamped to 0..255: 250 + 20 becomes 255, and 10 -
    // 20 becomes 0.
    EXPECT_EQ(MakeShadePen(QColor(250, 10, 128), 20).color(), QColor(255, 30, 148));
    EXPECT_EQ(MakeShadePen(QColor(250, 10, 128), -20).color(), QColor(230, 0, 108));
}

// Over the fill the text is drawn in LeftColor, over the rest in RightColor, changing at the edge.
TEST_F(IndicatorFixture, FillAndTextColoursChangeAtTheEdge)
{
    form.resize(400, 100);
    bar->SetFillStyle(psNormal);
    bar->SetFrameStyle(fsNone);
    bar->resize(200, 30);
    bar->SetProgressColor(QColor(0, 0, 255));
    bar->SetBackColor(Qt::white);
    // A long caption of wide letters in a 20-pixel font crosses the edge, so text falls on both
    // sides.
    bar->SetCaption("WWWWWWWWWWWWWWWWWWWWWW");
    QFont big = bar->font();
    big.setPixelSize(20);
    bar->setFont(big);
    bar->Paint();
    const QImage image = bar->Bitmap().toImage();
    const int edge = bar->LeftRect().right() + 1;
    // No frame, 200 wide at 50%: a 100-pixel fill ends before column 100.
    ASSERT_EQ(edge, 100);
    int whiteOnFill = 0, darkOnBack = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 200; ++x) {
            const QColor c(image.pixel(x, y));
            if (x < edge) {
                // Only blends of the fill and white text: blue stays full.
                ASSERT_GE(c.blue(), 250) << x << "," << y;
                whiteOnFill += c.red() > 200;
            } else {
                // Only blends of white and black: grey.
                ASSERT_LE(std::abs(c.red() - c.blue()), 40) << x << "," << y;
                ASSERT_LE(std::abs(c.red() - c.green()), 40) << x << "," << y;
                darkOnBack += c.red() < 60;
            }
        }
    }
    // More than 20 pixels on each side shows that real text changed colour, not a stray pixel.
    EXPECT_GT(whiteOnFill, 20);
    EXPECT_GT(darkOnBack, 20);
    // Text touches both sides of the edge column.
    bool leftTextAtEdge = false, rightTextAtEdge = false;
    for (int y = 0; y < 30; ++y) {
        // Checks twelve columns on each side of the edge for the matching text colour.
        for (int x = edge - 12; x < edge; ++x)
            leftTextAtEdge |= QColor(image.pixel(x, y)).red() > 200;
        for (int x = edge; x < edge + 12; ++x)
            rightTextAtEdge |= QColor(image.pixel(x, y)).red() < 60;
    }
    EXPECT_TRUE(leftTextAtEdge);
    EXPECT_TRUE(rightTextAtEdge);
}

TEST_F(IndicatorFixture, AtMinimumAllTextIsRightColourAtMaximumAllLeftColour)
{
    bar->SetFillStyle(psNormal);
    bar->SetPosition(0);
    bar->Paint();
    // At Min the fill is empty, so all text lies in RightRect; at Max RightRect is empty and
    // LeftRect spans the inner columns 2..297.
    EXPECT_EQ(bar->LeftRect().width(), 0);
    bar->SetPosition(100);
    bar->Paint();
    EXPECT_EQ(bar->RightRect().width(), 0);
    EXPECT_EQ(bar->LeftRect(), QRect(QPoint(2, 2), QPoint(297, 15)));
}

} // namespace
