/*
 * Tests GUI helpers: the message font, the average character size, the screen cursor and its
 * stack, and window placement as text left,top,right,bottom,state, including its save and load
 * through TqvSettingManager. The placement tests share a shown window at 50,60 sized 200 by 100,
 * so its text starts as 50,60,250,160,1.
 */
#include "support/gui/qvCommonGui.h"

#include "platform/base/qvException.h"
#include "support/qvSetting.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using namespace qv;

TEST(MessageFont, IsTheMenuFont)
{
    InitMessageFont();
    EXPECT_EQ(GetMessageFont(), QApplication::font("QMenu"));
}

// The letter widths divided by 52, fraction dropped: 353/52 = 6.79 gives 6, 417/52 = 8.02 gives 8,
// 514/52 = 9.88 gives 9.
TEST(AverageCharSize, IsTheLatinAlphabetWidthDividedBy52)
{
    // Widths of the 52 letters in DejaVu Sans: 353, 417 and 514 pixels; the fraction is dropped.
    const struct {
        int points;
        QSize size;
    } cases[] = {{8, {6, 13}}, {10, {8, 15}}, {12, {9, 19}}};
    for (const auto &c : cases)
        EXPECT_EQ(MeasureAverageCharSize(QFont(QStringLiteral("DejaVu Sans"), c.points)), c.size) << c.points;
}

Qt::CursorShape OverrideShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    // BitmapCursor is never set by these tests, so it can stand for no override.
    return cursor ? cursor->shape() : Qt::BitmapCursor;   // BitmapCursor: no override
}

// SetScreenCursor sets the override, PushCursor saves the current cursor on the stack before
// setting another, PopCursor brings back the saved one; crDefault removes the override rather than
// setting one.
TEST(CursorStack, PushAndPopRestoreTheScreenCursor)
{
    qvCommonGuiInit();
    PopCursor();   // nothing pushed: nothing happens
    EXPECT_EQ(GetScreenCursor(), crDefault);
    EXPECT_EQ(OverrideShape(), Qt::BitmapCursor);

    SetScreenCursor(crHourGlass);
    EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
    PushCursor(crDefault);   // a dialog shows the default cursor...
    EXPECT_EQ(GetScreenCursor(), crDefault);
    EXPECT_EQ(OverrideShape(), Qt::BitmapCursor);
    EXPECT_EQ(CursorStack(), QList<TCursor>{crHourGlass});
    PopCursor();   // ...and brings the hourglass back
    EXPECT_EQ(GetScreenCursor(), crHourGlass);
    EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
    EXPECT_TRUE(CursorStack().isEmpty());
    PopCursor();
    EXPECT_EQ(GetScreenCursor(), crHourGlass);

    SetScreenCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    qvCommonGuiDone();
}

struct PlacementFixture : ::testing::Test {
    QWidget window;
    PlacementFixture()
    {
        window.setGeometry(50, 60, 200, 100);
        window.show();
    }
};

// Right and bottom lie one past the window: 50 + 200 = 250 and 60 + 100 = 160, and 10,20,300,400
// gives 290 by 380. A null window gives an empty text.
TEST_F(PlacementFixture, NormalWindowRoundTrip)
{
    EXPECT_EQ(GetWindowPlacementText(&window), "50,60,250,160,1");
    SetWindowPlacementText(&window, "10,20,300,400", true);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry(), QRect(10, 20, 290, 380));
    EXPECT_EQ(GetWindowPlacementText(&window), "10,20,300,400,1");
    EXPECT_EQ(GetWindowPlacementText(nullptr), "");
}

// State 2 maximizes while the text still holds the normal rectangle.
TEST_F(PlacementFixture, MaximizedStateIsKeptWithTheNormalRectangle)
{
    SetWindowPlacementText(&window, "10,20,300,400,2", true);
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(GetWindowPlacementText(&window), "10,20,300,400,2");
    // Restoring brings back the rectangle that was saved.
    SetWindowPlacementText(&window, GetWindowPlacementText(&window), false);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(GetWindowPlacementText(&window), "10,20,300,400,1");
}

