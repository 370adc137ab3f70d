#include "Windows/VKRootWindowController.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <QTest>
#include <QTimer>

#include "BridgeSeam/VKBridge.h"
#include "UIPlatform/OffInterfaceThread.h"
#include "UIPlatform/Texts.h"
#include "Widgets/PLXCustemButton.h"
#include "WindowTestSupport.h"
#include "Windows/DeviceListRefresher.h"
#include "support/TestSupport.h"

namespace velmora::windows {
namespace {

using seam::FakeBridge;
using testing::PostRecorder;
using testing::Pump;

// A results browser that records what the main window asked of it.
class RecordingBrowser : public IDetailWindow {
public:
    explicit RecordingBrowser(std::vector<std::string>* log) : log_(log) {
        window_.setObjectName(QStringLiteral("ExhibitionXib"));
    }
    QWidget* window() override { return &window_; }
    void setSelectDiskVolumeData(const DiskVolumeNodePtr& row) override {
        log_->push_back("row:" + (row ? row->name() : std::string("nil")));
    }
    void setScanTypeNum(int kind) override { log_->push_back("kind:" + std::to_string(kind)); }
    void setSelectDesktop(int desktop) override {
        log_->push_back("desktop:" + std::to_string(desktop));
    }
    void getData() override { log_->push_back("getData"); }
    void getImportData(const QString& path) override {
        log_->push_back("getImportData:" + path.toStdString());
    }
    void clearImportData() override { log_->push_back("clearImportData"); }

private:
    std::vector<std::string>* log_;
    QWidget window_;
};

class MainWindowTest : public testing::WindowTest {
protected:
    RootWindowSeams Seams() {
        RootWindowSeams seams;
        seams.makeDetailWindow = [this] {
            ++browsersMade;
            auto browser = std::make_unique<RecordingBrowser>(&browserLog);
            lastBrowserWindow = browser->window();
            return browser;
        };
        seams.runLoadProgress = [this](const QString& postName) {
            loadPostNames.push_back(postName);
            if (duringLoad)
                duringLoad();
            return loadResult;
        };
        seams.chooseResultFile = [this](const QString& folder) {
            chooserFolders.push_back(folder);
            return chosenFile;
        };
        seams.exitProcess = [this](int code) { exits.push_back(code); };
        return seams;
    }

