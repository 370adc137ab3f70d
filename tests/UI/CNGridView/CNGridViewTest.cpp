// The thumbnail grid: geometry, loading and reuse, selection, hover, right
// clicks, notifications before the delegate, and the items' drawing rules.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "GridFixture.h"
#include "QtPrinters.h"

// Gives gtest a readable form for a CNRange in failure messages, printed as {location, length},
// for example {4, 16}.
inline void PrintTo(const CNRange& r, std::ostream* os) {
    *os << '{' << r.location << ", " << r.length << '}';
}

namespace {

// Builds the set of every index from location up to but not including location + length, so {4, 6}
// gives 4 to 9 and a length of 0 gives an empty set.
CNIndexSet IndexesOf(const CNRange& range) {
    CNIndexSet set;
    for (qint64 i = range.location; i < range.location + range.length; ++i) {
        set.insert(i);
    }
    return set;
}

// The cases imply square cells 150 wide: 600 / 150 gives 4 columns, and a width below one cell
// still gets 1. A 450-high clip shows 3 rows, and one spare row makes 4 rows, or 16 items. Offsets
// 151 and 300 both start at row 1, while 150 still starts at row 0.
TEST(CNGridView, GeometryOfTheClipGivesColumnsAndTheVisibleRangeWithOneSpareRow) {
    // Each case gives the clip size, item count and vertical scroll offset, then the expected
    // column count and range. At offset 3000 the first row is 19, so the location is 19 * 4 = 76,
    // and the length drops to 0 because only 10 items exist.
    const struct {
        const char* what;
        int clipWidth;
        int clipHeight;
        qint64 count;
        int scrollY;
        qint64 columns;
        CNRange range;
    } cases[] = {
        {"narrower than a cell: one column", 149, 450, 100, 0, 1, {0, 4}},
        {"exactly one cell wide", 150, 450, 100, 0, 1, {0, 4}},
        {"four columns, three rows and a spare", 600, 450, 100, 0, 4, {0, 16}},
        {"clip y 150 keeps row 0", 600, 450, 100, 150, 4, {0, 16}},
        {"clip y 151 starts at row 1", 600, 450, 100, 151, 4, {4, 16}},
        {"clip y 300 starts at row 1", 600, 450, 100, 300, 4, {4, 16}},
        {"fewer items than cells", 600, 450, 10, 0, 4, {0, 10}},
        {"the range stops at the last item", 600, 450, 10, 151, 4, {4, 6}},
        {"past the last row: nothing", 600, 450, 10, 3000, 4, {76, 0}},
        {"no items", 600, 450, 0, 0, 4, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a fresh grid, so nothing is carried over from the case before it.
        GridInScrollArea g(c.clipWidth, c.clipHeight, c.count);
        g.makeRoomToScroll(100000);
        g.scrollTo(c.scrollY);
        // ASSERT rather than EXPECT: if the clip did not reach the requested offset, the range
        // checks that follow would be judged against the wrong position, so the case stops here.
        ASSERT_EQ(g.grid->clippedRect().y(), c.scrollY);
        EXPECT_EQ(g.grid->columnsInGridView(), c.columns);
        // The range, the visible index set and the indexes that actually hold views must all agree
        // with one another.
        EXPECT_EQ(g.grid->visibleItemRange(), c.range);
        EXPECT_EQ(g.grid->visibleIndexes(), IndexesOf(c.range));
        // Views stand exactly at the indexes of the range.
        EXPECT_EQ(g.grid->indexesForVisibleItems(), IndexesOf(c.range));
    }
}

// An empty grid has no height and never calls the source for an item.
TEST(CNGridView, HeightFollowsTheRowsAndNoItemIsAskedForAnEmptyGrid) {
    GridInScrollArea empty(600, 450, 0);
    EXPECT_EQ(empty.grid->height(), 0);
    EXPECT_TRUE(empty.source.asked.empty());

    // Ten items in 4 columns fill rows of 4, 4 and 2, so the height is 3 rows of 150. The width
    // follows the 600-wide clip.
    GridInScrollArea ten(600, 450, 10);
    EXPECT_EQ(ten.grid->height(), 3 * 150);
    EXPECT_EQ(ten.grid->width(), 600);
}

// A point maps to row y / 150 and column x / 150, and the index is row * 4 + column. For example,
// (599, 160) is row 1, column 3, which is index 7. (310, 310) would be index 10, which is past the
// last item. x = 600 is outside the fourth column, so it does not wrap onto the next row.
TEST(CNGridView, LocationsMapToIndexesAndBack) {
    GridInScrollArea g(600, 450, 10);  // 4 columns, rows of 4, 4 and 2
    const struct {
        QPoint location;
        qint64 index;
    } cases[] = {
        {{0, 0}, 0},
        {{149, 149}, 0},
        {{150, 0}, 1},
        {{599, 160}, 7},
        {{600, 160}, CNNotFound},  // the right edge is no cell of the next row
        {{700, 10}, CNNotFound},   // right of the last column
        {{310, 310}, CNNotFound},  // past the last item
        {{-1, 10}, CNNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.location.x() << ',' << c.location.y());
        EXPECT_EQ(g.grid->indexForItemAtLocation(c.location), c.index);
    }
    // Item points count from 1 as (column, row). Index 9 is zero-based row 2, column 1, which
    // gives (2, 3).
    EXPECT_EQ(g.grid->locationForItemAtIndex(0), CNMakeItemPoint(1, 1));
    EXPECT_EQ(g.grid->locationForItemAtIndex(9), CNMakeItemPoint(2, 3));
    EXPECT_EQ(g.grid->rectForItemAtIndex(5), QRect(150, 150, 150, 150));

    // Centred, the first cell moves in by half the space left over.
    GridInScrollArea centred(640, 450, 10);
    centred.grid->setUseCenterAlignment(true);
    centred.grid->reloadData();
    centred.settle();
    // At 640 wide, 4 columns take 600, which leaves 40. Half of that, 20, becomes the inset, so
    // index 5 moves from (150, 150) to (170, 170), in both x and y.
    EXPECT_EQ(centred.grid->contentInset(), 20);
    EXPECT_EQ(centred.grid->rectForItemAtIndex(5), QRect(170, 170, 150, 150));
    // (10, 25) lies inside the 20-point inset, so it hits no cell, while (25, 25) falls in cell 0.
    EXPECT_EQ(centred.grid->indexForItemAtLocation({25, 25}), 0);
    EXPECT_EQ(centred.grid->indexForItemAtLocation({10, 25}), CNNotFound);
    EXPECT_EQ(centred.itemAt(5)->geometry(), QRect(170, 170, 150, 150));
}

// Scrolls 1000 items in steps of 37 pixels, so most stops fall part-way into a row, and checks
// that views are reused instead of created.
TEST(CNGridView, ScrollingReusesViewsAndNeverMakesMoreThanTheVisibleRowsAndASpareRow) {
    GridInScrollArea g(600, 450, 1000);
    const int rowsWithSpare = 4;
    // Steps from the top to the scroll bar's maximum. The ASSERT stops at the first offset where
    // more than 4 rows of 4 views are up.
    for (int y = 0; y <= g.area.verticalScrollBar()->maximum(); y += 37) {
        g.scrollTo(y);
        ASSERT_LE(g.grid->numberOfVisibleItems(), rowsWithSpare * 4);
    }
    // The bound allows one row of 4 beyond the 16 that can be visible at once.
    EXPECT_LE(g.source.created, rowsWithSpare * 4 + 4);
    // Every visible view stands at its own cell and shows its own file.
    for (qint64 index : g.grid->indexesForVisibleItems()) {
        EXPECT_EQ(g.itemAt(index)->geometry(), g.grid->rectForItemAtIndex(index));
        EXPECT_EQ(g.itemAt(index)->node(), g.source.nodeFor(index));
    }
}

// The count drops from 100 to 5 without any item being removed, and the reload only asks the
// source for indexes 0 to 4.
TEST(CNGridView, ReloadAfterTheCountShrankAsksOnlyForTheNewVisibleIndexes) {
    GridInScrollArea g(600, 450, 100);
    g.source.count = 5;
    g.source.asked.clear();
    g.grid->reloadData();
    g.settle();
    // 5 items in 4 columns make 2 rows, which gives a height of 300.
    EXPECT_EQ(g.source.asked, (std::vector<qint64>{0, 1, 2, 3, 4}));
    EXPECT_EQ(g.grid->indexesForVisibleItems(), (CNIndexSet{0, 1, 2, 3, 4}));
    EXPECT_EQ(g.grid->height(), 2 * 150);
    // The old views wait for reuse rather than being made again.
    EXPECT_EQ(g.source.created, 16);
}

// Resizing the clip changes the columns and the width right away. The view of index 3, though,
// keeps its old place in the fourth column at (450, 0).
TEST(CNGridView, AfterAWidthChangeShownViewsStayUntilTheClipNextMoves) {
    GridInScrollArea g(600, 450, 100);
    CNGridViewItem* fourth = g.itemAt(3);
    g.area.resize(450, 450);  // four columns become three
    g.settle();
    EXPECT_EQ(g.grid->columnsInGridView(), 3);
    EXPECT_EQ(g.grid->width(), 450);
    EXPECT_EQ(fourth->geometry(), QRect(450, 0, 150, 150));
    // A 1-pixel scroll moves the clip. Only then is index 3 relaid to row 1, column 0 of the
    // 3-column layout, at (0, 150).
    g.scrollTo(1);
    EXPECT_EQ(fourth->geometry(), QRect(0, 150, 150, 150));
    EXPECT_EQ(g.grid->indexesForVisibleItems(), IndexesOf(g.grid->visibleItemRange()));
}

// Insert, reload and remove each work on single indexes. Views whose index shifts are renumbered
// and moved, not rebuilt.
TEST(CNGridView, SingleItemChangesRenumberViewsAndAskOnlyForWhatChanged) {
    GridInScrollArea g(600, 450, 10);
    CNGridViewItemBase* third = g.itemAt(2);

    g.source.count = 11;
    g.source.asked.clear();
    g.grid->insertItemAtIndex(2, false);
    g.settle();
    // Inserting at 2 pushes the old view of index 2 to index 3, and the source is asked only for
    // the new item 2.
    EXPECT_EQ(g.grid->visibleItemAtIndex(3), third);
    EXPECT_EQ(third->index(), 3);
    EXPECT_EQ(third->geometry(), g.grid->rectForItemAtIndex(3));
    EXPECT_EQ(g.source.asked, (std::vector<qint64>{2}));

    g.source.asked.clear();
    g.grid->reloadItemsAtIndexes({5}, false);
    g.settle();
    EXPECT_EQ(g.source.asked, (std::vector<qint64>{5}));

    g.source.count = 9;
    g.source.asked.clear();
    // Removing 1 and 2 shifts every later item down by two. Each of indexes 1 to 8 now shows a
    // different node, so each is asked again.
    g.grid->removeItemsAtIndexes({1, 2}, false);
    g.settle();
    EXPECT_EQ(g.grid->numberOfItems(), 9);
    // Views made: 10 for the first layout plus 1 for the inserted item, which gives 11.
    EXPECT_EQ(g.source.asked, (std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(g.grid->indexesForVisibleItems(), IndexesOf({0, 9}));
    // Nothing was made anew: the views went back to the reuse queue.
    EXPECT_EQ(g.source.created, 11);
}

// Scrolls a selected item far out of sight, stepping one row of 150 at a time up to 30000.
TEST(CNGridView, SelectedViewsStayWhileTheOthersAreStillRecycled) {
    GridInScrollArea g(600, 450, 1000);
    g.grid->selectItem(g.itemAt(1));
    const CNGridViewItemBase* selected = g.itemAt(1);
    for (int y = 0; y <= 30000; y += 150) {
        g.scrollTo(y);
    }
    // The selected view is still attached at index 1 even though its row left the clip long ago.
    EXPECT_EQ(g.grid->visibleItemAtIndex(1), selected);
    EXPECT_TRUE(selected->selected());
    // The rows in sight, a spare row and the selected view: no more.
    EXPECT_LE(g.source.created, 16 + 1);

    // A reload keeps the selection; once deselected, every view is reusable.
    g.grid->reloadData();
    g.settle();
    // The selection survives a reload, by index.
    EXPECT_EQ(g.grid->selectedIndexes(), CNIndexSet{1});
    g.grid->deselectAllItems();
    g.scrollTo(0);
    g.scrollTo(3000);
    // After deselecting and scrolling, every view ever made is either shown or waiting in the
    // reuse queue under the default identifier, so none is lost.
    EXPECT_EQ(g.grid->numberOfVisibleItems() +
                  g.grid->reuseableItemCount(QLatin1String(kCNDefaultItemIdentifier)),
              g.source.created);
}

// Observers and the delegate write to one log, so their order shows.
struct Log : CNGridViewDelegate {
    // Every notification posted through the shared default center is logged as "note <name>". The
    // item index is appended when the info carries one.
    Log() {
        connection = QObject::connect(
            CNGridViewNotificationCenter::defaultCenter(), &CNGridViewNotificationCenter::posted,
            [this](const QString& name, QObject*, const QVariantMap& info) {
                QString line = QStringLiteral("note ") + name;
                if (info.contains(QLatin1String(CNGridViewItemIndexKey))) {
                    line +=
                        QLatin1Char(' ') + Index(info.value(CNGridViewItemIndexKey).toLongLong());
                }
                entries << line;
            });
    }
    // The lambda captures this. Without the disconnect, a later notification from the shared
    // center would write into a destroyed Log.
    ~Log() override { QObject::disconnect(connection); }
    // CNNotFound is logged as "none", for example when the mouse hovers over empty space.
    static QString Index(qint64 i) {
        return i == CNNotFound ? QStringLiteral("none") : QString::number(i);
    }
    void willHoverItemAtIndex(CNGridView*, qint64 i, qint64) override {
        entries << QStringLiteral("delegate willHover ") + Index(i);
    }
    void willUnhoverItemAtIndex(CNGridView*, qint64 i, qint64) override {
        entries << QStringLiteral("delegate willUnhover ") + Index(i);
    }
    void willSelectItemAtIndex(CNGridView*, qint64 i, qint64) override {
        entries << QStringLiteral("delegate willSelect ") + Index(i);
    }
    void didSelectItemAtIndex(CNGridView*, qint64 i, qint64) override {
        entries << QStringLiteral("delegate didSelect ") + Index(i);
    }
    void didDeselectAllItems(CNGridView*) override {
        entries << QStringLiteral("delegate didDeselectAll");
    }
    // Joins the menu's indexes with commas, so {1, 2} is logged as "delegate menu 1,2".
    void didActivateContextMenuWithIndexes(CNGridView*, const CNIndexSet& s, qint64) override {
        QStringList list;
        for (qint64 i : s) {
            list << QString::number(i);
        }
        entries << QStringLiteral("delegate menu ") + list.join(QLatin1Char(','));
    }
    QStringList entries;
    QMetaObject::Connection connection;
};

// For each step of a selection, the notification comes first and the delegate call right after it.
TEST(CNGridView, NotificationsArePostedBeforeTheDelegateHears) {
    GridInScrollArea g(600, 450, 10);
    Log log;
    g.grid->setDelegate(&log);
    g.grid->selectItem(g.itemAt(3));
    EXPECT_EQ(log.entries, (QStringList{"note CNGridViewWillSelectItem 3", "delegate willSelect 3",
                                        "note CNGridViewDidSelectItem 3", "delegate didSelect 3"}));
}

// With Shift, the range runs from the nearest end of the current selection to the clicked item.
// From {1, 3}, clicking 7 adds 4 to 7. From {8}, clicking 5 adds 5 to 7.
TEST(CNGridView, SelectionWithNoneCtrlOrShift) {
    const auto none = Qt::NoModifier;
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    const struct {
        const char* what;
        bool multiple;
        CNIndexSet before;
        qint64 clicked;
        Qt::KeyboardModifiers modifiers;
        CNIndexSet after;
    } cases[] = {
        {"single: a click selects", false, {}, 2, none, {2}},
        {"single: Ctrl on a selected item deselects it", false, {2}, 2, ctrl, {}},
        {"single: a plain click on a selected item keeps it", false, {2}, 2, none, {2}},
        {"multiple: a click replaces the selection", true, {1, 5}, 3, none, {3}},
        {"multiple: a click on a selected item leaves only it", true, {1, 5}, 5, none, {5}},
        {"multiple: Ctrl adds", true, {1}, 3, ctrl, {1, 3}},
        {"multiple: Ctrl removes", true, {1, 3}, 3, ctrl, {1}},
        {"multiple: Shift with nothing selected selects the item", true, {}, 6, shift, {6}},
        {"multiple: Shift extends up from the highest", true, {1, 3}, 7, shift, {1, 3, 4, 5, 6, 7}},
        {"multiple: Shift extends down to the item", true, {8}, 5, shift, {5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GridInScrollArea g(600, 450, 10);
        g.grid->setAllowsMultipleSelection(c.multiple);
        // The starting selection is built through the grid one item at a time before the click
        // under test.
        for (qint64 i : c.before) {
            g.grid->selectItem(g.itemAt(i));
        }
        g.grid->selectItemAtIndex(c.clicked, c.modifiers);
        EXPECT_EQ(g.grid->selectedIndexes(), c.after);
        // Each of the 10 views must show the same selected state as the grid's index set.
        for (qint64 i = 0; i < 10; ++i) {
            EXPECT_EQ(g.itemAt(i)->selected(), c.after.contains(i)) << "item " << i;
        }
    }
}

// Sends only a press. The grid is expected to act on the right-button press itself.
void RightClick(CNGridView* grid, QPoint at) {
    QTest::mousePress(grid, Qt::RightButton, Qt::NoModifier, at);
}

// The grid's menu popup is replaced by a recorder. It reads the index set the grid stored in the
// data of the menu's first action.
TEST(CNGridView, RightClicksSelectAndOpenTheMenuWithTheIndexes) {
    QList<CNIndexSet> menusShown;
    // SetContextMenuPopper returns the popper it replaced, so it can be put back at the end of the
    // test.
    const auto previous = CNGridView::SetContextMenuPopper([&](QMenu* menu, const QPoint&) {
        menusShown << menu->actions().first()->data().value<CNIndexSet>();
    });
    const struct {
        const char* what;
        bool withMenu;
        CNIndexSet before;
        QPoint at;
        CNIndexSet after;
        QList<CNIndexSet> menus;
        QStringList tail;  // the last entries of the log
    } cases[] = {
        {"empty space deselects everything and opens no menu",
         true,
         {1, 2},
         {400, 400},
         {},
         {},
         {"note CNGridViewDidDeselectAllItems", "delegate didDeselectAll"}},
        {"an unselected item becomes the only selection",
         true,
         {1, 2},
         {460, 10},
         {3},
         {{3}},
         {"note CNGridViewRightMouseButtonClickedOnItem", "delegate menu 3"}},
        {"a selected item keeps the selection; the menu carries all of it",
         true,
         {1, 2},
         {160, 10},
         {1, 2},
         {{1, 2}},
         {"note CNGridViewRightMouseButtonClickedOnItem", "delegate menu 1,2"}},
        {"without a menu the selection still changes and nothing more is posted",
         false,
         {1},
         {460, 10},
         {3},
         {},
         {"note CNGridViewDidSelectItem 3", "delegate didSelect 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case builds a new grid and menu. In the case without a menu, the grid is never
        // given one, so no right-click notification is expected.
        GridInScrollArea g(600, 450, 10);
        g.grid->setAllowsMultipleSelection(true);
        QMenu menu;
        menu.addAction(QStringLiteral("Recover"));
        if (c.withMenu) {
            g.grid->setItemContextMenu(&menu);
        }
        for (qint64 i : c.before) {
            g.grid->selectItem(g.itemAt(i));
        }
        // The Log starts after the pre-selection, so the tail covers only the right click. Only
        // the last entries are compared, because a click can log more than the tail lists.
        Log log;
        g.grid->setDelegate(&log);
        menusShown.clear();
        RightClick(g.grid, c.at);
        EXPECT_EQ(g.grid->selectedIndexes(), c.after);
        EXPECT_EQ(menusShown, c.menus);
        // Ensures the log holds at least as many entries as the tail before taking that many from
        // its end.
        ASSERT_GE(log.entries.size(), c.tail.size());
        EXPECT_EQ(log.entries.mid(log.entries.size() - c.tail.size()), c.tail);
    }
    // Restores the earlier popper so that later tests are not recorded by this test's lambda,
    // which captures the local list by reference.
    CNGridView::SetContextMenuPopper(previous);
}

// A move with no button held counts as hovering. DragTo below sends the same move with the left
// button held.
void MoveTo(CNGridView* grid, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(grid->mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid, &move);
}

// The source is set to give no view for index 3, so that cell stays empty after the reload.
TEST(CNGridView, ACellWithoutAViewStaysEmptySelectsNothingAndIsAskedAgain) {
    GridInScrollArea g(600, 450, 10);
    g.source.missing = {3};
    g.grid->reloadData();
    g.settle();
    EXPECT_EQ(g.grid->visibleItemAtIndex(3), nullptr);
    g.grid->setAllowsMultipleSelection(true);
    g.grid->selectItem(g.itemAt(1));
    // (460, 10) is the cell of index 3. A right click there clears item 1 and selects nothing,
    // because the cell has no view.
    RightClick(g.grid, {460, 10});
    EXPECT_TRUE(g.grid->selectedIndexes().empty());
    g.source.asked.clear();
    // Updating the visible rect asks again only for the index that still has no view.
    g.grid->updateVisibleRect();  // the clip's next move
    EXPECT_EQ(g.source.asked, std::vector<qint64>{3});
}

// With 5 items, (160, 20) is index 1, and (400, 400) would be index 10, which is empty space.
TEST(CNGridView, HoverMovesFromAnItemOntoEmptySpace) {
    GridInScrollArea g(600, 450, 5);
    Log log;
    g.grid->setDelegate(&log);
    MoveTo(g.grid, QPoint(160, 20));
    EXPECT_TRUE(g.itemAt(1)->hovered());
    // Leaving the item un-hovers it first, then reports a hover over no item.
    MoveTo(g.grid, QPoint(400, 400));
    EXPECT_EQ(log.entries,
              (QStringList{"note CNGridViewWillHoverItem 1", "delegate willHover 1",
                           "note CNGridViewWillUnhoverItem 1", "delegate willUnhover 1",
                           "note CNGridViewWillHoverItem none", "delegate willHover none"}));
    EXPECT_FALSE(g.itemAt(1)->hovered());
    EXPECT_EQ(g.grid->lastHoveredIndex(), CNNotFound);
}

void DragTo(CNGridView* grid, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(grid->mapToGlobal(at)), Qt::NoButton,
                     Qt::LeftButton, modifiers);
    QApplication::sendEvent(grid, &move);
}

// A drag from (10, 10) to (320, 160) spans columns 0 to 2, since x 320 lies in 300–449, and rows 0
// and 1. That marks 0, 1, 2, 4, 5 and 6.
TEST(CNGridView, DragSelectionMarksTheItemsUnderTheRubberBandOnly) {
    const struct {
        const char* what;
        bool dragSelection;
        bool escapeFirst;
        CNIndexSet marked;
    } cases[] = {
        {"off by default", false, false, {}},
        {"on", true, false, {0, 1, 2, 4, 5, 6}},
        {"Escape stops it", true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GridInScrollArea g(600, 450, 10);
        g.grid->setAllowsMultipleSelection(true);
        g.grid->setAllowsMultipleSelectionWithDrag(c.dragSelection);
        if (c.escapeFirst) {
            QTest::keyClick(g.grid, Qt::Key_Escape);
        }
        // The Log is never set as the delegate here, so any entries could only come from
        // notifications.
        Log log;
        DragTo(g.grid, {10, 10});
        DragTo(g.grid, {320, 160});
        std::set<qint64> marked;
        for (qint64 i = 0; i < 10; ++i) {
            if (g.itemAt(i)->selected()) {
                marked.insert(i);
            }
        }
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(g.grid->indexesMarkedBySelectionFrame(), c.marked);
        // Marked, not selected: no selection and nothing posted.
        EXPECT_TRUE(g.grid->selectedIndexes().empty());
        EXPECT_TRUE(log.entries.isEmpty());
        if (c.marked.empty()) {
            continue;
        }
        // The frame runs from the first drag point to the second: 320 − 10 = 310 wide and 160 − 10
        // = 150 high.
        EXPECT_EQ(g.grid->selectionFrameView()->geometry(), QRect(10, 10, 310, 150));
        // Shrinking the band unmarks what it left.
        DragTo(g.grid, {160, 20});
        EXPECT_EQ(g.grid->indexesMarkedBySelectionFrame(), (CNIndexSet{0, 1}));
        EXPECT_FALSE(g.itemAt(5)->selected());
    }
}

// Two equal indexes in a row post one double-click, and a third equal index adds nothing. A lone
// CNNotFound posts nothing, and so does the four-click list.
TEST(CNGridView, ClicksAreSortedIntoSingleAndDoubleClicks) {
    const struct {
        QList<qint64> clicks;
        QStringList posted;
    } cases[] = {
        {{4}, {"click 4"}},
        {{4, 4}, {"double 4"}},
        {{4, 5}, {"click 4", "click 5"}},
        {{4, 4, 4}, {"double 4"}},
        {{4, 4, 5}, {"double 4", "click 5"}},
        {{4, 5, 5}, {"click 4", "double 5"}},
        {{4, 5, 4}, {"click 4", "click 5", "click 4"}},
        {{CNNotFound}, {}},
        {{1, 2, 3, 4}, {}},
    };
    // One grid serves every case, so each case sees only the notifications from its own call.
    GridInScrollArea g(600, 450, 10);
    for (const auto& c : cases) {
        QStringList posted;
        // The connection is dropped after each case, because the lambda captures that case's local
        // list by reference.
        auto connection = QObject::connect(
            CNGridViewNotificationCenter::defaultCenter(), &CNGridViewNotificationCenter::posted,
            [&](const QString& name, QObject*, const QVariantMap& info) {
                const QString index = info.value(CNGridViewItemIndexKey).toString();
                if (name == QLatin1String(CNGridViewDidClickItemNotification)) {
                    posted << QStringLiteral("click ") + index;
                } else if (name == QLatin1String(CNGridViewDidDoubleClickItemNotification)) {
                    posted << QStringLiteral("double ") + index;
                }
            });
        g.grid->handleClicks(c.clicks);
        QObject::disconnect(connection);
        EXPECT_EQ(posted, c.posted);
    }
}

// An item in grid b is selected directly on the view, without going through the grid. Deselecting
// all from grid a must still clear it.
TEST(CNGridView, ADeselectAllFromAnyGridClearsTheItemsOfEveryGrid) {
    GridInScrollArea a(600, 450, 5);
    GridInScrollArea b(600, 450, 5);
    b.itemAt(2)->setSelected(true);
    a.grid->selectItem(a.itemAt(1));
    a.grid->deselectAllItems();
    EXPECT_FALSE(a.itemAt(1)->selected());
    EXPECT_FALSE(b.itemAt(2)->selected());
}

// A picture is shrunk whole into 90 points a side, its shape kept.
TEST(CNGridViewItem, ThumbnailIsLimitedTo90PointsASideAndPlacedInTheTile) {
    // Each picture is centred on (77.5, 67.5). For example, 1600 × 1200 scales by 90 / 1600 to 90
    // × 67.5, which puts it at x = 77.5 − 45 = 32.5 and y = 67.5 − 33.75 = 33.75.
    const struct {
        QSize image;
        QRectF drawn;
    } cases[] = {
        {{120, 60}, {32.5, 45, 90, 45}},
        {{1600, 1200}, {32.5, 33.75, 90, 67.5}},  // a landscape photograph
        {{1200, 1600}, {43.75, 22.5, 67.5, 90}},  // a portrait one
        {{40, 40}, {57.5, 47.5, 40, 40}},         // small pictures keep their size
        {{60, 20}, {47.5, 57.5, 60, 20}},
        {{300, 300}, {32.5, 22.5, 90, 90}},
    };
    for (const auto& c : cases) {
        CNGridViewItem item;
        // A solid red image of the case's size, so only its size affects the result.
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(Qt::red);
        item.refImageWithImage(image);
        EXPECT_EQ(item.imageRect(), c.drawn);
    }
}

// An image with zero width, zero height or no size at all leaves the 90 × 90 placeholder in place.
TEST(CNGridViewItem, AnEmptyThumbnailLeavesThePlaceholder) {
    CNGridViewItem item;
    QImage placeholder(90, 90, QImage::Format_ARGB32);
    placeholder.fill(Qt::gray);
    item.setItemImage(placeholder);
    for (const QSize size : {QSize(0, 10), QSize(10, 0), QSize()}) {
        item.refImageWithImage(QImage(size, QImage::Format_ARGB32));
        EXPECT_EQ(item.itemImage().size(), QSize(90, 90));
    }
}

// While the busy source reports true, a click on the check box tells the delegate nothing.
// Otherwise the delegate hears index 7, and the picture follows the node's state: 0 gives
// checkbox_yes, while 1 and 2 give checkbox_no.
TEST(CNGridViewItem, TheCheckBoxIsInertOnlyWhileAScanRunsUnpaused) {
    // Records each index the item passes on to its delegate.
    struct Recorder : CNGridViewItemDelegate {
        void doSelectItem(qint64 index) override { indexes.push_back(index); }
        std::vector<qint64> indexes;
    };
    const struct {
        bool scanBusy;
        int nodeState;
        bool told;
        const char* picture;
    } cases[] = {
        {true, 0, false, ""},
        {false, 0, true, "checkbox_yes"},
        {false, 2, true, "checkbox_no"},
        {false, 1, true, "checkbox_no"},
    };
    for (const auto& c : cases) {
        // The lambda reads the current case by reference, so it must be replaced before the loop
        // moves on.
        CNGridViewItem::SetScanBusySource([&] { return c.scanBusy; });
        TestNode node(QStringLiteral("a.jpg"), c.nodeState);
        Recorder delegate;
        CNGridViewItem item;
        item.setIndex(7);
        item.setNode(&node);
        item.setDelegate(&delegate);
        item.show();
        // Clicks the item's own button, not the item.
        QTest::mouseClick(item.itemButton(), Qt::LeftButton);
        EXPECT_EQ(delegate.indexes, c.told ? std::vector<qint64>{7} : std::vector<qint64>{});
        EXPECT_EQ(item.itemButton()->imageName(), QLatin1String(c.picture));
    }
    // Clears the busy source so that no later test calls a lambda that refers to this loop's case.
    CNGridViewItem::SetScanBusySource({});
}

// An item filled with an index, selection, hover, node, title and image must come back blank from
// prepareForReuse.
TEST(CNGridViewItem, ReuseClearsTheItemForItsNextFile) {
    CNGridViewItem item;
    TestNode node;
    item.setIndex(4);
    item.setSelected(true);
    item.setHovered(true);
    item.setNode(&node);
    item.setItemTitle(QStringLiteral("a.jpg"));
    item.setItemImage(QImage(10, 10, QImage::Format_ARGB32));
    // After reuse the index is CNNotFound, the flags are off, and the image, title and node are
    // all cleared.
    item.prepareForReuse();
    EXPECT_EQ(item.index(), CNNotFound);
    EXPECT_FALSE(item.selected());
    EXPECT_FALSE(item.hovered());
    EXPECT_TRUE(item.itemImage().isNull());
    EXPECT_TRUE(item.itemTitle().isEmpty());
    EXPECT_EQ(item.node(), nullptr);
}

}  // namespace
