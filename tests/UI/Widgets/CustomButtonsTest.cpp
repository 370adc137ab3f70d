/*
 * Tests two button widgets through synthetic enter, leave and click events. The category button
 * starts selected and flips its checkbox icon on each click, but ignores clicks while disabled. It
 * shows a hover background only once `setTitleStr` has set one up. The hand button switches to a
 * pointing cursor while the pointer is over it. `MakeCategoryButton` gives every category test the
 * same sized, shown button, so clicks at (200, 36) land inside it.
 */
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include "QtPrinters.h"
#include "Widgets/PLXCustemButton.h"
#include "Widgets/VKHandButton.h"

namespace {

// Sends the same point as local, window and screen position, so hover handling runs without moving
// the real pointer.
void EnterButton(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &enter);
}

void Leave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

std::unique_ptr<PLXCustemButton> MakeCategoryButton() {
    auto b = std::make_unique<PLXCustemButton>();
    // Sized 400 × 72, so (200, 36) is the centre that every click below aims at.
    b->setGeometry(0, 0, 400, 72);
    b->setIconImage("checkbox_no", "checkbox_yes");
    b->show();
    return b;
}

}  // namespace

TEST(PLXCustemButton, StartsSelectedAndEachClickTogglesBeforeTheAction) {
    auto b = MakeCategoryButton();
    EXPECT_TRUE(b->isButtonEnabled());
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(b->shownIconName(), "checkbox_yes");
    QSignalSpy clicked(b.get(), &QAbstractButton::clicked);
    const struct {
        bool selected;
        const char* icon;
    } afterClick[] = {{false, "checkbox_no"}, {true, "checkbox_yes"}, {false, "checkbox_no"}};
    for (const auto& c : afterClick) {
        QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(200, 36));
        EXPECT_EQ(b->isSelected(), c.selected);
        EXPECT_EQ(b->shownIconName(), QLatin1String(c.icon));
    }
    // `clicked` fires once per click whichever way the state flips.
    EXPECT_EQ(clicked.count(), 3);
}

TEST(PLXCustemButton, ADisabledButtonNeitherTogglesNorActsAndDrawsWhite) {
    auto b = MakeCategoryButton();
    b->setTitleStr("Pictures", "JPEG, PNG");
    b->setButtonEnabled(false);
    QSignalSpy clicked(b.get(), &QAbstractButton::clicked);
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(200, 36));
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(clicked.count(), 0);
    EnterButton(b.get());
    // Entering a disabled button leaves the background name empty.
    EXPECT_EQ(b->backgroundImageName(), QString());  // no disabled picture set
    // (390, 5) lies near the top-right corner, clear of the title fields, so it samples the plain
    // fill.
    EXPECT_EQ(b->grab().toImage().pixelColor(390, 5), QColor(Qt::white));
}

TEST(PLXCustemButton, SelectedFlagAloneKeepsTheIconAndChangeButtonStartMovesBoth) {
    auto b = MakeCategoryButton();
    b->setIsSelected(false);
    // `setIsSelected` changes only the flag. The icon stays "checkbox_yes" until
    // `changeButtonStart` moves both.
    EXPECT_EQ(b->shownIconName(), "checkbox_yes");
    b->changeButtonStart(false);
    EXPECT_FALSE(b->isSelected());
    EXPECT_EQ(b->shownIconName(), "checkbox_no");
}

TEST(PLXCustemButton, HoverBackgroundOnlyAfterItIsSetUp) {
    auto b = MakeCategoryButton();
    EnterButton(b.get());
    // Without a title set, entering does not give the button focus.
    EXPECT_FALSE(b->isFocus());
    b->setTitleStr("Pictures", "JPEG, PNG");  // sets the hover background up
    // Fields start at x 52 and end 10 before the right edge: 400 − 52 − 10 = 338.
    EXPECT_EQ(b->titleTextField()->geometry(), QRect(52, 10, 338, 20));
    EXPECT_EQ(b->nodeTextField()->geometry(), QRect(52, 34, 338, 30));
    EnterButton(b.get());
    EXPECT_TRUE(b->isFocus());
    EXPECT_EQ(b->backgroundImageName(), "hover_bg");
    Leave(b.get());
    EXPECT_EQ(b->backgroundImageName(), QString());
}

TEST(VKHandButton, PointingHandWhileThePointerIsOver) {
    VKHandButton link(QStringLiteral("help"));
    link.show();
    EnterButton(&link);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    Leave(&link);
    EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);
}
