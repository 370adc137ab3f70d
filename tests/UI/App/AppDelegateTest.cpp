// The application delegate: the weekly version check, the main window once,
// quitting with and without a running scan, the menus and links, and the
// disk callbacks.
#include "VKAppDelegate.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include "LoopbackServer.h"
#include "QtPrinters.h"
#include "ShellFixture.h"
#include "TopView/ApplicationMenuButton.h"
#include "TopView/TCImageWindow.h"
#include "UIPlatform/NotificationCenter.h"
#include "UIPlatform/Texts.h"
#include "VKAboutWindowController.h"
#include "platform/desktop/Workspace.h"
#include "support/TestSupport.h"

using velmora::ui::Notification;
using velmora::ui::NotificationCenter;
using velmora::ui::PrivateSettings;
using velmora::ui::UserDefaults;

namespace {

// Stands in for the scan the delegate asks about. The test sets running and paused directly, even
// in the middle of a quit, and reads them back afterwards. Each PauseOrResumeScan flips paused, so
// a pause followed by a resume leaves the flag where it began; only toggles tells the two apart.
class FakeScan : public VKScanControl {
public:
    bool running = false, paused = false;
    // Counts every pause or resume the delegate asked for. A quit question that pauses the scan
    // and is then answered against a scan that has since ended should leave exactly one.
    int toggles = 0;
    bool IsScanRunning() override { return running; }
    bool IsPause() override { return paused; }
    void PauseOrResumeScan() override {
        ++toggles;
        paused = !paused;
    }
};

// Tests push one script per expected modal window onto modal.script and one answer per expected
// question onto alerts.answers. Ending with modal.unscripted and alerts.unscripted at zero means
// nothing came up that was not planned.
class DelegateTest : public ShellTest {
protected:
    // Wires the delegate to fakes. Windows, the scan, quitting and the workspace all report into
    // events, scan and workspace, so nothing real opens or ends. watchDevices stays false unless
    // asked, so no device monitor starts.
    std::unique_ptr<VKAppDelegate> MakeDelegate(bool watchDevices = false) {
        VKAppDelegateWiring wiring;
        // Records "root " followed by the result path. With no path stored, the event is "root "
        // with its trailing blank, which is the string the expectations compare against.
        wiring.makeRootWindow = [this](const QString& rsfPath) {
            events.push_back("root " + rsfPath);
            // roots owns the main windows and the delegate keeps only a raw pointer. Clearing
            // roots between cases destroys them.
            roots.push_back(std::make_unique<QWidget>());
            return roots.back().get();
        };
        // A plain widget named "AboutWindow" is enough for a modal script to recognise that About
        // came up.
        wiring.makeAboutWindow = [this]() -> QWidget* {
            events.push_back("about");
            auto* about = new QWidget();
            about->setObjectName("AboutWindow");
            return about;
        };
        // Both are fixture members, so they outlive every delegate made inside a test.
        wiring.scan = &scan;
        // Quitting only records "closeApp", so the test process keeps running. Tests count these
        // entries to learn whether the program would end, and how many times.
        wiring.closeApp = [this] { events.push_back("closeApp"); };
        wiring.workspace = &workspace;
        wiring.watchDevices = watchDevices;
        return std::make_unique<VKAppDelegate>(std::move(wiring));
    }

    // Launches and waits until the version check has ended; `early` tells
    // whether it had ended before the launch call returned.
    void Launch(VKAppDelegate& delegate, bool* early = nullptr) {
        // The spy is attached before the call, so a signal emitted synchronously inside
        // applicationDidFinishLaunching is counted too.
        QSignalSpy finished(&delegate, &VKAppDelegate::launchCheckFinished);
        delegate.applicationDidFinishLaunching();
        if (early)
            *early = finished.count() > 0;
        // count() is checked first because wait() only sees emissions that come after it starts. A
        // check that had already ended would otherwise sit out the whole 15 seconds and fail.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(15000)) << "the launch check never ended";
    }

    FakeScan scan;
    velmora::platform::RecordingWorkspace workspace;
    // An ordered log of what the fakes saw. Tests compare it whole, so both the order and the
    // absence of extra windows are checked.
    std::vector<QString> events;
    std::vector<std::unique_ptr<QWidget>> roots;
};

}  // namespace