    // Until the image checks under way have answered the window.
    static void WaitForImageChecks() {
        for (int i = 0; i < 1000 && ui::OffInterfaceThreadsRunning() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(ui::OffInterfaceThreadsRunning(), 0);
        Pump();
    }

    // A main window on its first page.
    std::unique_ptr<VKRootWindowController> Open() {
        auto controller = std::make_unique<VKRootWindowController>(Seams());
        EXPECT_TRUE(controller->windowDidLoad());
        controller->showWindow();
        Pump();
        return controller;
    }

    // From the type page on: the next button, then the catalogue's answer.
    static void Next(VKRootWindowController& controller) {
        controller.selectTypeVC()->nextButtonAction();
        Pump();
    }

    int browsersMade = 0;
    QWidget* lastBrowserWindow = nullptr;
    std::vector<std::string> browserLog;
    std::vector<QString> loadPostNames;
    std::function<void()> duringLoad;
    int loadResult = 1;
    std::vector<QString> chooserFolders;
    std::optional<QString> chosenFile;
    std::vector<int> exits;
};

// Without its file-type table the program would scan with every file
// counted as "other": it says it is damaged, names the missing file, and
// ends instead of opening its wizard.
// The Import panel's Type column names result files in words, also where
// the desktop's list of file types does not know them.
TEST_F(MainWindowTest, TheImportPanelNamesTheResultFilesKind) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("scan.Velmora")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not read here");
    file.close();
    QFileDialog panel;
    SetResultFileTypes(panel);
    ASSERT_NE(panel.iconProvider(), nullptr);
    const QString type = panel.iconProvider()->type(QFileInfo(file.fileName()));
    EXPECT_EQ(type, ui::texts::Text(QStringLiteral("PLX_RESULT_FILE_TYPE")));
    EXPECT_FALSE(type.contains(QStringLiteral("unknown"), Qt::CaseInsensitive));
}

TEST_F(MainWindowTest, AnUnreadableFileTypeTableIsToldAndNothingIsScanned) {
    ui::ScriptedAlerts alerts;
    alerts.answers = {1};
    ui::SetAlertPresenter(&alerts);
    bridge.unreadableFileTypeList = "/opt/velmora/FileType.plist";
    VKRootWindowController controller(Seams());
    EXPECT_FALSE(controller.windowDidLoad());
    bridge.unreadableFileTypeList.clear();
    ui::SetAlertPresenter(nullptr);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message,
              ui::texts::Text(QStringLiteral("PLX_PROGRAM_DAMAGED_TITLE")));
    EXPECT_TRUE(alerts.shown[0].message.contains(QStringLiteral("damaged")));
    EXPECT_TRUE(alerts.shown[0].informative.contains(QStringLiteral("/opt/velmora/FileType.plist")))
        << alerts.shown[0].informative.toStdString();
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_FALSE(controller.window()->isVisible());
}

TEST_F(MainWindowTest, OneVolumeSkipsTheDiskPageUnlessItsDiskHasSpaceOutsideIt) {
    const int64_t volume = 500'000'000;
    const struct {
        const char* name;
        std::vector<DiskVolumeNodePtr> devices;
        bool diskPage;
    } cases[] = {
        {"disk 99999 larger",
         {FakeBridge::Disk("sda", volume + 99'999, {FakeBridge::Volume("sda1", volume, 2)})},
         false},
        {"disk exactly as large",
         {FakeBridge::Disk("sda", volume, {FakeBridge::Volume("sda1", volume, 2)})},
         false},
        {"disk 100000 larger",
         {FakeBridge::Disk("sda", volume + 100'000, {FakeBridge::Volume("sda1", volume, 2)})},
         true},
        {"two volumes",
         {FakeBridge::Disk(
             "sda", 2 * volume,
             {FakeBridge::Volume("sda1", volume, 2), FakeBridge::Volume("sda2", volume, 3)})},
         true},
        {"two disks of one volume each",
         {FakeBridge::Disk("sda", volume, {FakeBridge::Volume("sda1", volume, 2)}),
          FakeBridge::Disk("sdb", volume, {FakeBridge::Volume("sdb1", volume, 3)})},
         true},
        {"a disk without volumes", {FakeBridge::Disk("sda", volume, {})}, true},
        {"no disk at all", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.devices = c.devices;
        browserLog.clear();
        browsersMade = 0;
        auto controller = Open();
        Next(*controller);
        EXPECT_EQ(controller->whichPage(), 3);
        EXPECT_EQ(controller->selectDiskVC() != nullptr, c.diskPage);
        if (c.diskPage) {
            EXPECT_EQ(browsersMade, 0);
            EXPECT_TRUE(controller->window()->isVisible());
            EXPECT_EQ(controller->selectDiskVC()->pos(), QPoint(0, 0));
            EXPECT_EQ(controller->selectTypeVC()->pos(),
                      QPoint(-VKRootWindowController::kWidth, 0));
            EXPECT_FALSE(controller->continueButton()->isHidden());
            EXPECT_EQ(controller->continueButton()->currentImageName().left(4), "scan");
        } else {
            // The scan starts on the one volume, with the first mode's kind.
            EXPECT_EQ(browsersMade, 1);
            EXPECT_EQ(browserLog,
                      (std::vector<std::string>{"row:sda1", "kind:1", "desktop:0", "getData"}));
            EXPECT_FALSE(controller->window()->isVisible());
            EXPECT_TRUE(lastBrowserWindow->isVisible());
        }
    }
}

TEST_F(MainWindowTest, BackFromTheDiskPageRestoresTheTypePageAndItsButtons) {
    bridge.devices = {FakeBridge::Disk(
        "sda", 3000, {FakeBridge::Volume("sda1", 1000, 2), FakeBridge::Volume("sda2", 1000, 3)})};
    auto controller = Open();
    // First visit: the lower-left button continues, the scan button hides.
    EXPECT_EQ(controller->backHomeButton()->currentImageName(), "continue_normal");
    EXPECT_EQ(controller->backLabel()->text(),
              ui::texts::Text(QStringLiteral("PLX_TWO_CONTINUE_BUTTON")));
    EXPECT_TRUE(controller->continueButton()->isHidden());

    Next(*controller);
    ASSERT_TRUE(controller->selectDiskVC());
    EXPECT_EQ(controller->backHomeButton()->currentImageName(), "back_normal");
    EXPECT_EQ(controller->backLabel()->text(), ui::texts::Text(QStringLiteral("COMM_BACK_BUTTON")));
    EXPECT_FALSE(controller->continueLabel()->isHidden());

    controller->backHomeButton()->click();
    EXPECT_EQ(controller->whichPage(), 2);
    EXPECT_EQ(controller->selectTypeVC()->pos(), QPoint(0, 0));
    EXPECT_EQ(controller->selectDiskVC()->pos(), QPoint(VKRootWindowController::kWidth, 0));
    EXPECT_EQ(controller->backHomeButton()->currentImageName(), "continue_normal");
    EXPECT_EQ(controller->backLabel()->text(),
              ui::texts::Text(QStringLiteral("PLX_TWO_CONTINUE_BUTTON")));
    EXPECT_TRUE(controller->continueButton()->isHidden());
    EXPECT_TRUE(controller->continueLabel()->isHidden());

    // The lower-left button continues again, to the disk page.
    controller->backHomeButton()->click();
    Pump();
    EXPECT_EQ(controller->whichPage(), 3);
    EXPECT_EQ(controller->selectDiskVC()->pos(), QPoint(0, 0));
}

// The notice calls the volume an APFS one only when it is.
TEST_F(MainWindowTest, ARowThatCannotBeOpenedGetsTheNoticeAndNoBrowser) {
    const QString apfs = QStringLiteral(
        "The volume you chose is an APFS volume that cannot be opened for scanning. Choose the "
        "disk that holds it, or another volume.");
    const QString other = QStringLiteral(
        "The volume you chose cannot be opened for scanning. Choose the disk that holds it, or "
        "another volume.");
    // The user who chose "Desktop" learns which volume that is, and why it
    // cannot be scanned.
    const QString desktop = QStringLiteral(
        "Desktop lies on the volume \u201Csda1\u201D (/dev/sda1), which cannot be opened for "
        "scanning: the system does not allow Velmora to read it. Choose the disk that holds it, "
        "or another volume.");
    const QString desktopApfs = QStringLiteral(
        "Desktop lies on the volume \u201Capfs\u201D (/dev/apfs), an APFS volume that cannot be "
        "opened for scanning. Choose the disk that holds it, or another volume.");
    enum Choice { kPageSkipped, kChosenRow, kDesktopEntry };
    const struct {
        const char* name;
        std::vector<DiskVolumeNodePtr> devices;
        Choice choice;
        const QString& note;
    } cases[] = {
        {"single volume, page skipped",
         {FakeBridge::Disk("sda", 1000, {FakeBridge::Volume("apfs", 1000, 9, false)})},
         kPageSkipped,
         apfs},
        {"chosen on the disk page",
         {FakeBridge::Disk(
             "sda", 3000,
             {FakeBridge::Volume("apfs", 1000, 9, false), FakeBridge::Volume("sda2", 1000, 3)})},
         kChosenRow,
         apfs},
        {"a volume of a file system not read",
         {FakeBridge::Disk("vda", 1000, {FakeBridge::Volume("vda", 1000, 10, false)})},
         kPageSkipped,
         other},
        {"the Desktop entry",
         {FakeBridge::Disk(
             "sda", 3000,
             {FakeBridge::Volume("sda1", 1000, 3, false), FakeBridge::Volume("sda2", 1000, 3)})},
         kDesktopEntry,
         desktop},
        {"the Desktop entry on an APFS volume",
         {FakeBridge::Disk(
             "sda", 3000,
             {FakeBridge::Volume("apfs", 1000, 9, false), FakeBridge::Volume("sda2", 1000, 3)})},
         kDesktopEntry,
         desktopApfs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.devices = c.devices;
        modal.shown.clear();
        QString note;
        modal.script.push_back([&](QWidget* window) {
            if (auto* label = window->findChild<QLabel*>(QStringLiteral("textField1")))
                note = label->text();
            return 0;
        });
        auto controller = Open();
        Next(*controller);
        if (c.choice != kPageSkipped) {
            VKSelectDiskViewController* page = controller->selectDiskVC();
            ASSERT_TRUE(page);
            if (c.choice == kDesktopEntry) {
                page->shouldSelectItem(page->itemAtRow(0));
                ASSERT_EQ(page->isSelectDesktop(), 1);
            }
            page->scanButtonAction();
        }
        EXPECT_EQ(modal.shown, (std::vector<QString>{"APFSScanWindowController"}));
        EXPECT_EQ(note, c.note);
        EXPECT_EQ(browsersMade, 0);
        EXPECT_TRUE(controller->window()->isVisible());
        EXPECT_EQ(controller->whichPage(), 3);
    }
}

// With no volume at all nothing is chosen: a double-click scans nothing
// and shows no notice either.
TEST_F(MainWindowTest, NothingChosenStartsNothingAndShowsNoNotice) {
    bridge.devices = {FakeBridge::Disk("sda", 1000, {})};
    auto controller = Open();
    Next(*controller);
    ASSERT_TRUE(controller->selectDiskVC());
    EXPECT_FALSE(controller->continueButton()->isButtonUsable());
    controller->selectDiskVC()->scanButtonAction();
    EXPECT_TRUE(modal.shown.empty());
    EXPECT_EQ(browsersMade, 0);
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(MainWindowTest, ImportCancelFailureAndSuccess) {
    bridge.savePath = "/home/user/Results";
    const struct {
        const char* name;
        std::optional<QString> chosen;
        int loadResult;
        std::vector<int> masks;
        std::vector<std::string> browserLog;
        bool mainVisible, browserKept;
    } cases[] = {
        {"cancelled", std::nullopt, 1, {}, {}, true, false},
        {"load failed",
         QStringLiteral("/tmp/a.Velmora"),
         0,
         {127},
         {"getImportData:/tmp/a.Velmora", "clearImportData"},
         true,
         false},
        {"loaded",
         QStringLiteral("/tmp/b.Velmora"),
         1,
         {127},
         {"getImportData:/tmp/b.Velmora"},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.recoveryTypes.clear();
        bridge.ClearCalls();
        browserLog.clear();
        chooserFolders.clear();
        chosenFile = c.chosen;
        loadResult = c.loadResult;
        auto controller = Open();
        controller->importButton()->click();
        Pump();
        EXPECT_EQ(chooserFolders, (std::vector<QString>{"/home/user/Results"}));
        EXPECT_EQ(bridge.recoveryTypes, c.masks);
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), c.chosen ? 1 : 0);
        if (c.chosen) {
            // After a failed load the list's rebuild may already have called
            // the bridge from its thread; under a loaded result nothing may.
            const std::vector<std::string> calls = bridge.Calls();
            const std::string load = "beginSaveOrRestoreNode:0:" + c.chosen->toStdString();
            if (c.browserKept)
                EXPECT_EQ(calls.back(), load);
            else
                EXPECT_NE(std::find(calls.begin(), calls.end(), load), calls.end());
            EXPECT_EQ(loadPostNames.back(), "NormalScranValue");
        }
        EXPECT_EQ(browserLog, c.browserLog);
        EXPECT_EQ(controller->window()->isVisible(), c.mainVisible);
        EXPECT_EQ(controller->deletailWC() != nullptr, c.browserKept);
        if (c.browserKept) {
            EXPECT_TRUE(controller->deletailWC()->window()->isVisible());
        }
        // A failed load gives the list back to the disks with a rebuild; the
        // next case begins once it is in, as its load would wait for it.
        DeviceListRefresher& refresher = DeviceListRefresher::shared();
        EXPECT_EQ(refresher.suspended(), c.browserKept);
        refresher.waitIdle();
    }
}

// A load takes the devices of the list as it is, and a rebuild of the list
// frees them: one under way (a disk came or went) is let finish before the
// load begins, and a disk event during the load or in the loaded browser
// begins none.
TEST_F(MainWindowTest, ImportWaitsForARebuildUnderWayAndNoneBeginsUnderTheLoad) {
    std::atomic<bool> refreshing{false}, release{false};
    bridge.onRefresh = [&] {
        refreshing = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    chosenFile = QStringLiteral("/tmp/c.Velmora");
    auto controller = Open();
    DeviceListRefresher& refresher = DeviceListRefresher::shared();
    refresher.request();
    for (int i = 0; i < 5000 && !refreshing; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(refreshing);

    controller->importButton()->click();
    Pump();
    EXPECT_TRUE(loadPostNames.empty()) << "the load began under a rebuild";
    bool rebuiltDuringLoad = false;
    duringLoad = [&] {
        refresher.request();
        Pump();
        rebuiltDuringLoad = refresher.running();
    };
    release = true;
    refresher.waitIdle();
    ASSERT_EQ(loadPostNames.size(), 1u);
    EXPECT_FALSE(rebuiltDuringLoad);
    ASSERT_NE(controller->deletailWC(), nullptr);
    refresher.request();
    Pump();
    EXPECT_FALSE(refresher.running()) << "a rebuild began under the loaded browser";
    refresher.waitIdle();
    EXPECT_EQ(bridge.CountOf("RefreshDeviceInfo"), 1);
}

// Run as root through pkexec, the process's home is root's: the panel opens
// in the saved-results folder, else in the home of the user who started it.
// Puts an environment variable back as it was when the test is done.
class KeptVariable {
public:
    explicit KeptVariable(const char* name)
        : name_(name), was_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name)) {}
    ~KeptVariable() {
        if (was_)
            qputenv(name_, value_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool was_;
    QByteArray value_;
};

TEST_F(MainWindowTest, ImportPanelStartsInTheSavedFolderElseTheInvokingUsersHome) {
    // A user whose home is not this process's: the test may run as root.
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QByteArray nobodyUid = QByteArray::number(nobody->pw_uid);
    const QString nobodyHome = QString::fromLocal8Bit(nobody->pw_dir);
    KeptVariable pkexec("PKEXEC_UID"), sudo("SUDO_UID"), home("HOME");
    qunsetenv("SUDO_UID");
    qputenv("HOME", "/tmp/velmora-process-home");
    ASSERT_NE(nobodyHome, QStringLiteral("/tmp/velmora-process-home"));
    const struct {
        const char* name;
        std::optional<std::string> savePath;
        QByteArray pkexecUid;  // empty: not started through pkexec
        QString folder;
    } cases[] = {
        {"saved folder", "/home/user/Results", nobodyUid, "/home/user/Results"},
        {"no saved folder, started through pkexec", std::nullopt, nobodyUid, nobodyHome},
        {"empty saved folder, started through pkexec", "", nobodyUid, nobodyHome},
        {"no saved folder, no invoking user", std::nullopt, {}, "/tmp/velmora-process-home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pkexecUid.isEmpty())
            qunsetenv("PKEXEC_UID");
        else
            qputenv("PKEXEC_UID", c.pkexecUid);
        bridge.savePath = c.savePath;
        chooserFolders.clear();
        chosenFile.reset();
        auto controller = Open();
        controller->importButton()->click();
        Pump();
        EXPECT_EQ(chooserFolders, std::vector<QString>{c.folder});
    }
}

// The key goes where the keyboard is: to the window's focused control, and
// from there up to the window when the control leaves it.
void Press(VKRootWindowController& controller, Qt::Key key) {
    QWidget* target = controller.window()->focusWidget();
    QTest::keyClick(target ? target : controller.window(), key);
    Pump();
}

TEST_F(MainWindowTest, TheWizardGoesFromModeToScanWithoutAMouse) {
    bridge.devices = {FakeBridge::Disk(
        "sda", 3000, {FakeBridge::Volume("sda1", 1000, 2), FakeBridge::Volume("sda2", 1000, 3)})};
    auto controller = Open();
    VKSelectTypeViewController* page = controller->selectTypeVC();
    // The keyboard starts on the page's default button.
    EXPECT_EQ(controller->window()->focusWidget(), page->nextButton());

    // Tab walks the modes, the box, the next button, the lower button.
    page->deleteButton()->setFocus();
    const std::vector<QWidget*> order = {page->formatButton(), page->completeButton(),
                                         page->alltypesButton(), page->nextButton(),
                                         controller->backHomeButton()};
    for (QWidget* expected : order) {
        Press(*controller, Qt::Key_Tab);
        EXPECT_EQ(controller->window()->focusWidget(), expected)
            << expected->objectName().toStdString();
    }
    // Return on a mode chooses it; Return on a control that has no use for
    // it (the box) presses the default button.
    page->completeButton()->setFocus();
    Press(*controller, Qt::Key_Return);
    EXPECT_EQ(controller->selectScanType(), 2);
    EXPECT_EQ(controller->whichPage(), 2);
    page->alltypesButton()->setFocus();
    Press(*controller, Qt::Key_Return);
    EXPECT_EQ(controller->whichPage(), 3);
    ASSERT_TRUE(controller->selectDiskVC());

    // On the disk page Escape goes back, and Return comes again.
    Press(*controller, Qt::Key_Escape);
    EXPECT_EQ(controller->whichPage(), 2);
    EXPECT_EQ(controller->window()->focusWidget(), page->nextButton());
    Press(*controller, Qt::Key_Enter);
    EXPECT_EQ(controller->whichPage(), 3);

    // The arrows choose the row; Return scans it.
    VKSelectDiskViewController* disks = controller->selectDiskVC();
    EXPECT_EQ(controller->window()->focusWidget(), disks);
    const qint64 first = disks->selectedRow();
    Press(*controller, Qt::Key_Down);
    EXPECT_EQ(disks->selectedRow(), first + 1);
    EXPECT_EQ(disks->selectDiskVolume()->name(), "sda2");
    Press(*controller, Qt::Key_Return);
    EXPECT_EQ(browsersMade, 1);
    EXPECT_EQ(browserLog, (std::vector<std::string>{"row:sda2", "kind:2", "desktop:0", "getData"}));
}

TEST_F(MainWindowTest, ReturnDoesNothingWhileTheDefaultButtonCannotBeUsed) {
    bridge.devices = {FakeBridge::Disk(
        "sda", 3000, {FakeBridge::Volume("sda1", 1000, 2), FakeBridge::Volume("sda2", 1000, 3)})};
    auto controller = Open();
    // No category: the next button is off, and so is Return.
    controller->selectTypeVC()->alltypesButton()->click();
    ASSERT_FALSE(controller->selectTypeVC()->nextButton()->isButtonUsable());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        controller->selectTypeVC()->nextButton()->setFocus();
        Press(*controller, key);
        EXPECT_EQ(controller->whichPage(), 2);
    }
    EXPECT_EQ(bridge.CountOf("NotifiyDeviceInfoAfterInit"), 0);
}

// The scan looks for what the first page has ticked: everything unless the
// user narrows it with the category boxes; a loaded result shows everything.
TEST_F(MainWindowTest, TheScanLooksForTheTickedCategoriesAndALoadedResultForEverything) {
    bridge.devices = {FakeBridge::Disk("sda", 1000, {FakeBridge::Volume("sda1", 1000, 2)})};
    const struct {
        const char* name;
        std::vector<int> boxes;  // category bits clicked after unticking "All file types"
        bool untickAll;
        int mask;
    } cases[] = {
        {"as the page opens", {}, false, 127},
        {"pictures and documents", {2, 1}, true, 3},
        {"music only", {8}, true, 8},
        {"every box one by one", {1, 2, 4, 8, 16, 32, 64}, true, 127},
        {"a box ticked and unticked", {4, 16, 4}, true, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.recoveryTypes.clear();
        auto controller = Open();
        VKSelectTypeViewController* page = controller->selectTypeVC();
        if (c.untickAll)
            page->alltypesButton()->click();
        for (int bit : c.boxes) {
            auto* box =
                page->findChild<PLXCustemButton*>(QStringLiteral("categoryButton%1").arg(bit));
            ASSERT_TRUE(box);
            ASSERT_TRUE(box->isVisible()) << "the categories are not offered";
            QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        }
        Next(*controller);
        EXPECT_EQ(bridge.recoveryTypes, std::vector<int>{c.mask});
        EXPECT_EQ(controller->selectValues(), c.mask);
    }
    bridge.recoveryTypes.clear();
    chosenFile = QStringLiteral("/tmp/c.Velmora");
    auto controller = Open();
    controller->importButtonAction();
    EXPECT_EQ(bridge.recoveryTypes, std::vector<int>{127});
}

// Unticking "All file types" offers the boxes; with none ticked neither the
// next button nor the lower-left continue goes on, and both come back with
// the first box. Back from the disk page keeps the choice as it was.
TEST_F(MainWindowTest, NextAndContinueAgreeAndBackKeepsTheChoice) {
    bridge.devices = {FakeBridge::Disk(
        "sda", 3000, {FakeBridge::Volume("sda1", 1000, 2), FakeBridge::Volume("sda2", 1000, 3)})};
    auto controller = Open();
    VKSelectTypeViewController* page = controller->selectTypeVC();
    ASSERT_TRUE(page->categoryPanel());
    EXPECT_FALSE(page->categoryPanel()->isVisible());
    page->alltypesButton()->click();
    EXPECT_TRUE(page->categoryPanel()->isVisible());
    EXPECT_FALSE(page->nextButton()->isButtonUsable());
    EXPECT_FALSE(controller->backHomeButton()->isButtonUsable());
    controller->backHomeButton()->click();
    Pump();
    EXPECT_EQ(controller->whichPage(), 2);
    EXPECT_EQ(bridge.CountOf("NotifiyDeviceInfoAfterInit"), 0);

    auto* music = page->findChild<PLXCustemButton*>(QStringLiteral("categoryButton8"));
    ASSERT_TRUE(music);
    QTest::mouseClick(music, Qt::LeftButton, {}, music->rect().center());
    EXPECT_TRUE(music->isSelected());
    EXPECT_TRUE(page->nextButton()->isButtonUsable());
    EXPECT_TRUE(controller->backHomeButton()->isButtonUsable());
    controller->backHomeButton()->click();
    Pump();
    ASSERT_EQ(controller->whichPage(), 3);
    EXPECT_EQ(controller->selectValues(), 8);

    // Back: music is still ticked, in the list and on its box.
    controller->backHomeButton()->click();
    EXPECT_EQ(controller->whichPage(), 2);
    EXPECT_EQ(page->selectArr(), QStringList{"8"});
    EXPECT_TRUE(music->isSelected());
    EXPECT_TRUE(controller->backHomeButton()->isButtonUsable());
    controller->backHomeButton()->click();
    Pump();
    EXPECT_EQ(controller->whichPage(), 3);
    EXPECT_EQ(controller->selectValues(), 8);
}

TEST_F(MainWindowTest, ImportShowsTheBrowserOnTheLoadsWordFromWhereTheWindowListens) {
    bridge.devices = {FakeBridge::Disk(
        "sda", 3000, {FakeBridge::Volume("sda1", 1000, 2), FakeBridge::Volume("sda2", 1000, 3)})};
    chosenFile = QStringLiteral("/tmp/d.Velmora");
    loadResult = 0;  // the browser stays hidden unless the post shows it
    const struct {
        const char* name;
        int nexts, backs;
        bool shown;
    } cases[] = {
        {"fresh type page", 0, 0, true},
        {"disk page", 1, 0, true},
        {"type page again", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = Open();
        for (int i = 0; i < c.nexts; ++i)
            Next(*controller);
        for (int i = 0; i < c.backs; ++i)
            controller->backHome();
        bool shown = false;
        duringLoad = [&] {
            ui::NotificationCenter::defaultCenter().post(QStringLiteral("ShowDetailWindow"));
            shown = lastBrowserWindow->isVisible();
        };
        controller->importButtonClick();
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(MainWindowTest, AResultFileGivenAtStartIsLoadedOnceTheWindowIsUp) {
    for (const bool beforeSetUp : {true, false}) {
        SCOPED_TRACE(beforeSetUp);
        bridge.ClearCalls();
        browserLog.clear();
        VKRootWindowController controller(Seams());
        if (beforeSetUp)
            controller.SetImportPath(QStringLiteral("/tmp/start.Velmora"));
        ASSERT_TRUE(controller.windowDidLoad());
        if (!beforeSetUp)
            controller.SetImportPath(QStringLiteral("/tmp/start.Velmora"));
        Pump();
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), 1);
        EXPECT_EQ(bridge.CountOf("SetRecoveryType:127"), 1);
        EXPECT_EQ(browserLog, std::vector<std::string>{"getImportData:/tmp/start.Velmora"});
    }
}

TEST_F(MainWindowTest, ASecondCopyHandsItsFileOverAndEndsBeforeAnyWindowShows) {
    ui::ScriptedAlerts alerts;
    alerts.answers = {1};
    ui::SetAlertPresenter(&alerts);
    const struct {
        const char* name;
        QString rsfPath;
        bool taken;
    } cases[] = {
        {"no file", QString(), false},
        {"taken by the running copy", QStringLiteral("/home/u/scan.Velmora"), true},
        {"no running copy answered", QStringLiteral("/home/u/scan.Velmora"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exits.clear();
        alerts.shown.clear();
        bridge.appRunning = 1;
        std::vector<QString> handed;
        RootWindowSeams seams = Seams();
        seams.handOverResultFile = [&](const QString& path) {
            handed.push_back(path);
            return c.taken;
        };
        VKRootWindowController controller(seams);
        controller.SetImportPath(c.rsfPath);
        EXPECT_FALSE(controller.windowDidLoad());
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_EQ(bridge.CountOf("initFileType"), 0);
        EXPECT_FALSE(controller.window()->isVisible());
        EXPECT_EQ(handed,
                  c.rsfPath.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.rsfPath});
        // A file the running copy took needs no word; a start without one,
        // or one the running copy did not take, does not end without one.
        if (c.taken) {
            EXPECT_TRUE(alerts.shown.empty());
        } else {
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Velmora is already running"));
            EXPECT_TRUE(alerts.shown[0].informative.contains(
                c.rsfPath.isEmpty() ? QStringLiteral("go on in that window") : c.rsfPath));
            if (!c.rsfPath.isEmpty())
                EXPECT_TRUE(alerts.shown[0].informative.contains(QStringLiteral("did not answer")));
        }
    }
    ui::SetAlertPresenter(nullptr);
}

// No lock to be had is no second copy: the start ends with a failure and
// says why, and hands nothing over.
TEST_F(MainWindowTest, AStartWithoutTheSingleCopyLockSaysWhyItEnds) {
    ui::ScriptedAlerts alerts;
    alerts.answers = {1};
    ui::SetAlertPresenter(&alerts);
    bridge.appRunning = 2;
    bridge.appLockProblem = "/run/Tamsweld/instance.lock: Too many levels of symbolic links";
    int handed = 0;
    RootWindowSeams seams = Seams();
    seams.handOverResultFile = [&](const QString&) { return ++handed, true; };
    VKRootWindowController controller(seams);
    controller.SetImportPath(QStringLiteral("/home/u/scan.Velmora"));
    EXPECT_FALSE(controller.windowDidLoad());
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(bridge.CountOf("initFileType"), 0);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Velmora cannot start"));
    EXPECT_TRUE(
        alerts.shown[0].informative.contains(QString::fromStdString(bridge.appLockProblem)));
    ui::SetAlertPresenter(nullptr);
    bridge.appRunning = 0;
}

// A file a second start handed over is opened as an import, but never over
// a recovery under way or a result on show: the user is told why instead.
TEST_F(MainWindowTest, AHandedOverFileOpensOnlyWhenNothingIsUnderWay) {
    ui::ScriptedAlerts alerts;
    alerts.answers = {1, 1, 1};
    ui::SetAlertPresenter(&alerts);
    const QString path = QStringLiteral("/home/u/handed.Velmora");
    {
        SCOPED_TRACE("recovering");
        bridge.recoveryStatus = 2;
        auto controller = Open();
        bridge.ClearCalls();
        controller->openHandedOverFile(path);
        Pump();
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), 0);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_TRUE(alerts.shown[0].informative.contains(path));
        EXPECT_TRUE(alerts.shown[0].informative.contains(QStringLiteral("being recovered")));
        bridge.recoveryStatus = 0;
    }
    alerts.shown.clear();
    browserLog.clear();
    {
        SCOPED_TRACE("idle, then a result on show");
        auto controller = Open();
        bridge.ClearCalls();
        controller->openHandedOverFile(path);
        Pump();
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), 1);
        EXPECT_EQ(browserLog, std::vector<std::string>{"getImportData:" + path.toStdString()});
        EXPECT_TRUE(alerts.shown.empty());
        ASSERT_TRUE(lastBrowserWindow && lastBrowserWindow->isVisible());

        controller->openHandedOverFile(QStringLiteral("/home/u/second.Velmora"));
        Pump();
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode"), 1) << "the result on show was replaced";
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_TRUE(alerts.shown[0].informative.contains(QStringLiteral("on show")));
    }
    ui::SetAlertPresenter(nullptr);
}

TEST_F(MainWindowTest, TheCloseButtonHidesTheWindowAndAsksTheProgramToEnd) {
    PostRecorder terminate(QStringLiteral("appWillTerminate"));
    auto controller = Open();
    EXPECT_EQ(bridge.CountOf("initFileType"), 1);
    EXPECT_EQ(bridge.CountOf("ReleaseDataRecovery"), 1);
    controller->window()->close();
    Pump();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(terminate.posts.size(), 1u);
    // Closing it for the browser is no request to end.
    bridge.devices = {FakeBridge::Disk("sda", 1000, {FakeBridge::Volume("sda1", 1000, 2)})};
    auto scanning = Open();
    Next(*scanning);
    Pump();
    EXPECT_EQ(browsersMade, 1);
    EXPECT_FALSE(scanning->window()->isVisible());
    EXPECT_EQ(terminate.posts.size(), 1u);
}

TEST_F(MainWindowTest, OnlyADiskImageThatOpensRefreshesTheDiskList) {
    bridge.devices = {FakeBridge::Disk(
        "sda", 3000, {FakeBridge::Volume("sda1", 1000, 2), FakeBridge::Volume("sda2", 1000, 3)})};
    const struct {
        const char* path;
        int opens;
        int dmgCalls, ediCalls, refreshes;
    } cases[] = {
        {"/tmp/x.dmg", 1, 1, 0, 1}, {"/tmp/x.dmg", 0, 1, 0, 0}, {"/tmp/x.edi", 1, 0, 1, 1},
        {"/tmp/x.edi", 0, 0, 1, 0}, {"/tmp/x.img", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bridge.ClearCalls();
        bridge.openDmgResult = c.opens;
        bridge.openEdiResult = c.opens;
        auto controller = Open();
        Next(*controller);
        controller->loadEdiWithPath(QString::fromLatin1(c.path));
        WaitForImageChecks();
        DeviceListRefresher::shared().waitIdle();
        EXPECT_EQ(bridge.CountOf("VKOpenDmgFile"), c.dmgCalls);
        EXPECT_EQ(bridge.CountOf("VKOpenEdiFile"), c.ediCalls);
        EXPECT_EQ(bridge.CountOf("RefreshDeviceInfo"), c.refreshes);
    }
}

// The image check may wait on the disk (or on a FIFO someone named .dmg):
// it runs off the interface thread, which goes on handling events, and the
// disk list follows once the image is in.
TEST_F(MainWindowTest, ADiskImageIsCheckedOffTheInterfaceThread) {
    // Two volumes: the disk page is shown.
    bridge.devices = {FakeBridge::Disk(
        "sda", 3000, {FakeBridge::Volume("sda1", 1000, 2), FakeBridge::Volume("sda2", 1000, 3)})};
    for (const char* path : {"/tmp/slow.dmg", "/tmp/slow.edi"}) {
        SCOPED_TRACE(path);
        bridge.ClearCalls();
        auto controller = Open();
        Next(*controller);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> checking{false};
        std::atomic<bool> checked{false};
        // Held until released (or a while, should it hold the caller).
        bridge.duringImageCheck = [&, released] {
            checking = true;
            released.wait_for(std::chrono::seconds(5));
            checked = true;
        };
        controller->loadEdiWithPath(QString::fromLatin1(path));
        // Back at once while the check is held; the interface keeps working.
        EXPECT_FALSE(checked) << "the interface thread waited for the check";
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        for (int i = 0; i < 500 && !(ticked && checking); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ticked);
        EXPECT_TRUE(checking);
        EXPECT_EQ(bridge.CountOf("RefreshDeviceInfo"), 0);
        release.set_value();
        WaitForImageChecks();
        DeviceListRefresher::shared().waitIdle();
        EXPECT_EQ(bridge.CountOf("RefreshDeviceInfo"), 1);
        bridge.duringImageCheck = nullptr;
    }
}

// The program's bridge tells a second copy by the lock file, whatever the
// programs are called.
TEST(VKBridge, ASecondHolderOfTheLockIsASecondCopy) {
    velmora::test::TempDir dir;
    const std::string lock = dir.path() + "/velmora.lock";
    seam::VKBridge first(lock);
    seam::VKBridge second(lock);
    EXPECT_EQ(first.IsAppRunning(), 0);
    EXPECT_EQ(first.IsAppRunning(), 0);
    EXPECT_EQ(second.IsAppRunning(), 1);
    EXPECT_TRUE(second.AppLockProblem().empty());
    // A lock in a folder others may write is no lock: told apart from a
    // copy that runs.
    velmora::test::TempDir open;
    chmod(open.path().c_str(), 01777);
    seam::VKBridge third(open.path() + "/velmora.lock");
    EXPECT_EQ(third.IsAppRunning(), 2);
    EXPECT_NE(third.AppLockProblem().find(open.path()), std::string::npos);
}

}  // namespace
}  // namespace velmora::windows
