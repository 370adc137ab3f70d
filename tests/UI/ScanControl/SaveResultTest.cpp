// Saving the browser's results: the folder checks, the hand-over to the
// bridge and what is remembered.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QListView>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <set>
#include <thread>

#include <unistd.h>

#include "Browser/VKSaveResultController.h"
#include "BrowserDoubles.h"
#include "UIPlatform/Texts.h"

namespace velmora::browser {
namespace {

class SaveResultTest : public testing::BrowserTest {};

TEST_F(SaveResultTest, FolderChecksAndWhatIsStored) {
    struct Case {
        const char* name;
        std::vector<QString> panel;  // the panel's answers in turn
        std::set<QString> writable;
        int sameDevice;
        std::deque<int> answers;
        int progressResult;
        bool saved;
        const char* savedFile;     // handed to the bridge
        const char* storedFolder;  // remembered
    };
    const Case cases[] = {
        {"plain", {"/r/a/x.Velmora"}, {"/r/a"}, 0, {}, 1, true, "/r/a/x.Velmora", "/r/a"},
        {"unwritable folder, writable parent, give up",
         {"/r/a/x.Velmora"},
         {"/r"},
         0,
         {0},
         1,
         false,
         nullptr,
         nullptr},
        {"unwritable folder, choose again",
         {"/r/a/x.Velmora", "/r/b/y.Velmora"},
         {"/r", "/r/b"},
         0,
         {1},
         1,
         true,
         "/r/b/y.Velmora",
         "/r/b"},
        {"same device, save there",
         {"/r/a/x.Velmora"},
         {"/r/a"},
         1,
         {-1},
         1,
         true,
         "/r/a/x.Velmora",
         "/r/a"},
        {"same device, no", {"/r/a/x.Velmora"}, {"/r/a"}, 1, {0}, 1, false, nullptr, nullptr},
        {"same device, choose again then cancel",
         {"/r/a/x.Velmora"},
         {"/r/a"},
         1,
         {1},
         1,
         false,
         nullptr,
         nullptr},
        {"cancelled", {}, {"/r/a"}, 0, {}, 1, false, nullptr, nullptr},
        {"save failed", {"/r/a/x.Velmora"}, {"/r/a"}, 0, {}, 0, false, "/r/a/x.Velmora", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.ClearCalls();
        bridge.storedSavePath.reset();
        bridge.sameDevice = c.sameDevice;
        alerts.answers = c.answers;
        alerts.shown.clear();
        size_t next = 0;
        std::vector<QString> proposed;
        VKSaveResultController save(
            browser.window(),
            [&](const QString& name) {
                proposed.push_back(name);
                return next < c.panel.size() ? std::optional<QString>(c.panel[next++])
                                             : std::nullopt;
            },
            [&](const QString& post) {
                EXPECT_EQ(post, QStringLiteral("QueryProgressInfo"));
                return c.progressResult;
            },
            [&](const QString& folder) { return c.writable.count(folder) != 0; });
        EXPECT_EQ(save.exportButtonAction(), c.saved);
        EXPECT_EQ(save.bSave(), c.saved);
        EXPECT_EQ(alerts.shown.size(), c.answers.size());
        EXPECT_EQ(alerts.unscripted, 0);
        ASSERT_FALSE(proposed.empty());
        EXPECT_EQ(proposed[0], QString::fromStdString(bridge.saveFileName));
        if (c.savedFile) {
            EXPECT_EQ(bridge.CountOf("RestorPostUIUpdate:QueryProgressInfo:1"), 1);
            EXPECT_EQ(bridge.CountOf(std::string("beginSaveOrRestoreNode:1:") + c.savedFile), 1);
        } else {
            EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), 0);
        }
        if (c.storedFolder)
            EXPECT_EQ(bridge.storedSavePath, std::optional<std::string>(c.storedFolder));
        else
            EXPECT_FALSE(bridge.storedSavePath);
    }
}

// A result is saved after its scan: neither warning of the chosen folder
// offers to go on scanning or to stop, and every word of them is the
// interface language's (a key without a text would show as the key).
TEST_F(SaveResultTest, TheFolderWarningsSpeakOfTheSaveInTheInterfaceLanguage) {
    const struct {
        const char* name;
        std::set<QString> writable;
        int sameDevice;
        std::vector<const char*> keys;  // message, default, alternate, other
        // How the bridge says the folder lies on the scanned disk, and the
        // words that then explain the warning.
        velmora::bridge::OutputProblem how;
        QString informative;
    } cases[] = {
        {"a folder that cannot be written",
         {},
         0,
         {"SAVE_CANNOT_WRITE_TITLE", "CHANG_DESTINATION", "SAVE_CANCEL_BUTTON", nullptr},
         velmora::bridge::OutputProblem::kNone,
         ui::texts::Text("SAVE_CANNOT_WRITE")},
        {"a folder on the scanned disk",
         {"/r/a"},
         1,
         {"SAVE_SAME_DISK_WARNING", "CHANG_DESTINATION", "SAVE_CANCEL_BUTTON",
          "SAVE_SAME_DISK_SAVE_BUTTON"},
         velmora::bridge::OutputProblem::kOnScannedDevice,
         ui::texts::Text("SAVE_SAME_DISK_PROMPT")},
        // Nothing there is overwritten: the words say what is true.
        {"a folder in an overlay over the scanned disk",
         {"/r/a"},
         1,
         {"SAVE_SAME_DISK_WARNING", "CHANG_DESTINATION", "SAVE_CANCEL_BUTTON",
          "SAVE_SAME_DISK_SAVE_BUTTON"},
         velmora::bridge::OutputProblem::kOnScannedThroughOverlay,
         ui::texts::Text("OUTPUT_ON_SCANNED_OVERLAY")},
    };
    const QStringList scanWords = {ui::texts::Text("PLX_FOUR_SCAN_STOP_NO_BUTTON"),
                                   ui::texts::Text("PLX_FOUR_SCAN_STOP_YES_BUTTON"),
                                   QStringLiteral("Warning!")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.ClearCalls();
        bridge.sameDevice = c.sameDevice;
        bridge.folderProblems.clear();
        if (c.sameDevice != 0)
            bridge.folderProblems["/r/a"] = c.how;
        alerts.answers = {0};
        alerts.shown.clear();
        VKSaveResultController save(
            browser.window(),
            [](const QString&) { return std::optional<QString>("/r/a/x.Velmora"); },
            [](const QString&) { return 1; },
            [&](const QString& folder) { return c.writable.count(folder) != 0; });
        EXPECT_FALSE(save.exportButtonAction());
        ASSERT_EQ(alerts.shown.size(), 1u);
        const ui::AlertContent& shown = alerts.shown[0];
        const std::vector<QString> words = {shown.message, shown.defaultButton,
                                            shown.alternateButton, shown.otherButton};
        for (size_t i = 0; i < words.size(); ++i) {
            const char* key = c.keys[i];
            SCOPED_TRACE(key ? key : "(none)");
            EXPECT_EQ(words[i], key ? ui::texts::Text(key) : QString());
            // A key without a text would show as the key itself.
            if (key)
                EXPECT_NE(words[i], QString::fromLatin1(key));
            EXPECT_FALSE(scanWords.contains(words[i])) << words[i].toStdString();
        }
        EXPECT_EQ(shown.informative, c.informative);

        // The same warning as the user sees it (a picture to look at).
        ui::MessageBoxAlerts boxes;
        ui::SetAlertPresenter(&boxes);
        bool pictured = false;
        // The box comes once the folder's checks (off this thread) answer.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            QDir().mkpath(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR));
            pictured = box->grab().save(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR "/save_warning_") +
                                        QString::number(&c - cases) + QStringLiteral(".png"));
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == ui::texts::Text("SAVE_CANCEL_BUTTON"))
                    button->click();
            }
        });
        poll.start(20);
        int panels = 0;
        VKSaveResultController pictures(
            browser.window(),
            [&](const QString&) {
                return ++panels == 1 ? std::optional<QString>("/r/a/x.Velmora") : std::nullopt;
            },
            [](const QString&) { return 1; },
            [&](const QString& folder) { return c.writable.count(folder) != 0; });
        pictures.exportButtonAction();
        EXPECT_TRUE(pictured);
        ui::SetAlertPresenter(&alerts);
    }
}