// The state is applied only when useState is true, and only 2 maximizes; blanks around numbers and
// items past the fifth are ignored.
TEST_F(PlacementFixture, StateItemRules)
{
    const struct {
        const char *text;
        bool useState;
        bool maximized;
        const char *result;
    } cases[] = {
        {"10,20,300,400,2", false, false, "10,20,300,400,1"},
        {"10,20,300,400,3", true, false, "10,20,300,400,1"},
        {" 11 , 21 ,301, 401 , 2 ,junk", true, true, "11,21,301,401,2"},
        {"12,22,302,402,1", true, false, "12,22,302,402,1"},
    };
    for (const auto &c : cases) {
        SetWindowPlacementText(&window, c.text, c.useState);
        EXPECT_EQ(window.isMaximized(), c.maximized) << c.text;
        EXPECT_EQ(GetWindowPlacementText(&window), c.result) << c.text;
    }
}

// Fewer than four items are ignored silently; a non-integer item throws EConvertError and the
// window is not changed.
TEST_F(PlacementFixture, ShortOrBadTextLeavesTheWindowAsItWas)
{
    for (const char *text : {"", "10,20,300", "   "}) {
        SetWindowPlacementText(&window, text, true);
        EXPECT_EQ(GetWindowPlacementText(&window), "50,60,250,160,1") << text;
    }
    for (const char *text : {"10,20,x3,400", "10,20,300,400,max", "10,,300,400"}) {
        try {
            SetWindowPlacementText(&window, text, true);
            ADD_FAILURE() << "no error for " << text;
        } catch (const EConvertError &e) {
            EXPECT_TRUE(e.message().endsWith("is not a valid integer value")) << e.message().toStdString();
        }
        EXPECT_EQ(GetWindowPlacementText(&window), "50,60,250,160,1") << text;
        EXPECT_FALSE(window.isMaximized());
    }
}

// A window minimized from maximized is written with state 1.
TEST_F(PlacementFixture, MinimizedFromMaximizedIsWrittenAsOne)
{
    SetWindowPlacementText(&window, "10,20,300,400,2", true);
    ASSERT_TRUE(window.isMaximized());
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(window.isMinimized());
    EXPECT_EQ(GetWindowPlacementText(&window), "10,20,300,400,1");
}

// A damaged or foreign placement is fitted to the available screen area: no overflow in the
// arithmetic, no window larger than the screen, and the window at least partly on it.
TEST_F(PlacementFixture, DamagedPlacementIsFittedToTheScreen)
{
    // The cases reach the integer limits, exceed any screen, lie far off it, or have right and
    // bottom before left and top.
    const QRect area = window.screen()->availableGeometry();
    for (const char *text : {"-2147483647,0,2147483647,10,1", "0,0,40000,40000,1", "0,0,40000,40000,2",
                             "2147483000,2147483000,2147483647,2147483647,1", "-5000,-5000,-4900,-4950,1",
                             "300,200,100,100,1"}) {
        SetWindowPlacementText(&window, text, true);
        const QRect normal = window.isMaximized() ? window.normalGeometry() : window.geometry();
        EXPECT_LE(normal.width(), area.width()) << text;
        EXPECT_LE(normal.height(), area.height()) << text;
        EXPECT_GT(normal.width(), 0) << text;
        EXPECT_GT(normal.height(), 0) << text;
        EXPECT_TRUE(normal.intersects(area)) << text;
        EXPECT_GE(normal.top(), area.top()) << text;
    }
}

TEST_F(PlacementFixture, SettingsStoreSavesAndLoadsTheWindowPosition)
{
    TqvSettingManager store;
    store.SaveWindowPosition("Main", "FormPos", &window);
    // Section and key are matched without regard to case.
    EXPECT_EQ(store.GetValue("main", "formpos").toString(), "50,60,250,160,1");
    store.SetValue("Main", "FormPos", Variant(QStringLiteral("10,20,300,400,2")));
    store.LoadWindowPosition("Main", "FormPos", &window);
    EXPECT_TRUE(window.isMaximized()); // the state item is honoured
    EXPECT_EQ(GetWindowPlacementText(&window), "10,20,300,400,2");
    store.SaveWindowPosition("Main", "FormPos", &window);
    EXPECT_EQ(store.GetValue("Main", "FormPos").toString(), "10,20,300,400,2");
    // A missing setting changes nothing; a Null one raises the conversion error.
    store.LoadWindowPosition("Main", "Missing", &window);
    EXPECT_TRUE(window.isMaximized());
    store.SetValue("Main", "Null", Variant::null());
    EXPECT_ANY_THROW(store.LoadWindowPosition("Main", "Null", &window));
    store.SaveWindowPosition("Main", "NoWindow", nullptr);
    EXPECT_EQ(store.GetValue("Main", "NoWindow").toString(), "");
}

} // namespace
