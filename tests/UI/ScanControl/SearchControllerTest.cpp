// The search of the results over the scripted bridge.
#include <QMenu>

#include <memory>

#include "Browser/VKSearchController.h"
#include "BrowserDoubles.h"
#include "UIPlatform/Texts.h"

namespace velmora::browser {
namespace {

using C = BrowserControl;

// Fixture over testing::BrowserTest, whose `browser` and `bridge` doubles the tests read; its
// helpers play the search field and the bridge's end-of-search notice.
class SearchControllerTest : public testing::BrowserTest {
protected:
    // Stands in for the bridge reporting that the running search ended; the controller then shows
    // results or starts a queued search.
    void Finish() {
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("DoSearchFinished"));
    }
    // The controller reads its text from browser.search, not from an argument, so it is set there
    // first; doSearch returns false while a search is already running.
    bool Search(VKSearchController& search, const QString& text) {
        browser.search = text;
        return search.doSearch();
    }
};

// The keys show the rule: any run of no-break spaces becomes one plain space, then one space is
// dropped from each end; plain space runs are kept, so "  photo  " keys as " photo ".
TEST_F(SearchControllerTest, Normalisation) {
    // U+00A0, the no-break space.
    const QChar nbsp(0x00A0);
    struct Case {
        QString text, key;
    };
    const Case cases[] = {
        {QStringLiteral("photo"), QStringLiteral("photo")},
        {QStringLiteral(" photo "), QStringLiteral("photo")},
        {QStringLiteral("  photo  "), QStringLiteral(" photo ")},
        {QStringLiteral("a") + nbsp + QStringLiteral("b"), QStringLiteral("a b")},
        {QStringLiteral("a") + nbsp + nbsp + nbsp + QStringLiteral("b"), QStringLiteral("a b")},
        {nbsp + QStringLiteral("x") + nbsp, QStringLiteral("x")},
        // The mis-read byte pair is text like any other.
        {QStringLiteral("\u00C2  x"), QStringLiteral("\u00C2  x")},
        {QString(), QString()},
        {QStringLiteral(" "), QString()},
    };
    // The input is streamed into each failure so a wrong key names its case.
    for (const Case& c : cases)
        EXPECT_EQ(VKSearchController::NormalizeSearchText(c.text), c.key) << c.text.toStdString();
}

// Blank queries search nothing and leave no blank recent; a repeated key
// searches once, except for the Desktop entry.
TEST_F(SearchControllerTest, BlankAndRepeatedQueries) {
    // Per case: the texts searched in turn, whether Desktop is selected, the DoSearchWithString
    // calls expected and the recents expected newest first, in both the controller and the
    // "searchRecent" default.
    struct Case {
        std::vector<QString> texts;
        bool desktop;
        int searches;
        QStringList recents;
    };
    // " cat " normalises to "cat", so it counts as a repeat; "Desktop" with desktop set searches
    // twice yet records no recent.
    const Case cases[] = {
        {{QStringLiteral(" ")}, false, 0, {}},
        {{QStringLiteral("  ")}, false, 0, {}},
        {{QStringLiteral("cat"), QStringLiteral("cat")}, false, 1, {QStringLiteral("cat")}},
        {{QStringLiteral("cat"), QStringLiteral(" cat ")}, false, 1, {QStringLiteral("cat")}},
        {{QStringLiteral("cat"), QStringLiteral("dog")},
         false,
         2,
         {QStringLiteral("dog"), QStringLiteral("cat")}},
        {{QStringLiteral("Desktop"), QStringLiteral("Desktop")}, true, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.front().toStdString());
        // The bridge double outlives each controller, so its call log is reset for every case.
        bridge.ClearCalls();
        bridge.searchKey.clear();
        VKSearchController search(browser);
        search.selectClear();
        search.setSelectDesktop(c.desktop);
        for (const QString& text : c.texts) {
            Search(search, text);
            // Each search ends before the next starts, so a second text is judged as a repeat, not
            // as typing during a running search.
            Finish();
        }
        EXPECT_EQ(bridge.CountOf("DoSearchWithString"), c.searches);
        EXPECT_EQ(search.recentSearches(), c.recents);
        EXPECT_EQ(ui::UserDefaults::standard().stringList(QStringLiteral("searchRecent")),
                  c.recents);
    }
}

// Typed on while a search ran: the newer text is searched once the running
// search ends, and the display waits for that one.
TEST_F(SearchControllerTest, TypingDuringSearchSearchesAgain) {
    VKSearchController search(browser);
    // The running search disables BackHome.
    EXPECT_TRUE(Search(search, QStringLiteral("abc")));
    EXPECT_FALSE(browser.enabled(C::BackHome));
    // A second doSearch while the first runs returns false and sends nothing: the bridge still
    // holds "abc".
    EXPECT_FALSE(Search(search, QStringLiteral("abcd")));
    EXPECT_EQ(bridge.searchKey, "abc");
    // Ending the first search starts the queued "abcd" instead of showing results, so nothing is
    // shown and BackHome stays off.
    Finish();
    EXPECT_EQ(bridge.searchKey, "abcd");
    EXPECT_EQ(search.lastSearchStr(), QStringLiteral("abcd"));
    EXPECT_TRUE(browser.shownHits.empty());
    EXPECT_FALSE(browser.enabled(C::BackHome));
    // Only the second finish shows results, once, and re-enables the bar's controls.
    Finish();
    EXPECT_EQ(bridge.CountOf("DoSearchWithString:abcd"), 2);
    EXPECT_EQ(browser.shownHits, std::vector<bool>{true});
    EXPECT_TRUE(browser.enabled(C::BackHome));
    EXPECT_TRUE(browser.enabled(C::CloseButton));
}

// Clearing after a search runs the empty search that restores the trees;
// with no search held it does nothing.
TEST_F(SearchControllerTest, ClearingRestoresTheFullTrees) {
    VKSearchController search(browser);
    // With nothing searched, clearing returns false and makes no bridge call.
    EXPECT_FALSE(search.searchClearButtonClick());
    EXPECT_EQ(bridge.CountOf("DoSearchWithString"), 0);
    Search(search, QStringLiteral("cat"));
    Finish();
    EXPECT_TRUE(search.searchClearButtonClick());
    EXPECT_EQ(bridge.CountOf("DoSearchWithString::DoSearchValue"), 1);
    Finish();
    // One flag per displayed search: true after "cat", false after the clearing search.
    EXPECT_EQ(browser.shownHits, (std::vector<bool>{true, false}));
}

// The recents menu lists what was searched, newest first; choosing one
// searches it again, "clear" empties the list.
TEST_F(SearchControllerTest, RecentsMenu) {
    VKSearchController search(browser);
    // Lists item texts without separators, wrapping disabled ones in parentheses so the
    // placeholder can be told from a recent named the same.
    auto titles = [&] {
        std::unique_ptr<QMenu> menu(search.searchMenu(nullptr));
        QStringList out;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator() && !a->isEnabled())
                out << QStringLiteral("(") + a->text() + QStringLiteral(")");
            else if (!a->isSeparator())
                out << a->text();
        }
        return out;
    };
    const QString none = QStringLiteral("(") + ui::texts::Text(QStringLiteral("NO_RECENT_SEARCH")) +
                         QStringLiteral(")");
    EXPECT_TRUE(titles().contains(none));
    Search(search, QStringLiteral("cat"));
    Finish();
    Search(search, QStringLiteral("dog"));
    Finish();
    const QStringList listed = titles();
    EXPECT_FALSE(listed.contains(none));
    // "dog", searched second, sits above "cat".
    EXPECT_LT(listed.indexOf(QStringLiteral("dog")), listed.indexOf(QStringLiteral("cat")));

    // One menu is kept for both triggers, so CLEAR is found in the menu that re-searched "cat".
    std::unique_ptr<QMenu> menu(search.searchMenu(nullptr));
    for (QAction* a : menu->actions()) {
        if (a->text() == QStringLiteral("cat"))
            a->trigger();
    }
    // A chosen recent is written into the search field and searched.
    EXPECT_EQ(browser.search, QStringLiteral("cat"));
    EXPECT_EQ(bridge.searchKey, "cat");
    for (QAction* a : menu->actions()) {
        if (a->text() == ui::texts::Text(QStringLiteral("CLEAR")))
            a->trigger();
    }
    EXPECT_TRUE(search.recentSearches().isEmpty());
    EXPECT_TRUE(titles().contains(none));
}

}  // namespace
}  // namespace velmora::browser