// The chosen folder's checks may wait on a slow disk: they wait on a thread
// of their own while the interface thread runs its events, the window busy
// and taking no clicks, and no second save begins; the save starts with
// their answer, and a refused folder gets the same warning as ever.
TEST_F(SaveResultTest, TheFolderChecksWaitOffTheInterfaceThread) {
    const struct {
        const char* name;
        std::set<QString> writable;
        std::deque<int> answers;
        bool saved;
    } cases[] = {
        {"a folder that may be used", {"/r/a"}, {}, true},
        {"a folder refused", {}, {0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.ClearCalls();
        bridge.sameDevice = 0;
        alerts.answers = c.answers;
        alerts.shown.clear();
        int panels = 0;
        VKSaveResultController save(
            browser.window(),
            [&](const QString&) {
                return ++panels == 1 ? std::optional<QString>("/r/a/x.Velmora") : std::nullopt;
            },
            [](const QString&) { return 1; },
            [&](const QString& folder) { return c.writable.count(folder) != 0; });
        bridge.holdFolderChecks = true;
        bool looked = false;
        QTimer::singleShot(0, browser.window(), [&] {
            looked = true;
            EXPECT_TRUE(QTest::qWaitFor([&] { return bridge.FolderCheckWaiting(); }, 10000));
            EXPECT_NE(bridge.LastFolderCheckThread(), std::this_thread::get_id());
            EXPECT_TRUE(save.isCheckingFolder());
            EXPECT_FALSE(browser.window()->isEnabled());
            EXPECT_EQ(browser.window()->cursor().shape(), Qt::BusyCursor);
            EXPECT_FALSE(save.exportButtonAction());
            EXPECT_EQ(panels, 1);
            EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), 0);
            EXPECT_TRUE(alerts.shown.empty());
            bridge.ReleaseFolderChecks();
        });
        EXPECT_EQ(save.exportButtonAction(), c.saved);
        bridge.ReleaseFolderChecks();
        EXPECT_TRUE(looked) << "the interface thread ran no event during the check";
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), c.saved ? 1 : 0);
        ASSERT_EQ(alerts.shown.size(), c.answers.size());
        if (!c.saved)
            EXPECT_EQ(alerts.shown[0].message, ui::texts::Text("SAVE_CANNOT_WRITE_TITLE"));
        EXPECT_TRUE(browser.window()->isEnabled());
        EXPECT_NE(browser.window()->cursor().shape(), Qt::BusyCursor);
    }
}

