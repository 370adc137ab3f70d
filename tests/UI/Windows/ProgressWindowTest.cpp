// The save and load progress window driven by scripted poller notices.
#include <functional>
#include <string>

#include <QDir>
#include <QLabel>
#include <QProgressBar>

#include "TopView/TCImageWindow.h"
#include "UIPlatform/Texts.h"
#include "WindowTestSupport.h"
#include "Windows/DiskTexts.h"
#include "Windows/VKProgressWindow.h"

namespace velmora::windows {
namespace {

using testing::PostRecorder;
using testing::Pump;

class ProgressWindowTest : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ui::SetAlertPresenter(&alerts);
    }
    void TearDown() override {
        ui::SetAlertPresenter(nullptr);
        WindowTest::TearDown();
    }
    void Post(const QString& name) { ui::NotificationCenter::defaultCenter().post(name); }
    // Runs `window` modally to its end: the bar full, the work ending with
    // `code`, the end notice (after `before`, when given) posted from inside
    // the modal loop.
    void RunToEnd(VKProgressWindow& window, int64_t code, const QString& before = {}) {
        bridge.saveTotal = 10;
        bridge.saveCurrent = 10;
        bridge.saveError = code;
        modal.script.push_back([this, before](QWidget* w) {
            if (!before.isEmpty())
                Post(before);
            Post(QStringLiteral("QueryProgressFinish"));
            // The end runs on the window's next timer tick.
            for (int i = 0; i < 200 && modal.IsRunning(w); ++i)
                QTest::qWait(5);
            return ui::kModalAborted;
        });
        window.runModal();
        Pump();
    }
    // The alert a load that ends with `code` shows (empty when none or more).
    QString LoadEndAlert(int64_t code) {
        alerts.shown.clear();
        alerts.answers = {1};
        VKProgressWindow window(QStringLiteral("NormalScranValue"), false);
        RunToEnd(window, code);
        EXPECT_EQ(window.getResult(), 0);
        return alerts.shown.size() == 1 ? alerts.shown[0].informative : QString();
    }

    ui::ScriptedAlerts alerts;
};

// The bar follows current x 100 / total and never moves back.
TEST_F(ProgressWindowTest, BarOnlyMovesForward) {
    struct Report {
        uint64_t total, current;
        int bar;
    };
    const Report reports[] = {{0, 0, 0},      {200, 50, 25}, {200, 30, 25},
                              {400, 200, 50}, {100, 40, 50}, {100, 100, 100}};
    VKProgressWindow window(QStringLiteral("QueryProgressInfo"), true);
    for (const Report& r : reports) {
        bridge.saveTotal = r.total;
        bridge.saveCurrent = r.current;
        Post(QStringLiteral("QueryProgressInfo"));
        EXPECT_EQ(window.progress()->value(), r.bar) << r.current << "/" << r.total;
    }
}

// The end: the codes that count as success, the alert of a failure, and
// "ShowDetailWindow" posted once after a successful load only.
TEST_F(ProgressWindowTest, EndOfWorkByCodeAndMode) {
    struct Case {
        bool save;
        int64_t code;
        int result;
        size_t alertsShown;
        size_t detailPosts;
    };
    const Case cases[] = {
        {false, 0, 1, 0, 1},
        // No attached device matches the result (its edi image, a disk).
        {false, 6, 0, 1, 0},
        {false, 7, 0, 1, 0},
        {false, 3, 0, 1, 0},
        // Only the low half of this code is 6.
        {false, (int64_t{1} << 32) | 6, 0, 1, 0},
        {true, 0, 1, 0, 0},
        {true, 9, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "save " << c.save << " code " << c.code);
        alerts.shown.clear();
        alerts.answers = {1};
        PostRecorder detail(QStringLiteral("ShowDetailWindow"));
        const QString name =
            c.save ? QStringLiteral("QueryProgressInfo") : QStringLiteral("NormalScranValue");
        VKProgressWindow window(name, c.save);
        RunToEnd(window, c.code, name);
        EXPECT_EQ(window.getResult(), c.result);
        EXPECT_EQ(window.getErrorCode(), c.code);
        EXPECT_EQ(alerts.shown.size(), c.alertsShown);
        EXPECT_EQ(detail.posts.size(), c.detailPosts);
        EXPECT_FALSE(window.window()->isVisible());
        // A second end notice after the window is gone changes nothing.
        Post(QStringLiteral("QueryProgressFinish"));
        Pump();
        EXPECT_EQ(detail.posts.size(), c.detailPosts);
        EXPECT_EQ(alerts.shown.size(), c.alertsShown);
    }
}