// The stored time of the last check decides whether launching fetches. The boundary is inclusive
// at seven days: 6 days 23 hours is 518400 + 82800 = 601200 s, 3600 s short of 604800, so it is
// not due, while exactly 604800 s is. Absent, blank and unparsable values all count as due.
TEST_F(DelegateTest, VersionCheckRunsOnTheFirstRunAndThenWeekly) {
    // The server reports version 1. No case here sees a newer version, so no update window appears
    // and modal.shown stays empty.
    LoopbackServer server(Http(200, UpdatePlist("<integer>1</integer>")));
    // The fixture's clock gives a fixed now, so FormatCheckTime(now) equals what the delegate
    // stores when it checks.
    const QDateTime now = clock.Now();
    struct Case {
        const char* what;
        QVariant stored;  // invalid: nothing stored
        bool due;
    } cases[] = {
        {"first run", QVariant(), true},
        {"a single blank", QString(" "), true},
        {"six days and 23 hours",
         velmora::app::FormatCheckTime(now.addSecs(-(6 * 86400 + 23 * 3600))), false},
        {"exactly seven days", velmora::app::FormatCheckTime(now.addDays(-7)), true},
        {"eight days", velmora::app::FormatCheckTime(now.addDays(-8)), true},
        {"unparsable", QString("last Tuesday"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Calling the fixture's SetUp again lets each case start as a new test would. The server
        // outlives it and keeps counting.
        SetUp();
        SetLinks(server.Url("/update.plist"));
        if (c.stored.isValid())
            PrivateSettings::shared().setValue("upDataTimeStr", c.stored);
        // The server is shared by all cases, so its running total of connections is compared as a
        // difference.
        const int before = server.connections;
        auto delegate = MakeDelegate();
        Launch(*delegate);

        EXPECT_EQ(server.connections - before, c.due ? 1 : 0);
        const QString after = PrivateSettings::shared().stringValue("upDataTimeStr");
        // A case that is not due must leave the old value untouched. Every case that keeps a
        // stored value is one of those.
        EXPECT_EQ(after, c.due ? velmora::app::FormatCheckTime(now) : c.stored.toString())
            << "the time is stored before the fetch, and only when checking";
        EXPECT_EQ(events, std::vector<QString>{"root "});
        EXPECT_TRUE(modal.shown.empty());
        // Taking part in the usage statistics is never switched on unasked.
        EXPECT_FALSE(UserDefaults::standard().contains("Participate"));
        // Cleared so the next case's exact comparisons start from nothing.
        events.clear();
        roots.clear();
    }
}

// The version in the reply is compared with the running one. Only a larger number opens the update
// window, even when it comes as a string, and it opens before the main window. Bad bodies, server
// errors and silence all end the check quietly.
TEST_F(DelegateTest, OnlyANewerRemoteVersionShowsTheUpdateWindowBeforeTheMainWindow) {
    struct Case {
        const char* what;
        QByteArray response;  // empty: the server stays silent
        bool update;
    } cases[] = {
        {"newer", Http(200, UpdatePlist("<integer>2</integer>")), true},
        {"newer, as a string", Http(200, UpdatePlist("<string>12</string>")), true},
        {"equal", Http(200, UpdatePlist("<integer>1</integer>")), false},
        {"older", Http(200, UpdatePlist("<integer>0</integer>")), false},
        {"not a property list", Http(200, "<html>maintenance</html>"), false},
        {"server error", Http(500, UpdatePlist("<integer>9</integer>")), false},
        {"silent past the time-out", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Short time-outs let the silent case give up well inside Launch's 15-second wait.
        velmora::app::NetworkTimeouts() = {2000, 300};
        // Made per case because each case has its own reply. An empty reply means the connection
        // is accepted but never answered.
        LoopbackServer server(c.response);
        SetLinks(server.Url("/update.plist"));
        auto delegate = MakeDelegate();
        if (c.update) {
            // Runs in place of the update window's modal loop. The window's object name goes into
            // events, so the order against "root " can be checked.
            modal.script.push_back([&](QWidget* window) {
                events.push_back("update window " + window->objectName());
                // The window checks again for itself, then the user closes it.
                VKCheckUpdateWindowController* controller = delegate->checkUpdateWindow();
                // Waiting keeps the event loop turning, so the window's own second request to the
                // loopback server can complete.
                QSignalSpy done(controller, &VKCheckUpdateWindowController::checkFinished);
                EXPECT_TRUE(done.wait(15000));
                EXPECT_EQ(controller->panel(), VKCheckUpdateWindowController::Panel::HaveUpdate);
                // Closing through the controller ends the run. The value returned stands as the
                // run's result.
                controller->closeWindow();
                return 0;
            });
        }
        // Starts true, so the expectation below passes only because Launch stored false, which
        // happens when the check had not ended by the time the launch call returned.
        bool early = true;
        Launch(*delegate, &early);
        // The fetch is asynchronous in every case, including the ones whose answer is a failure.
        EXPECT_FALSE(early) << "the launch waited for the network";
        if (c.update) {
            EXPECT_EQ(events, (std::vector<QString>{"update window UpdateVersionXib", "root "}));
            // The update window is kept above the main window that follows it.
            EXPECT_TRUE(delegate->checkUpdateWindow()->window()->windowFlags().testFlag(
                Qt::WindowStaysOnTopHint));
        } else {
            EXPECT_EQ(events, std::vector<QString>{"root "});
            EXPECT_TRUE(modal.shown.empty());
        }
        EXPECT_EQ(modal.unscripted, 0);
        events.clear();
        roots.clear();
    }
}

// SetLinks is not called, so every address is as installed, which is empty. The fixture's asked
// list records any request made, and it must stay empty through both the launch check and the
// menu's check.
TEST_F(DelegateTest, TheShippedSettingsMakeNoRequestAtAll) {
    // First run with the settings as installed: the check is due, but the
    // addresses are empty.
    auto delegate = MakeDelegate();
    Launch(*delegate);
    EXPECT_EQ(events, std::vector<QString>{"root "});
    // The menu's update check says no address is configured, asking nobody.
    modal.script.push_back([&](QWidget*) {
        VKCheckUpdateWindowController* controller = delegate->checkUpdateWindow();
        QSignalSpy done(controller, &VKCheckUpdateWindowController::checkFinished);
        EXPECT_TRUE(done.count() > 0 || done.wait(5000));
        EXPECT_EQ(controller->panel(), VKCheckUpdateWindowController::Panel::NotConfigured);
        controller->closeWindow();
        return 0;
    });
    // The menu is built before its items are looked up by name.
    delegate->applicationMenu();
    delegate->menuItem("checkUpdate")->trigger();
    EXPECT_EQ(modal.shown.size(), 1u);
    EXPECT_EQ(events, std::vector<QString>{"root "}) << "the main window opens once";
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // list.
    EXPECT_TRUE(asked.empty()) << asked.size() << " requests, first "
                               << asked.front().toString().toStdString();
}

// The result path comes from the stored "rsfPath" and is passed to the root window factory. A
// second call shows the existing window rather than making another.
TEST_F(DelegateTest, TheMainWindowOpensOnceWithTheResultFileToOpen) {
    UserDefaults::standard().setValue("rsfPath", "/home/u/scan.Velmora");
    auto delegate = MakeDelegate();
    delegate->runRootWindow();
    delegate->runRootWindow();
    EXPECT_EQ(events, std::vector<QString>{"root /home/u/scan.Velmora"});
    ASSERT_NE(delegate->rootWindow(), nullptr);
    EXPECT_TRUE(delegate->rootWindow()->isVisible());
}

// Without a scan, quitting asks nothing and posts one "ExportRSFFile". A window can answer it with
// "stay" to keep the program. With a scan, one question is asked and the scan stays paused while
// it is open. Quit (1) ends the program with the scan still paused; no (0) keeps the program and
// leaves paused false.
TEST_F(DelegateTest, QuittingAsksOnlyWhileAScanRunsAndNoResumesIt) {
    struct Case {
        const char* what;
        bool running, pausedByUser;
        int answer;  // -2: no question expected
        bool closes, pausedAfter;
        bool stay = false;  // a window with an unsaved result keeps the program
    } cases[] = {
        {"no scan", false, false, -2, true, false},
        {"no scan, a result the user stays with", false, false, -2, false, false, true},
        {"scan, yes", true, false, 1, true, true},
        {"scan, no", true, false, 0, false, false},
        {"scan paused by the user, no", true, true, 0, false, false},
        {"scan paused by the user, yes", true, true, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // A fresh fake, so flags and toggles from the previous case do not carry over.
        scan = FakeScan{};
        scan.running = c.running;
        scan.paused = c.pausedByUser;
        events.clear();
        auto delegate = MakeDelegate();
        delegate->applicationDidFinishLaunching();
        std::vector<QString> posted;
        QObject observer;
        // Each save offer is recorded. In the "stay" case the observer marks the object carried by
        // the notification, which is how a window keeps the program open.
        NotificationCenter::defaultCenter().addObserver(
            &observer, "ExportRSFFile", [&](const Notification& n) {
                posted.push_back(n.name);
                if (c.stay)
                    n.object.value<QObject*>()->setProperty("stay", true);
            });
        // An answer is queued only when a question is expected, so an unexpected question counts
        // as unscripted.
        if (c.answer != -2)
            alerts.answers.push_back(c.answer);

        delegate->applicationMenu();
        delegate->menuItem("exit")->trigger();
        // Checked before the event loop turns: the answer has not been applied yet, so the scan is
        // paused and the program still open. This shows the answer is taken asynchronously.
        if (c.running) {
            EXPECT_TRUE(scan.paused) << "paused while the question is open";
            EXPECT_TRUE(std::find(events.begin(), events.end(), "closeApp") == events.end());
        }
        // Lets the pending answer be processed.
        QTest::qWait(0);

        const bool closed = std::find(events.begin(), events.end(), "closeApp") != events.end();
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(scan.paused, c.pausedAfter);
        EXPECT_EQ(alerts.shown.size(), c.answer == -2 ? 0u : 1u) << "one question at most";
        // A running scan skips the save offer: the question takes its place.
        EXPECT_EQ(posted.size(), c.running ? 0u : 1u);
        if (!alerts.shown.empty()) {
            // Worded as a quit: its answer ends the program, and what the
            // scan found goes with it, which the words say.
            EXPECT_EQ(alerts.shown[0].message, velmora::ui::texts::Text("PLX_QUIT_SCAN_TITLE"));
            EXPECT_TRUE(alerts.shown[0].message.startsWith("Quit"))
                << alerts.shown[0].message.toStdString();
            EXPECT_EQ(alerts.shown[0].defaultButton, "Quit");
            EXPECT_FALSE(alerts.shown[0].icon.isNull());
            const QString info = alerts.shown[0].informative;
            EXPECT_EQ(info, velmora::ui::texts::Text("PLX_QUIT_SCAN_NODE"));
            EXPECT_TRUE(info.contains(QStringLiteral("lost"))) << info.toStdString();
        }
        EXPECT_EQ(alerts.unscripted, 0);
    }
}

// The quit question answered after the scan ended behind it (a quick scan
// does not wait for the answer) is judged against what is true then: Quit
// quits as with a result on show, which the windows may offer to save
// first (and keep the program); "continue" has no scan left to resume.
TEST_F(DelegateTest, AQuitAnsweredAfterTheScanEndedIsJudgedAgain) {
    // The scan ends while the question is open. Quit then behaves as a quit without a scan: one
    // offer, and the program ends unless the window keeps it. Continue does nothing more.
    const struct {
        const char* what;
        int answer;
        bool windowKeeps;  // the window's offer to save ends with "stay"
        bool closes;
        size_t offers;  // "ExportRSFFile" posts
    } cases[] = {
        {"quit, the window keeps its result", 1, true, false, 1},
        {"quit, nothing kept", 1, false, true, 1},
        {"continue", 0, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        scan = FakeScan{};
        scan.running = true;
        events.clear();
        // Exactly one answer, so a second question would be unscripted.
        alerts.answers = {c.answer};
        auto delegate = MakeDelegate();
        delegate->applicationDidFinishLaunching();
        size_t offers = 0;
        QObject window;
        NotificationCenter::defaultCenter().addObserver(
            &window, "ExportRSFFile", [&](const Notification& n) {
                ++offers;
                if (c.windowKeeps)
                    n.object.value<QObject*>()->setProperty("stay", true);
            });
        delegate->applicationMenu();
        delegate->menuItem("exit")->trigger();
        // The pause must already have happened; otherwise the scan ending below would not be
        // "behind" an open question.
        ASSERT_TRUE(scan.paused);
        // The scan ends while the question is open; its answer comes after.
        scan.running = false;
        scan.paused = false;
        QTest::qWait(0);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(offers, c.offers);
        // Closes only when nobody kept the program and the answer was Quit.
        EXPECT_EQ(std::count(events.begin(), events.end(), "closeApp"), c.closes ? 1 : 0);
        EXPECT_EQ(scan.toggles, 1) << "only the pause while the question was open";
        EXPECT_EQ(alerts.unscripted, 0);
    }
}

// One question at a time, with the real message boxes: no quit question
// over another window's open question, nor a second one over the first;
// the one open, answered after the scan ended, asks the windows about
// their result before the program ends.
TEST_F(DelegateTest, OneQuitQuestionAtATime) {
    // Without the fixture's presenter the delegate shows real QMessageBox windows, which the boxes
    // helper finds among the visible top-level widgets.
    velmora::ui::SetAlertPresenter(nullptr);
    scan.running = true;
    auto delegate = MakeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->applicationMenu();
    size_t offers = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, "ExportRSFFile",
                                                    [&](const Notification&) { ++offers; });
    auto boxes = [] {
        std::vector<QMessageBox*> shown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                shown.push_back(box);
        return shown;
    };

    // A window's own question (a browser's sheet) is open.
    QWidget browser;
    browser.show();
    // open() shows the box window-modally and returns at once, so the test can carry on while it
    // is up.
    auto* other =
        new QMessageBox(QMessageBox::Warning, "Go back home?", {}, QMessageBox::Ok, &browser);
    other->open();
    // With another box open, quitting neither adds a box nor pauses the scan.
    delegate->menuItem("exit")->trigger();
    EXPECT_EQ(boxes().size(), 1u) << "a quit question over another question";
    EXPECT_EQ(scan.toggles, 0) << "the scan was paused for a question never asked";
    // Answered and deleted, so the quits that follow see no other question.
    other->done(0);
    delete other;

    // Quit twice while the scan runs: one question.
    delegate->menuItem("exit")->trigger();
    delegate->menuItem("exit")->trigger();
    std::vector<QMessageBox*> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), velmora::ui::texts::Text("PLX_QUIT_SCAN_TITLE"));
    EXPECT_TRUE(scan.paused);
    EXPECT_EQ(offers, 0u);

    // The scan ends behind it; Quit then asks the windows first.
    scan.running = false;
    scan.paused = false;
    // The default button is found by its object name. It is the Quit button, as the fixture's
    // alerts show with defaultButton "Quit".
    auto* quit = shown[0]->findChild<QAbstractButton*>("alertDefaultButton");
    ASSERT_NE(quit, nullptr);
    quit->click();
    // Lets the click's outcome be processed: the windows are offered a save and the program ends.
    QTest::qWait(0);
    EXPECT_EQ(offers, 1u);
    EXPECT_EQ(std::count(events.begin(), events.end(), "closeApp"), 1);
    EXPECT_TRUE(boxes().empty());
}

// A termination notice ends the program even while a scan runs, with no question, and hides the
// main window. "ChangeAllWindowTitle" is passed on as one "ChangeWindowTitle".
TEST_F(DelegateTest, AppWillTerminateEndsWithoutAskingAndTitlesAreReposted) {
    scan.running = true;
    auto delegate = MakeDelegate();
    delegate->applicationDidFinishLaunching();
    // Lets anything queued by the launch run before observers are counted.
    QTest::qWait(0);
    int titles = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, "ChangeWindowTitle",
                                                    [&](const Notification&) { ++titles; });
    NotificationCenter::defaultCenter().post("ChangeAllWindowTitle");
    EXPECT_EQ(titles, 1);
    NotificationCenter::defaultCenter().post("appWillTerminate");
    EXPECT_EQ(events.back(), "closeApp");
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_FALSE(delegate->rootWindow()->isVisible());
    // Gone from the centre: a second post reaches nobody.
    NotificationCenter::defaultCenter().post("appWillTerminate");
    EXPECT_EQ(std::count(events.begin(), events.end(), "closeApp"), 1);
}

// Each item's text is its key's English text. Participate follows the stored setting. Help,
// Contact and Support open their addresses through the workspace, and an item without an address
// shows a question saying so instead.
TEST_F(DelegateTest, MenusCarryTheirKeysTextsAndLinksOpenThroughTheWorkspace) {
    velmora::ui::PrivateSettings::shared().setValue(
        "en", QVariantMap{{"OnlineHelp", "https://help.example/"},
                          {"SupportTeam", "https://support.example/"},
                          {"Translate", ""}});
    // Stored as true, so the participation item starts out checked.
    UserDefaults::standard().setValue("Participate", true);
    auto delegate = MakeDelegate();
    delegate->applicationMenu();
    namespace texts = velmora::ui::texts;
    EXPECT_EQ(delegate->menuItem("about")->text(),
              texts::Format("MENU_ABOUT_NAME", {texts::Text("WINDOW_TOP_TITLE")}));
    for (const auto& [outlet, key] : {std::pair{"checkUpdate", "MENU_CHECK_UPDTE"},
                                      {"exit", "MENU_EXIT"},
                                      {"onlineHelp", "MENU_ONLINE_HELP"},
                                      {"supportCenter", "MENU_SUPPORT_CENTER"},
                                      {"minimize", "MENU_MINIMIZE"},
                                      {"participate", "MENU_PARTICIPATE"}}) {
        EXPECT_EQ(delegate->menuItem(outlet)->text(), texts::Text(key)) << outlet;
        // A text equal to its key means the key has no English text.
        EXPECT_NE(texts::Text(key), key) << "no English text for " << key;
    }
    EXPECT_TRUE(delegate->menuItem("pInCustomer")->isChecked());

    // Each read uses the opposite default, so a missing value cannot make the expectation pass.
    delegate->menuItem("pInCustomer")->trigger();
    EXPECT_FALSE(UserDefaults::standard().boolValue("Participate", true));
    delegate->menuItem("pInCustomer")->trigger();
    EXPECT_TRUE(UserDefaults::standard().boolValue("Participate", false));

    delegate->menuItem("onlineHelp")->trigger();
    // Contact opens the online help address, which is why it appears twice in the expected list.
    delegate->contactUSAction();
    delegate->menuItem("supportCenter")->trigger();
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(workspace.urls,
              (std::vector<std::string>{"https://help.example/", "https://help.example/",
                                        "https://support.example/"}));

    // An item without an address (as shipped) opens nothing and says so,
    // never nothing at all.
    velmora::ui::PrivateSettings::shared().setValue("en", QVariantMap{});
    const struct {
        const char* item;
        const char* says;
    } unset[] = {{"onlineHelp", "No online help address"},
                 {"supportCenter", "No support center address"},
                 {nullptr, "No translation help address"}};
    for (const auto& u : unset) {
        SCOPED_TRACE(u.says);
        alerts.shown.clear();
        // One answer per question, so each item's message can be dismissed.
        alerts.answers.push_back(1);
        if (u.item)
            delegate->menuItem(u.item)->trigger();
        else
            delegate->helpTranslate();
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_TRUE(alerts.shown[0].informative.contains(QString::fromUtf8(u.says)))
            << alerts.shown[0].informative.toStdString();
        EXPECT_FALSE(alerts.shown[0].message.isEmpty());
    }
    // Still three: none of the items without an address opened anything.
    EXPECT_EQ(workspace.urls.size(), 3u);
    EXPECT_EQ(alerts.unscripted, 0);
}

// The windows draw their own title bars: the menu is reached by a button
// there. It opens the delegate's menu with the application's items in
// order, every item does its work, Quit asks while a scan runs, and the
// key equivalents work in the window holding the button.
TEST_F(DelegateTest, TheTitleBarButtonOpensTheApplicationMenuAndItsKeysWork) {
    velmora::ui::PrivateSettings::shared().setValue(
        "en", QVariantMap{{"OnlineHelp", "https://help.example/"},
                          {"SupportTeam", "https://support.example/"}});
    auto delegate = MakeDelegate();
    TCImageWindow window;
    window.resize(400, 200);
    // The button sits in the window's title bar and fetches the menu through the callback whenever
    // it is needed.
    auto* button = new ApplicationMenuButton(QRect(370, 10, 16, 16), window.titleBarView(),
                                             [&] { return delegate->applicationMenu(); });
    window.show();
    // Qt 6.5 deprecates setActiveWindow for activateWindow.
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    QApplication::setActiveWindow(&window);
#else
    window.activateWindow();
#endif
    // Activation is awaited so that key presses typed later reach the window's shortcuts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(button->isVisible());

    // Each applicationMenu call hands back the same QMenu. The popup check below relies on this,
    // because the button gets its menu through its own call.
    QMenu* menu = delegate->applicationMenu();
    QStringList order;
    // Separators are written as "-", submenus by their menu's object name, and the other items by
    // their own.
    for (QAction* item : menu->actions())
        order << (item->isSeparator() ? "-"
                  : item->menu()      ? item->menu()->objectName()
                                      : item->objectName());
    EXPECT_EQ(order,
              QStringList({"about", "checkUpdate", "participate", "-", "hideSelf", "hideOther",
                           "showAll", "-", "windowMenu", "helpMenu", "-", "exit"}));
    // Submenus are looked up by the names "aWindow" and "help", which differ from their object
    // names in the order above.
    EXPECT_EQ(delegate->submenu("aWindow")->title(), velmora::ui::texts::Text("MENU_WINDOW"));
    EXPECT_EQ(delegate->submenu("help")->title(), velmora::ui::texts::Text("MENU_HELP"));
    // Every title is a text, never a key.
    for (QMenu* m : {menu, delegate->submenu("aWindow"), delegate->submenu("help")})
        for (QAction* item : m->actions())
            if (!item->isSeparator())
                EXPECT_FALSE(item->text().isEmpty() || item->text().startsWith("MENU_"))
                    << item->objectName().toStdString();

    QTest::mouseClick(button, Qt::LeftButton);
    // The popup shows asynchronously, so the check polls for up to two seconds. Hiding it
    // afterwards keeps it from taking the input meant for the rest of the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }, 2000));
    menu->hide();

    // Each item does what it says.
    modal.script.push_back([&](QWidget* about) {
        EXPECT_EQ(about->objectName(), "AboutWindow");
        return 0;
    });
    delegate->menuItem("about")->trigger();
    modal.script.push_back([&](QWidget*) {
        VKCheckUpdateWindowController* controller = delegate->checkUpdateWindow();
        QSignalSpy done(controller, &VKCheckUpdateWindowController::checkFinished);
        EXPECT_TRUE(done.count() > 0 || done.wait(5000));
        controller->closeWindow();
        return 0;
    });
    delegate->menuItem("checkUpdate")->trigger();
    EXPECT_EQ(modal.shown.size(), 2u) << "About, then the update window";
    // "Participate" was not stored in this test, so the first trigger turns it on.
    delegate->menuItem("participate")->trigger();
    EXPECT_TRUE(UserDefaults::standard().boolValue("Participate", false));
    delegate->menuItem("onlineHelp")->trigger();
    delegate->menuItem("supportCenter")->trigger();
    EXPECT_EQ(workspace.urls,
              (std::vector<std::string>{"https://help.example/", "https://support.example/"}));
    // Quit during a scan asks first; no keeps the program and its scan.
    scan.running = true;
    // An answer of no: the scan, paused for the question, is running again afterwards, and the
    // program stays.
    alerts.answers.push_back(0);
    delegate->menuItem("exit")->trigger();
    QTest::qWait(0);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, velmora::ui::texts::Text("PLX_QUIT_SCAN_TITLE"));
    EXPECT_FALSE(scan.paused);
    EXPECT_EQ(std::count(events.begin(), events.end(), "closeApp"), 0);

    // The key equivalents, typed into the window with the button.
    EXPECT_EQ(delegate->menuItem("exit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(delegate->menuItem("onlineHelp")->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(delegate->menuItem("minimize")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    EXPECT_EQ(delegate->menuItem("hideSelf")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    // F1 goes to the window holding the button and adds a third address: the help address again.
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_EQ(workspace.urls.size(), 3u) << "F1 opens the online help";
    alerts.answers.push_back(0);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QTest::qWait(0);
    EXPECT_EQ(alerts.shown.size(), 2u) << "Ctrl+Q asks as the Quit item does";
    // Without a scan, Ctrl+Q ends the program without asking.
    scan.running = false;
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QTest::qWait(0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "closeApp"), 1);
    EXPECT_EQ(alerts.unscripted, 0);
    EXPECT_EQ(modal.unscripted, 0);
}

// About from the menu, under the real modal loop, put away by the small
// button of its title bar or by its own Close button: its run ends, so no
// modal run is left to make Home and the other windows' buttons ignore
// every press for the rest of the program. Check for Updates the same.
TEST_F(DelegateTest, AboutAndTheUpdateWindowEndTheirRunHoweverTheyAreClosed) {
    // With the real modal loop, trigger() blocks until the window's run ends. Timers are then the
    // only way to act while it is blocked.
    velmora::ui::SetModalRunner(nullptr);
    auto delegate = [&] {
        VKAppDelegateWiring wiring;
        wiring.makeAboutWindow = []() -> QWidget* {
            // A real controller. It is deleted when its window is destroyed, so it never outlives
            // the widget the delegate received.
            auto* about = new VKAboutWindowController(nullptr);
            QWidget* window = about->window();
            QObject::connect(window, &QObject::destroyed, about, &QObject::deleteLater);
            return window;
        };
        wiring.closeApp = [] {};
        wiring.watchDevices = false;
        return std::make_unique<VKAppDelegate>(std::move(wiring));
    }();
    delegate->applicationMenu();
    const struct {
        const char* what;
        const char* item;
        std::function<void(QWidget*)> close;
    } cases[] = {
        {"About, its title bar's button", "about",
         [](QWidget* w) {
             static_cast<TCImageWindow*>(w)
                 ->buttonToLayout(TCImageWindow::ButtonKind::Close)
                 ->click();
         }},
        {"About, its Close button", "about",
         [](QWidget* w) { w->findChild<QPushButton*>("closeButton")->click(); }},
        {"Check for Updates, its title bar's button", "checkUpdate",
         [](QWidget* w) {
             static_cast<TCImageWindow*>(w)
                 ->buttonToLayout(TCImageWindow::ButtonKind::Close)
                 ->click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<QWidget> shown;
        bool closed = false;
        // The window comes up inside the menu item's call; it is closed from
        // the loop it runs in. A run nobody ends is ended after a while with
        // a failure, instead of hanging the test.
        QTimer poll;
        poll.setInterval(20);
        // Fires inside the blocked menu call. The first modal widget seen is closed once, through
        // the case's own control.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modalWidget = QApplication::activeModalWidget();
            if (!closed && modalWidget) {
                shown = modalWidget;
                closed = true;
                c.close(modalWidget);
            }
        });
        poll.start();
        QTimer guard;
        guard.setSingleShot(true);
        // After five seconds, records a failure and stops the run, so that trigger() returns and
        // the test ends rather than hanging.
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the window's run was still going";
            if (shown)
                velmora::ui::Modal().StopModal(shown, 0);
        });
        guard.start(5000);
        delegate->menuItem(c.item)->trigger();
        // Both timers are stopped once the run has ended, before the next case starts.
        guard.stop();
        poll.stop();
        EXPECT_TRUE(closed) << "no modal window came up";
        // No run may be left behind, whichever control closed the window.
        EXPECT_FALSE(velmora::ui::Modal().AnyRunning());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Without a menu (a window made by a test, say) there is no button.
TEST(ApplicationMenuButtonTest, NoMenuNoButton) {
    QWidget bar;
    // The callback returns no menu, so the button stays hidden and popupMenu opens no popup.
    ApplicationMenuButton button(QRect(0, 0, 16, 16), &bar, [] { return nullptr; });
    bar.show();
    EXPECT_FALSE(button.isVisible());
    button.popupMenu();  // nothing to open, nothing happens
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Each arrival posts a list holding one map: a path under /dev, a size, a name and a flag set only
// for whole disks. A removal posts a single map naming the device without /dev under "USBPath".
TEST_F(DelegateTest, DiskCallbacksPostOneDictionaryPerArrival) {
    using velmora::platform::BlockDeviceEvent;
    auto delegate = MakeDelegate();
    std::vector<std::pair<QString, QVariant>> posted;
    QObject observer;
    for (const char* name : {"RefreshAttachDevice", "RefreshDetachDevice"})
        NotificationCenter::defaultCenter().addObserver(&observer, name,
                                                        [&](const Notification& n) {
                                                            posted.push_back({n.name, n.object});
                                                        });
    // The size is 1u << 20, that is 1048576 bytes, and must come through unchanged.
    delegate->diskEvent({BlockDeviceEvent::Kind::Appeared, "add", "sdz", "disk", 1u << 20});
    delegate->diskEvent({BlockDeviceEvent::Kind::Appeared, "add", "sdz1", "partition", 4096});
    delegate->diskEvent({BlockDeviceEvent::Kind::Gone, "remove", "sdz", "disk", 0});
    ASSERT_EQ(posted.size(), 3u);
    // value(0) yields an empty map rather than failing when the list is empty. The size check on
    // the next line catches that case.
    const QVariantMap disk = posted[0].second.toList().value(0).toMap();
    EXPECT_EQ(posted[0].second.toList().size(), 1);
    EXPECT_EQ(disk.value("VolumePath").toString(), "/dev/sdz");
    EXPECT_EQ(disk.value("VolumeSize").toULongLong(), 1u << 20);
    EXPECT_TRUE(disk.value("isDisk").toBool());
    EXPECT_TRUE(disk.contains("VolumeName"));
    const QVariantMap volume = posted[1].second.toList().value(0).toMap();
    EXPECT_EQ(volume.value("VolumePath").toString(), "/dev/sdz1");
    EXPECT_FALSE(volume.value("isDisk").toBool());
    EXPECT_EQ(posted[2].first, "RefreshDetachDevice");
    // Named as the results browser knows the disk of its scan.
    EXPECT_EQ(posted[2].second.toMap().value("USBPath").toString(), "sdz");
}

TEST_F(DelegateTest, ALoopDeviceAppearingAndGoingIsPosted) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "attaching a loop device needs root";
    // Passing true starts watching for real devices, which only happens after the launch call.
    auto delegate = MakeDelegate(true);
    delegate->applicationDidFinishLaunching();
    if (!delegate->isWatchingDevices())
        GTEST_SKIP() << "no device events can be received here";
    std::vector<std::pair<QString, QVariantMap>> posted;
    QObject observer;
    for (const char* name : {"RefreshAttachDevice", "RefreshDetachDevice"})
        NotificationCenter::defaultCenter().addObserver(
            &observer, name, [&](const Notification& n) {
                posted.push_back({n.name, n.object.toList().value(0).toMap()});
            });

    velmora::test::TempDir dir;
    // 4 << 20 zero bytes give a 4194304-byte image, the size the attach post must report.
    velmora::test::WriteFile(dir / "disk.img", std::vector<uint8_t>(4 << 20, 0));
    velmora::test::LoopDevice loop(dir / "disk.img");
    if (loop.node().empty())
        GTEST_SKIP() << "no loop device could be attached here";
    const std::string device = loop.node();
    const QString path = QString::fromStdString(device);
    auto attached = [&] {
        for (const auto& [name, info] : posted)
            if (name == "RefreshAttachDevice" && info.value("VolumePath") == path)
                return true;
        return false;
    };
    // Device events arrive asynchronously, so this waits up to 20 seconds for a post naming the
    // loop device.
    const bool appeared = QTest::qWaitFor(attached, 20000);
    // Posts from this index on belong to the detach, so an attach post that comes late is not
    // mistaken for it.
    const size_t before = posted.size();
    loop.Detach();
    ASSERT_TRUE(appeared) << device << " attached but nothing was posted";
    for (const auto& [name, info] : posted) {
        // Each attach post for the loop device must describe a whole disk the size of the image.
        if (name == "RefreshAttachDevice" && info.value("VolumePath") == path) {
            EXPECT_TRUE(info.value("isDisk").toBool());
            EXPECT_EQ(info.value("VolumeSize").toULongLong(), 4u << 20);
        }
    }
    // Waits only among the posts that came after detaching.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (size_t i = before; i < posted.size(); ++i)
                if (posted[i].first == "RefreshDetachDevice")
                    return true;
            return false;
        },
        20000))
        << device << " detached unseen";
}