// The program's own save panel, as the user meets it: result files already
// in the folder are named by their kind (not "unknown") as the Import panel
// names them, and the side bar's places are whole.
TEST_F(SaveResultTest, ThePanelNamesResultFilesAndShowsItsPlacesWhole) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile earlier(folder.filePath(QStringLiteral("earlier.Velmora")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    bridge.savePath = folder.path().toStdString();
    QWidget window;
    window.resize(900, 596);
    window.show();
    bool seen = false;
    QString type;
    int sidebarShort = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel || seen)
            return;
        seen = true;
        if (panel->iconProvider())
            type = panel->iconProvider()->type(QFileInfo(earlier.fileName()));
        if (auto* sidebar = panel->findChild<QListView*>(QStringLiteral("sidebar")))
            sidebarShort = sidebar->sizeHintForColumn(0) - sidebar->viewport()->width();
        panel->reject();
    });
    poll.start(20);
    VKSaveResultController save(
        &window, {}, [](const QString&) { return 0; }, [](const QString&) { return true; });
    EXPECT_FALSE(save.exportButtonAction());
    ASSERT_TRUE(seen) << "no save panel";
    EXPECT_EQ(type.toStdString(),
              ui::texts::Text(QStringLiteral("PLX_RESULT_FILE_TYPE")).toStdString());
    EXPECT_LE(sidebarShort, 0) << "a place cut";
}

TEST_F(SaveResultTest, RealWritableCheck) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(VKSaveResultController::FolderIsWritable(dir.path()));
    EXPECT_FALSE(VKSaveResultController::FolderIsWritable(dir.path() + QStringLiteral("/none")));
    const QString locked = dir.path() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // Root without an invoking user may write anywhere: the check is made
    // as a plain user then, the way the program runs on someone's behalf.
    const bool standIn = geteuid() == 0 && qEnvironmentVariableIsEmpty("SUDO_UID") &&
                         qEnvironmentVariableIsEmpty("PKEXEC_UID");
    if (standIn) {
        qputenv("SUDO_UID", "65534");
        qputenv("SUDO_GID", "65534");
        // The user may go through the folders above and write beside them.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::WriteOther |
                                              QFile::ExeOther);
        QFile::setPermissions(
            locked, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        EXPECT_TRUE(VKSaveResultController::FolderIsWritable(dir.path()));
    }
    EXPECT_FALSE(VKSaveResultController::FolderIsWritable(locked));
    if (standIn) {
        qunsetenv("SUDO_UID");
        qunsetenv("SUDO_GID");
    }
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
}  // namespace velmora::browser