// A load of a damaged file (code 8) tells the user how many records were
// left out; the browser opens on what was loaded, and a file that fails its
// checks, or of which nothing was loaded, stays a failure.
TEST_F(ProgressWindowTest, DamagedLoadTellsWhatWasLeftOut) {
    struct Case {
        const char* what;
        seam::IBridge::LoadDamage damage;
        int result;
        std::vector<const char*> told;  // in the alert, in order
    };
    const Case cases[] = {
        {"records left out",
         {3, 10, false, false},
         1,
         {"3 damaged records were left out", "Everything else was loaded"}},
        {"cut short", {0, 4, true, false}, 1, {"read only up to the damage", "Everything else"}},
        {"frames fail their checks", {0, 0, false, true}, 0, {"no longer match", "Nothing could"}},
        {"nothing kept", {2, 0, false, false}, 0, {"2 damaged records", "Nothing could"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.shown.clear();
        alerts.answers = {1};
        PostRecorder detail(QStringLiteral("ShowDetailWindow"));
        VKProgressWindow window(QStringLiteral("NormalScranValue"), false);
        bridge.loadDamage = c.damage;
        RunToEnd(window, 8);
        EXPECT_EQ(window.getResult(), c.result);
        ASSERT_EQ(alerts.shown.size(), 1u);
        const QString text = alerts.shown[0].informative;
        EXPECT_TRUE(text.startsWith(QStringLiteral("The scan result file is damaged.")))
            << text.toStdString();
        int from = 0;
        for (const char* part : c.told) {
            const int at = text.indexOf(QString::fromUtf8(part), from);
            EXPECT_GE(at, from) << part << " in: " << text.toStdString();
            from = std::max(at, from);
        }
        EXPECT_EQ(detail.posts.size(), static_cast<size_t>(c.result));
    }
    bridge.loadDamage = {};
}

// A result whose disk is not attached: the file is whole, so the user is
// told which disk to connect (as the file names it) and to import again,
// never that the file could not be read.
TEST_F(ProgressWindowTest, ALoadWithoutItsDiskNamesTheDiskToConnect) {
    struct Case {
        const char* what;
        int64_t code;
        seam::IBridge::LoadDevice device;
        std::vector<std::string> told;
    };
    const seam::IBridge::LoadDevice card{"CARD", 2'000'000'000, {}};
    const seam::IBridge::LoadDevice unnamed{{}, 2'000'000'000, {}};
    const seam::IBridge::LoadDevice image{{}, 0, "/home/u/disk.edi"};
    const Case cases[] = {
        {"a named volume", 7, card, {"\"CARD\"", longlongDiskSize(2'000'000'000).toStdString()}},
        {"a disk without a name", 7, unnamed, {longlongDiskSize(2'000'000'000).toStdString()}},
        {"an image", 6, image, {"/home/u/disk.edi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.shown.clear();
        alerts.answers = {1};
        PostRecorder detail(QStringLiteral("ShowDetailWindow"));
        VKProgressWindow window(QStringLiteral("NormalScranValue"), false);
        bridge.loadDevice = c.device;
        RunToEnd(window, c.code);
        EXPECT_EQ(window.getResult(), 0);
        ASSERT_EQ(alerts.shown.size(), 1u);
        const std::string text = alerts.shown[0].informative.toStdString();
        EXPECT_NE(text.find("not connected"), std::string::npos) << text;
        EXPECT_NE(text.find("import the scan result again"), std::string::npos) << text;
        EXPECT_EQ(text.find("could not be read"), std::string::npos) << text;
        EXPECT_EQ(text.find("%@"), std::string::npos) << text;
        for (const std::string& part : c.told)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
        EXPECT_TRUE(detail.posts.empty());
    }
    bridge.loadDevice = {};
}

// A disk that is attached, but holds none of the result's volumes under
// their names any more, is named and never called missing.
TEST_F(ProgressWindowTest, AnAttachedDiskIsNeverCalledMissing) {
    bridge.loadDevice = {"CARD", 2'000'000'000, {}, true};
    const std::string text = LoadEndAlert(7).toStdString();
    bridge.loadDevice = {};
    EXPECT_EQ(text.find("not connected"), std::string::npos) << text;
    EXPECT_NE(text.find("is connected"), std::string::npos) << text;
    EXPECT_NE(text.find("\"CARD\""), std::string::npos) << text;
    EXPECT_NE(text.find(longlongDiskSize(2'000'000'000).toStdString()), std::string::npos) << text;
    EXPECT_EQ(text.find("%@"), std::string::npos) << text;
}

// Disks of the result's name and size are attached, and none was taken:
// none is the disk it was made from, or more than one could be. The user
// hears which disk the result wants, where the ones attached are, and
// why none was taken; never that the disk is missing.
TEST_F(ProgressWindowTest, DisksOfTheNameThatAreNotTakenAreNamedWithWhy) {
    using Mismatch = seam::IBridge::LoadDevice::Mismatch;
    const struct {
        const char* what;
        Mismatch mismatch;
        std::vector<std::string> candidates;
        const char* why;
    } cases[] = {
        {"another disk", Mismatch::kAnotherDisk, {"sdc1"}, "it is another disk"},
        {"twins", Mismatch::kCannotTell, {"sdb1", "sdc1"}, "Nothing in the result file tells"},
        {"wiped sticks", Mismatch::kNothingTells, {"sdb", "sdc"}, "nothing shows that it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bridge.loadDevice = {"TWINSTICK", 256'000'000, {}, false, c.mismatch, c.candidates};
        const std::string text = LoadEndAlert(7).toStdString();
        bridge.loadDevice = {};
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        // The disk the result wants may be among those attached: nobody is
        // told to take the others away.
        EXPECT_EQ(text.find("Disconnect the other"), std::string::npos) << text;
        EXPECT_NE(text.find("\"TWINSTICK\""), std::string::npos) << text;
        EXPECT_NE(text.find(longlongDiskSize(256'000'000).toStdString()), std::string::npos)
            << text;
        for (const std::string& where : c.candidates)
            EXPECT_NE(text.find(where), std::string::npos) << text;
        EXPECT_EQ(text.find("not connected"), std::string::npos) << text;
        EXPECT_EQ(text.find("%@"), std::string::npos) << text;
    }
}

// An image file at the result's place that is not shown to be the image
// the scan read is called neither missing nor another disk.
TEST_F(ProgressWindowTest, AReplacedImageIsSaidToBeReplaced) {
    using Mismatch = seam::IBridge::LoadDevice::Mismatch;
    for (Mismatch mismatch : {Mismatch::kAnotherDisk, Mismatch::kNothingTells}) {
        bridge.loadDevice = {{}, 0, "/home/u/stick.img", false, mismatch, {}};
        const std::string text = LoadEndAlert(7).toStdString();
        bridge.loadDevice = {};
        EXPECT_NE(text.find("/home/u/stick.img"), std::string::npos) << text;
        EXPECT_NE(text.find("replaced or written over"), std::string::npos) << text;
        EXPECT_EQ(text.find("not connected"), std::string::npos) << text;
        EXPECT_EQ(text.find("%@"), std::string::npos) << text;
    }
}

// A disk part of which changed since the scan: the load that showed the
// rest says what changed; one where everything changed says so, never that
// a volume was renamed.
TEST_F(ProgressWindowTest, WhatChangedOnTheDiskIsSaid) {
    seam::IBridge::LoadDevice changed;
    changed.changedVolumes = {64 << 20};
    changed.tableChanged = true;
    bridge.loadDevice = changed;
    alerts.shown.clear();
    alerts.answers = {1};
    {
        VKProgressWindow window(QStringLiteral("NormalScranValue"), false);
        RunToEnd(window, 0);
    }
    ASSERT_EQ(alerts.shown.size(), 1u);
    std::string text = alerts.shown[0].informative.toStdString();
    EXPECT_NE(text.find("changed since the scan"), std::string::npos) << text;
    EXPECT_NE(text.find(longlongDiskSize(64 << 20).toStdString()), std::string::npos) << text;
    EXPECT_NE(text.find("partition table"), std::string::npos) << text;
    EXPECT_EQ(text.find("%@"), std::string::npos) << text;

    bridge.loadDevice = {"CARD", 2'000'000'000, {}, true};
    bridge.loadDevice.changedVolumes = {0};
    text = LoadEndAlert(7).toStdString();
    bridge.loadDevice = {};
    EXPECT_NE(text.find("every volume the result holds changed"), std::string::npos) << text;
    EXPECT_EQ(text.find("renamed"), std::string::npos) << text;
}

// A file that is no scan result at all: the alert says it could not be
// read, and why, in words.
TEST_F(ProgressWindowTest, AnUnreadableFileIsToldWhy) {
    using Why = seam::IBridge::LoadUnreadable;
    const struct {
        int64_t code;
        Why why;
        const char* told;
    } cases[] = {
        {2, Why::kMissing, "no file of that name"},
        {2, Why::kNotAllowed, "does not allow"},
        {2, Why::kFolder, "a folder, not a file"},
        {2, Why::kSpecialFile, "a pipe, a socket or a device"},
        {2, Why::kReadFailed, "error while reading"},
        {3, Why::kEmpty, "The file is empty."},
        {3, Why::kNotAResult, "not a Velmora scan result"},
        {3, Why::kOtherVersion, "format this version of Velmora does not read"},
        {3, Why::kDamagedHeader, "its beginning is damaged"},
        {4, Why::kUnknown, "which kind of scan"},
        {5, Why::kUnknown, "record of the scanned disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        bridge.loadUnreadable = c.why;
        const std::string text = LoadEndAlert(c.code).toStdString();
        EXPECT_EQ(text.rfind("The scan result could not be read. ", 0), 0u) << text;
        EXPECT_NE(text.find(c.told), std::string::npos) << text;
    }
    bridge.loadUnreadable = {};
}

// The window is gone before the alert of a refused load or a failed save
// shows: left behind it, its bar full, it said the work was still going on.
// A save that could not read what identifies its disk says so.
TEST_F(ProgressWindowTest, TheWindowIsGoneBeforeTheEndIsTold) {
    struct WatchingAlerts : ui::ScriptedAlerts {
        std::function<void()> atRun;
        int Run(const ui::AlertContent& alert, QWidget* parent) override {
            atRun();
            return ScriptedAlerts::Run(alert, parent);
        }
    } watching;
    ui::SetAlertPresenter(&watching);
    const struct {
        bool save;
        int64_t code;
        const char* told;
    } cases[] = {
        {false, 7, ""},
        {false, 3, "could not be read"},
        {true, 2, ""},
        {true, 11, "cannot be read now, so the result could not record which disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "save " << c.save << " code " << c.code);
        watching.shown.clear();
        watching.answers = {1};
        const QString name =
            c.save ? QStringLiteral("QueryProgressInfo") : QStringLiteral("NormalScranValue");
        VKProgressWindow window(name, c.save);
        bool visibleAtAlert = true, runningAtAlert = true;
        watching.atRun = [&] {
            visibleAtAlert = window.window() && window.window()->isVisible();
            runningAtAlert = modal.IsRunning(window.window());
        };
        RunToEnd(window, c.code, name);
        ASSERT_EQ(watching.shown.size(), 1u);
        EXPECT_FALSE(visibleAtAlert);
        EXPECT_FALSE(runningAtAlert);
        EXPECT_NE(watching.shown[0].informative.toStdString().find(c.told), std::string::npos)
            << watching.shown[0].informative.toStdString();
    }
    ui::SetAlertPresenter(&alerts);
}

// Closed by the user before the end, the window hears no more: the late
// end notice shows no failure alert and opens nothing.
TEST_F(ProgressWindowTest, EarlyClosedWindowIgnoresLateNotices) {
    PostRecorder detail(QStringLiteral("ShowDetailWindow"));
    VKProgressWindow window(QStringLiteral("NormalScranValue"), false);
    bridge.saveTotal = 10;
    bridge.saveCurrent = 5;
    modal.script.push_back([&](QWidget*) {
        Post(QStringLiteral("NormalScranValue"));
        window.closeWindow();
        return 0;
    });
    window.runModal();
    EXPECT_EQ(window.progress()->value(), 50);
    bridge.saveCurrent = 10;
    Post(QStringLiteral("NormalScranValue"));
    Post(QStringLiteral("QueryProgressFinish"));
    Pump();
    EXPECT_EQ(window.progress()->value(), 50);
    EXPECT_EQ(window.getResult(), 0);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(detail.posts.empty());
    EXPECT_EQ(ui::NotificationCenter::defaultCenter().observerCount(
                  QStringLiteral("QueryProgressFinish")),
              0);
}

TEST_F(ProgressWindowTest, TextsByModeAndPicture) {
    for (bool save : {true, false}) {
        VKProgressWindow window(QStringLiteral("X"), save);
        EXPECT_EQ(window.titleLabel()->text(),
                  ui::texts::Text(save ? QStringLiteral("SAVE_SCAN_RESULT")
                                       : QStringLiteral("LOAD_SCAN_RESULT")));
        EXPECT_EQ(window.descriptionLabel()->text(),
                  ui::texts::Text(save ? QStringLiteral("SAVE_RESULT_WAIT")
                                       : QStringLiteral("LOAD_RESULT_WAIT")));
        if (save) {
            bridge.saveTotal = 100;
            bridge.saveCurrent = 40;
            Post(QStringLiteral("X"));
            window.window()->show();
            Pump();
            QDir().mkpath(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR));
            EXPECT_TRUE(window.window()->grab().save(
                QStringLiteral(VELMORA_WINDOW_SHOTS_DIR "/progress_window_save.png")));
        }
    }
}

}  // namespace
}  // namespace velmora::windows
