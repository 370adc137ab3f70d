// The results browser as the program hosts it: a scripted scan fills the
// trees, a folder chosen in a tree is listed in the file pane, the three view
// modes, the search field, the Recover and home buttons, closing with
// unsaved results, and pictures of the window in each mode.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <optional>

#include "Browser/BrowserTabButton.h"
#include "Browser/BrowserTimers.h"
#include "Browser/CommOutlineView.h"
#include "Browser/FileListModel.h"
#include "Browser/FileListPane.h"
#include "Browser/FileViewModes.h"
#include "Browser/ProgramWindows.h"
#include "Browser/ResultTreeModel.h"
#include "Browser/SpacePreviewWindow.h"
#include "Browser/VKCoverFlowMode.h"
#include "Browser/VKCoverFlowView.h"
#include "Browser/VKGridMode.h"
#include "Browser/VKRecoverController.h"
#include "Browser/VKRecoverFolderSheet.h"
#include "Browser/VKResultFilePane.h"
#include "Browser/VKScanControl.h"
#include "BrowserTestSupport.h"
#include "CNGridView/CNGridView.h"
#include "CNGridView/CNGridViewItem.h"
#include "Resources/ImageRegistry.h"
#include "TopView/ApplicationMenuButton.h"
#include "TopView/TCImageButton.h"
#include "UIPlatform/PrivateSettings.h"
#include "UIPlatform/Texts.h"
#include "UIPlatform/UserDefaults.h"
#include "Widgets/VKNSTableView.h"
#include "Windows/DeviceListRefresher.h"
#include "Windows/VKRootWindowController.h"

namespace velmora::browser {
namespace {

using seam::FakeBridge;
using testing::NodeForest;
using windows::testing::PostRecorder;
using windows::testing::Pump;

// Turns the event loop until `done`, or gives up after 20 s.
bool RunUntilIdle(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// The recovery's folder sheet: answers from its script after Begin returned.
struct ScriptedFolderSheet : VKRecoverFolderSheet {
    std::deque<std::optional<QString>> answers;
    int begun = 0;
    void Begin(QWidget*, const QString&, const QString&, const QRect& frame, Done done) override {
        ++begun;
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        QMetaObject::invokeMethod(
            qApp, [done, answer, frame] { done(answer, frame); }, Qt::QueuedConnection);
    }
};

// A volume with two folders: DCIM (three pictures and a note) and Docs (one
// file), and an empty folder.
struct ScannedVolume {
    NodeForest forest;
    TestNode* volume;
    TestNode* dcim;
    TestNode* docs;
    TestNode* empty;
    std::vector<TestNode*> pictures;
    TestNode* note;

    ScannedVolume() {
        volume = forest.Add(nullptr, "DATA", true);
        dcim = forest.Add(volume, "DCIM", true);
        docs = forest.Add(volume, "Docs", true);
        empty = forest.Add(volume, "Empty", true);
        for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}) {
            pictures.push_back(forest.Add(dcim, name, false));
            pictures.back()->size = 2'000'000;
        }
        note = forest.Add(dcim, "note.txt", false);
        note->size = 1200;
        forest.Add(docs, "report.doc", false)->size = 50'000;
    }
};

class BrowserHostTest : public windows::testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ui::SetAlertPresenter(&alerts);
        ui::SetClock(&clock);
        CNGridView::SetAnimationScale(0);
        // The deep-scan offer is made after the first quick scans only.
        ui::PrivateSettings::shared().setValue(QStringLiteral("IsFristTime"), QStringLiteral("2"));
        ui::UserDefaults::standard().remove(QStringLiteral("searchRecent"));
    }
    void TearDown() override {
        browser.reset();
        WindowTest::TearDown();
        CNGridView::SetAnimationScale(1);
        ui::SetClock(nullptr);
        ui::SetAlertPresenter(nullptr);
    }

    VKDeletailWindowController& MakeBrowser() {
        BrowserSeams seams;
        seams.goHome = [this] { ++wentHome; };
        seams.folderSheet = &sheet;
        seams.timers = &timers;
        seams.chooseSaveFile = [this](const QString&) -> std::optional<QString> {
            ++savePanels;
            return savePath;
        };
        seams.runSaveProgress = [this](const QString&) { return saveSucceeds ? 1 : 0; };
        seams.pictures = [this](const OpNodePtr& node, std::stop_token stop) {
            return bridge.GetNSImageByNode(node, stop);
        };
        browser = std::make_unique<VKDeletailWindowController>(seams);
        return *browser;
    }

    static void PostScanValue() {
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("NormalScranValue"),
                                                     QStringLiteral("VKUIPublic"));
    }

    // A browser shown on the volume, its root already found by the scan.
    VKDeletailWindowController& BrowserWithTheRootFound() {
        auto& window = MakeBrowser();
        window.setSelectDiskVolumeData(FakeBridge::Volume("DATA", 1'000'000, 7));
        window.getData();
        window.window()->show();
        auto lock = bridge.LockTreeData();
        bridge.treeArrays.path->push_back(NodeForest::Root(volume.volume));
        return window;
    }

    // The scan starts, finds the volume's root, and ends.
    VKDeletailWindowController& ScanToTheEnd() {
        auto& window = BrowserWithTheRootFound();
        bridge.scanPercent = 40;
        bridge.scanFiles = 5;
        PostScanValue();
        bridge.scanPercent = 100;
        bridge.SetScanStatus(4);
        PostScanValue();
        Pump();
        return window;
    }

    // Chooses the root's folder `name` in the path tree, as a click does.
    static void ChooseFolder(VKDeletailWindowController& window, const std::string& name) {
        CommOutlineView* tree = window.outline(OP_TREE_PATH);
        const QModelIndex root = tree->treeModel()->rootIndex(0);
        tree->expand(root);
        for (int row = 0; row < tree->model()->rowCount(root); ++row) {
            const QModelIndex index = tree->model()->index(row, 0, root);
            if (tree->treeModel()->nodeAt(index)->name() == name) {
                tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
                return;
            }
        }
        ADD_FAILURE() << name << " is not in the path tree";
    }

    static std::vector<std::string> Listed(VKDeletailWindowController& window) {
        FileListModel* model = window.resultFilePane()->list()->model();
        std::vector<std::string> names;
        for (int row = 0; row < model->rowCount(); ++row)
            names.push_back(model->cellText(row, kNameColumn).toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScannedVolume volume;
    ui::ScriptedAlerts alerts;
    ui::ManualClock clock{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    ManualTimers timers{clock};
    ScriptedFolderSheet sheet;
    std::optional<QString> savePath;
    bool saveSucceeds = true;
    int savePanels = 0;
    int wentHome = 0;
    std::unique_ptr<VKDeletailWindowController> browser;
};

// The chosen folder is checked on a thread of its own before the recovery
// starts: a busy machine answers later than one pass of the event loop.
void WaitForFolderChecks(VKDeletailWindowController& window) {
    Pump();
    for (int i = 0; i < 4000 && window.recoverController()->isCheckingFolder(); ++i)
        QTest::qWait(5);
    Pump();
}

TEST_F(BrowserHostTest, HostsTheFilePaneWithItsModesAndTheControllers) {
    auto& window = MakeBrowser();
    VKResultFilePane* pane = window.resultFilePane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->widget()->parentWidget(), window.filePaneSlot());
    EXPECT_NE(window.scanControl(), nullptr);
    EXPECT_NE(window.searchController(), nullptr);
    EXPECT_NE(window.saveController(), nullptr);
    EXPECT_NE(window.recoverController(), nullptr);
    // Before the scan ends there is nothing to search, save or recover.
    EXPECT_FALSE(window.searchField()->isEnabled());
    EXPECT_FALSE(window.exportButton()->isButtonUsable());
    EXPECT_FALSE(window.recovertyButton()->isButtonUsable());
}

// A browser that goes takes its root arrays back from the bridge: a scan
// told to stop may still be winding down and would fill freed arrays.
TEST_F(BrowserHostTest, ABrowserThatGoesLeavesTheBridgeNoArraysOfItsOwn) {
    MakeBrowser();
    ASSERT_NE(bridge.treeArrays.path, nullptr);
    browser.reset();
    EXPECT_EQ(bridge.treeArrays.path, nullptr);
    EXPECT_EQ(bridge.treeArrays.type, nullptr);
    EXPECT_EQ(bridge.treeArrays.createTime, nullptr);
    EXPECT_EQ(bridge.treeArrays.modifyTime, nullptr);
}

// While the scan runs, from its first news on, the user may pause it,
// stop it or go home (each asks first).
TEST_F(BrowserHostTest, ARunningScanCanBePausedStoppedOrLeft) {
    auto& window = BrowserWithTheRootFound();
    ASSERT_TRUE(bridge.IsScanRunning());
    for (const int files : {0, 5}) {
        SCOPED_TRACE(files);
        bridge.scanPercent = 40;
        bridge.scanFiles = files;
        PostScanValue();
        Pump();
        EXPECT_TRUE(window.pauseButton()->isButtonUsable());
        EXPECT_TRUE(window.stopButton()->isButtonUsable());
        EXPECT_TRUE(window.backHomeButton()->isButtonUsable());
    }
}

// The scan fills the path tree; its end chooses the root and lists it; a
// folder chosen in the tree is listed in the pane.
TEST_F(BrowserHostTest, AScriptedScanFillsTheTreesAndAChosenFolderIsListed) {
    auto& window = ScanToTheEnd();
    EXPECT_EQ(window.outline(OP_TREE_PATH)->model()->rowCount(), 1);
    EXPECT_EQ(Listed(window), (std::vector<std::string>{"DCIM", "Docs", "Empty"}));
    // The scan's end changed the bar over: search and save open, the scan
    // controls gone.
    EXPECT_TRUE(window.searchField()->isEnabled());
    EXPECT_TRUE(window.exportButton()->isButtonUsable());
    EXPECT_TRUE(window.pauseButton()->isHidden());
    EXPECT_TRUE(window.stopButton()->isHidden());
    EXPECT_FALSE(window.selectFilesLabel()->isHidden());

    const struct {
        const char* folder;
        std::vector<std::string> files;
        bool note;
    } cases[] = {
        {"DCIM", {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "note.txt"}, false},
        {"Docs", {"report.doc"}, false},
        {"Empty", {}, true},
    };
    FileViewModes* modes = window.resultFilePane()->modes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ChooseFolder(window, c.folder);
        EXPECT_EQ(window.opDataFile()->name(), c.folder);
        EXPECT_EQ(Listed(window), c.files);
        EXPECT_EQ(modes->gridNoValueView() != nullptr, c.note);
    }
}

// A refresh under way when the scan ended finds it ended as well: only the
// first takes the end (the offer, the root chosen); the later one brings its
// nodes in under the folder the user has chosen since. A new scan in the
// same window takes its own end again.
// The line under the trees at the scan's end: whole at the window's first
// size and after the window grows, never under a button; a scan that read
// no file system says so.
TEST_F(BrowserHostTest, TheEndLineIsWholeAndSaysWhyNothingWasFound) {
    const struct {
        const char* what;
        bool rootFound;
        int64_t files;
        uint64_t bytes;
        const char* says;
        bool deep = false;
    } cases[] = {
        {"a large find", true, 160, 1'234'567'890, "in 160 file(s)."},
        {"no file system read", false, 0, 0, "No file system Velmora reads"},
        // Its tip would offer the deep scan that has just run.
        {"a deep scan that found nothing", false, 0, 0, "in 0 file(s).", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bridge.foundCount = c.files;
        bridge.foundBytes = c.bytes;
        auto& window = MakeBrowser();
        window.setSelectDiskVolumeData(FakeBridge::Volume("DATA", 1'000'000, 7));
        window.getData();
        // The scan of a volume of no file system is a deep one from the start.
        bridge.deepScan = c.deep ? 1 : 0;
        window.window()->show();
        if (c.rootFound) {
            auto lock = bridge.LockTreeData();
            bridge.treeArrays.path->push_back(NodeForest::Root(volume.volume));
        }
        bridge.scanFiles = static_cast<int>(c.files);
        bridge.scanPercent = 100;
        bridge.SetScanStatus(4);
        PostScanValue();
        Pump();
        QLabel* line = window.selectFilesLabel();
        ASSERT_FALSE(line->isHidden());
        EXPECT_TRUE(line->text().contains(QString::fromUtf8(c.says))) << line->text().toStdString();
        auto whole = [&] {
            EXPECT_GE(line->width(), line->sizeHint().width())
                << "cut: " << line->text().toStdString();
            for (QWidget* button : {static_cast<QWidget*>(window.recovertyButton()),
                                    static_cast<QWidget*>(window.pauseButton()),
                                    static_cast<QWidget*>(window.stopButton())}) {
                if (!button->isHidden())
                    EXPECT_FALSE(line->geometry().intersects(button->geometry()))
                        << button->objectName().toStdString();
            }
        };
        whole();
        // The window made larger afterwards (a loaded result's browser is
        // shown, and sized, once the load has ended): still whole.
        window.window()->resize(window.window()->width() + 10, window.window()->height());
        Pump();
        whole();
        if (!c.rootFound) {
            // The selection's count (the Desktop entry's search ends with
            // one) leaves the reason in place: there is nothing to select.
            if (!c.deep) {
                window.recoverController()->showSelectFilesCountAndSize();
                EXPECT_TRUE(line->text().contains(QString::fromUtf8(c.says)))
                    << line->text().toStdString();
            }
            EXPECT_EQ(line->toolTip().isEmpty(), c.deep) << line->toolTip().toStdString();
            browser.reset();
            continue;
        }
        // Then the user ticks many files: the line says what is selected.
        bridge.selectedCount = 12345;
        bridge.selectedSize = 123'456'789'012;
        window.recoverController()->showSelectFilesCountAndSize();
        EXPECT_TRUE(line->text().contains(QStringLiteral("12345 file(s)")))
            << line->text().toStdString();
        whole();
        browser.reset();
    }
    bridge.foundCount = 0;
    bridge.foundBytes = 0;
    bridge.deepScan = 0;
}

TEST_F(BrowserHostTest, TheScansEndIsTakenOnceWhateverTheRefreshesThatFindIt) {
    ui::PrivateSettings& settings = ui::PrivateSettings::shared();
    settings.setValue(QStringLiteral("IsFristTime"), QStringLiteral("0"));
    auto& window = ScanToTheEnd();
    EXPECT_EQ(settings.value(QStringLiteral("IsFristTime")).toInt(), 1);
    ChooseFolder(window, "Docs");
    volume.forest.Add(volume.docs, "late.doc", false);
    PostScanValue();
    Pump();
    ASSERT_NE(window.opDataFile(), nullptr);
    EXPECT_EQ(window.opDataFile()->name(), "Docs");
    EXPECT_EQ(settings.value(QStringLiteral("IsFristTime")).toInt(), 1);

    window.getData();
    {
        auto lock = bridge.LockTreeData();
        bridge.treeArrays.path->push_back(NodeForest::Root(volume.volume));
    }
    // It ends before any refresh has seen it run.
    bridge.SetScanStatus(4);
    PostScanValue();
    Pump();
    ASSERT_NE(window.opDataFile(), nullptr);
    EXPECT_EQ(window.opDataFile()->name(), "DATA");
}

// A tick in the grid reaches the boxes of the tab's groups as one in the
// list does: the type tab's extension and category, the months.
TEST_F(BrowserHostTest, AGridTickIsCountedIntoTheTabsGroups) {
    const struct {
        int tab;
        const char* recount;
    } cases[] = {
        {OP_TREE_PATH, nullptr},
        {OP_TREE_FILE_TYPE, "RefreshTypeTreeState"},
        {OP_TREE_MODIFICATION_DATE, "RefreshTimeTreeState:0"},
    };
    auto& window = ScanToTheEnd();
    ChooseFolder(window, "DCIM");
    VKResultFilePane* pane = window.resultFilePane();
    pane->modes()->segmentButtons()->button(FileListPane::kGridMode)->click();
    Pump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        pane->list()->setTreeKind(c.tab);
        bridge.ClearCalls();
        pane->gridMode()->doSelectItem(0);
        Pump();
        const int recounts =
            bridge.CountOf("RefreshTypeTreeState") + bridge.CountOf("RefreshTimeTreeState");
        EXPECT_EQ(recounts, c.recount ? 1 : 0);
        if (c.recount)
            EXPECT_EQ(bridge.CountOf(c.recount), 1);
    }
}

// The scan ends between a refresh's look at it and the controls' look: the
// controls show the end, and the window takes it there, whole (the root
// chosen, the tabs open). The scan's last refresh then leaves alone the
// folder the user has chosen since and the pictures loading in it.
TEST_F(BrowserHostTest, AScanEndingUnderARefreshIsTakenThereOnce) {
    QTemporaryDir pictures;
    for (TestNode* picture : volume.pictures) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = pictures.filePath(QString::fromUtf8(picture->GetFileName()));
        ASSERT_TRUE(image.save(path, "PNG"));
        bridge.pictureFiles[picture->GetFileName()] = path.toStdString();
    }
    auto& window = BrowserWithTheRootFound();
    bridge.scanPercent = 100;
    bridge.scanFiles = 5;
    bridge.scanEndsAfterReads = 1;
    PostScanValue();
    Pump();
    ASSERT_FALSE(bridge.IsScanRunning());
    EXPECT_FALSE(window.selectFilesLabel()->isHidden());
    EXPECT_TRUE(window.opDataFile() && window.opDataFile()->name() == "DATA")
        << "the end shown, but the root not chosen";
    EXPECT_TRUE(window.tabButton(VKDeletailWindowController::kTypeTab)->isEnabled());

    // The pictures come slowly: the last refresh arrives while they load.
    bridge.pictureDelay = std::chrono::milliseconds(300);
    ChooseFolder(window, "DCIM");
    VKResultFilePane* pane = window.resultFilePane();
    pane->modes()->segmentButtons()->button(FileListPane::kCoverFlowMode)->click();
    PostScanValue();
    Pump();
    ASSERT_NE(window.opDataFile(), nullptr);
    EXPECT_EQ(window.opDataFile()->name(), "DCIM");
    ASSERT_EQ(pane->coverFlow()->itemsCount(), 4);
    VKPhotoLoader& loader = pane->coverFlowMode()->loader();
    EXPECT_TRUE(RunUntilIdle([&] {
        return std::none_of(loader.photos().begin(), loader.photos().end(),
                            [](const Photo& photo) { return photo.isPlaceholder(); });
    })) << "the pictures' loading was stopped";
    EXPECT_EQ(bridge.pictureReadsGivenUp, 0);
}

TEST_F(BrowserHostTest, TheSegmentSwitchesListGridAndCoverFlow) {
    auto& window = ScanToTheEnd();
    ChooseFolder(window, "DCIM");
    VKResultFilePane* pane = window.resultFilePane();
    FileViewModes* modes = pane->modes();
    ASSERT_TRUE(modes->segment()->isEnabled());
    const struct {
        int segment;
        QWidget* shown;
    } steps[] = {
        {FileListPane::kGridMode, modes->gridView()},
        {FileListPane::kCoverFlowMode, modes->coverFlower()},
        {FileListPane::kListMode, modes->listTableViewBlowView()},
        {FileListPane::kCoverFlowMode, modes->coverFlower()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.segment);
        modes->segmentButtons()->button(step.segment)->click();
        Pump();
        EXPECT_EQ(modes->selectSegmentCount(), step.segment);
        EXPECT_TRUE(step.shown->isVisible());
        if (step.segment == FileListPane::kGridMode)
            EXPECT_EQ(pane->gridMode()->numberOfItemsInSection(pane->grid(), 0), 4);
        if (step.segment == FileListPane::kCoverFlowMode) {
            EXPECT_EQ(pane->coverFlow()->itemsCount(), 4);
            EXPECT_EQ(pane->coverFlow()->selectedIndex(), 0);
        }
    }
    // Another folder in cover-flow mode: the flow follows the list.
    ChooseFolder(window, "Docs");
    EXPECT_EQ(pane->coverFlow()->itemsCount(), 1);
    pane->stopImageLoading();
}

// The cover flow shows the picture itself: the space bar on the flow opens
// no preview, and a preview opened in the list before the switch closes on
// Escape with the keyboard on the flow.
TEST_F(BrowserHostTest, OnTheCoverFlowSpaceOpensNoPreviewAndEscapeClosesOne) {
    auto& window = ScanToTheEnd();
    ChooseFolder(window, "DCIM");
    VKResultFilePane* pane = window.resultFilePane();
    FileListPane* list = pane->list();
    const auto previewOpen = [&] {
        SpacePreviewWindow* preview = list->previewWindow();
        return preview != nullptr && !preview->isClosed() && preview->window()->isVisible();
    };
    list->shouldSelectRow(0);
    list->spacePrviewFile();
    ASSERT_TRUE(previewOpen());
    pane->modes()->segmentButtons()->button(FileListPane::kCoverFlowMode)->click();
    Pump();
    VKCoverFlowView* flow = pane->coverFlow();
    flow->setFocus();
    QTest::keyClick(flow, Qt::Key_Escape);
    EXPECT_FALSE(previewOpen());
    QTest::keyClick(flow, Qt::Key_Space);
    EXPECT_FALSE(previewOpen());
    pane->stopImageLoading();
    QThreadPool::globalInstance()->waitForDone();
}

// The magnifier that opens the recent searches is the program's own
// drawing, whatever icon theme the machine has (or lacks).
TEST_F(BrowserHostTest, TheSearchFieldsMagnifierIsTheProgramsOwn) {
    auto& window = ScanToTheEnd();
    auto* recents = window.searchField()->findChild<QAction*>(QStringLiteral("searchRecents"));
    ASSERT_NE(recents, nullptr);
    ASSERT_EQ(ui::ImageRegistry::Origin(QStringLiteral("icon_search")), ui::ImageOrigin::Drawn);
    const QSize size(16, 16);
    EXPECT_EQ(recents->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32),
              ui::ImageRegistry::Pixmap(QStringLiteral("icon_search"), size)
                  .toImage()
                  .convertToFormat(QImage::Format_ARGB32));
}

// Return in the search field runs the search through the controller; its
// end lists the hits.
TEST_F(BrowserHostTest, TheSearchFieldSearchesAndListsTheHits) {
    auto& window = ScanToTheEnd();
    QLineEdit* field = window.searchField();
    field->setText(QStringLiteral(" IMG "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(bridge.CountOf("DoSearchWithString:IMG:DoSearchValue"), 1);
    // The home button waits for the search.
    EXPECT_FALSE(window.backHomeButton()->isButtonUsable());
    EXPECT_TRUE(Listed(window).empty());
    // The bridge refills the trees, then ends.
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DoSearchValue"));
    bridge.searchHits = {volume.pictures[0], volume.pictures[2]};
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DoSearchFinished"));
    Pump();
    EXPECT_EQ(bridge.CountOf("StopSearch"), 1);
    EXPECT_EQ(Listed(window), (std::vector<std::string>{"IMG_1.jpg", "IMG_3.jpg"}));
    EXPECT_TRUE(window.backHomeButton()->isButtonUsable());
    // The same text again searches nothing.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(bridge.CountOf("DoSearchWithString"), 1);
}

// Ticking files opens the Recover button; it asks for a folder (the sheet)
// and starts the recovery of the shown tab's roots there.
TEST_F(BrowserHostTest, RecoverAsksForAFolderAndStartsTheRecovery) {
    auto& window = ScanToTheEnd();
    ChooseFolder(window, "DCIM");
    bridge.selectedCount = 2;
    bridge.selectedSize = 4'000'000;
    FileListPane* list = window.resultFilePane()->list();
    list->nsbuttonCellClick(0);
    list->nsbuttonCellClick(1);
    ASSERT_TRUE(window.recovertyButton()->isButtonUsable());
    EXPECT_TRUE(window.selectFilesLabel()->text().contains(QStringLiteral("2")));

    QTemporaryDir destination;
    sheet.answers = {destination.path()};
    modal.Answer(0);  // the progress window, run while the recovery goes
    window.recovertyButton()->click();
    WaitForFolderChecks(window);
    EXPECT_EQ(sheet.begun, 1);
    ASSERT_EQ(bridge.CountOf("DoRecovery"), 1);
    EXPECT_EQ(bridge.CountOf("DoRecovery:" + destination.path().toStdString() + ":DoRecovery"), 1);
    EXPECT_EQ(bridge.recoveryRoots, &window.rootArray(OP_TREE_PATH));
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DoRecovery"));
    Pump();
    ASSERT_EQ(modal.shown.size(), 1u);
    EXPECT_NE(window.recoverController()->recoveryProgressWindow(), nullptr);
}

// Home with results not saved: the offer to save; leaving without saving
// hides the browser and opens the main window.
TEST_F(BrowserHostTest, BackHomeOffersTheSaveAndReturnsToTheMainWindow) {
    const struct {
        const char* what;
        int answer;
        bool home;
        int panels;
    } cases[] = {
        {"stay", 0, false, 0},
        {"leave without saving", -1, true, 0},
        {"save, then leave", 1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wentHome = 0;
        savePanels = 0;
        alerts.shown.clear();
        alerts.answers = {c.answer};
        QTemporaryDir folder;
        savePath = folder.filePath(QStringLiteral("scan.Velmora"));
        bridge.SetScanStatus(0);
        auto& window = ScanToTheEnd();
        window.backHomeButton()->click();
        Pump();
        timers.advanceMs(1000);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].message, ui::texts::Text(QStringLiteral("PLX_SAVE_OFFER_TITLE")));
        EXPECT_EQ(wentHome, c.home ? 1 : 0);
        EXPECT_EQ(window.window()->isVisible(), !c.home);
        EXPECT_EQ(savePanels, c.panels);
        if (c.panels)
            EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode:1:" + savePath->toStdString()), 1);
        browser.reset();
    }
}

// The window's close button with results not saved asks first; staying
// keeps the window, a save that failed keeps it too.
TEST_F(BrowserHostTest, ClosingWithUnsavedResultsAsks) {
    const struct {
        const char* what;
        int answer;
        bool saves;
        bool closes;
    } cases[] = {
        {"stay", 0, true, false},
        {"leave", -1, true, true},
        {"save", 1, true, true},
        {"save fails", 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.shown.clear();
        alerts.answers = {c.answer};
        saveSucceeds = c.saves;
        QTemporaryDir folder;
        savePath = folder.filePath(QStringLiteral("scan.Velmora"));
        bridge.SetScanStatus(0);
        PostRecorder terminate(QStringLiteral("appWillTerminate"));
        auto& window = ScanToTheEnd();
        window.imageWindow()->buttonToLayout(TCImageWindow::ButtonKind::Close)->click();
        Pump();
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(terminate.posts.size(), c.closes ? 1u : 0u);
        EXPECT_EQ(window.window()->isVisible(), !c.closes);
        // Saved once: closing again asks nothing.
        if (c.answer == 1 && c.saves) {
            EXPECT_TRUE(window.saveController()->bSave());
        }
        browser.reset();
    }
    EXPECT_EQ(alerts.unscripted, 0);
}

// Quitting the program (its menu, Ctrl+Q) with an unsaved result on show
// makes the offer the home button makes; "stay" keeps the program, which
// the quit learns from the notification's object.
TEST_F(BrowserHostTest, QuittingWithAnUnsavedResultOffersTheSave) {
    const struct {
        const char* what;
        int answer;
        bool stays;
        int panels;
    } cases[] = {
        {"stay", 0, true, 0},
        {"quit without saving", -1, false, 0},
        {"save, then quit", 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        savePanels = 0;
        alerts.shown.clear();
        alerts.answers = {c.answer};
        QTemporaryDir folder;
        savePath = folder.filePath(QStringLiteral("scan.Velmora"));
        bridge.SetScanStatus(0);
        auto& window = ScanToTheEnd();
        QObject quit;
        quit.setProperty("stay", false);
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("ExportRSFFile"),
                                                     QVariant::fromValue<QObject*>(&quit));
        Pump();
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].message, ui::texts::Text(QStringLiteral("PLX_SAVE_OFFER_TITLE")));
        EXPECT_EQ(quit.property("stay").toBool(), c.stays);
        EXPECT_EQ(savePanels, c.panels);
        // The quit closes the windows, not the offer.
        EXPECT_TRUE(window.window()->isVisible());
        // Saved now: a second quit asks nothing.
        if (c.panels) {
            alerts.shown.clear();
            ui::NotificationCenter::defaultCenter().post(QStringLiteral("ExportRSFFile"),
                                                         QVariant::fromValue<QObject*>(&quit));
            EXPECT_TRUE(alerts.shown.empty());
        }
        browser.reset();
    }
    EXPECT_EQ(alerts.unscripted, 0);
}

// The main window opens the hosted browser when its scan starts.
TEST_F(BrowserHostTest, TheMainWindowsScanOpensTheHostedBrowser) {
    bridge.devices = {
        FakeBridge::Disk("sda", 500'000'000, {FakeBridge::Volume("sda1", 500'000'000, 2)})};
    windows::RootWindowSeams seams;
    InstallResultsBrowser(seams);
    seams.exitProcess = [](int) {};
    windows::VKRootWindowController controller(seams);
    ASSERT_TRUE(controller.windowDidLoad());
    controller.showWindow();
    Pump();
    controller.selectTypeVC()->nextButtonAction();
    Pump();
    auto* opened = dynamic_cast<VKDeletailWindowController*>(controller.deletailWC());
    ASSERT_NE(opened, nullptr);
    EXPECT_NE(opened->resultFilePane(), nullptr);
    EXPECT_NE(opened->scanControl(), nullptr);
    EXPECT_TRUE(opened->window()->isVisible());
}

// The program's way home: the browser goes and a new main window comes in
// place of the one that opened it.
TEST_F(BrowserHostTest, HomeFromTheProgramsBrowserOpensANewMainWindow) {
    bridge.devices = {
        FakeBridge::Disk("sda", 500'000'000, {FakeBridge::Volume("sda1", 500'000'000, 2)})};
    windows::RootWindowSeams seams;
    seams.exitProcess = [](int) {};
    BrowserSeams browserSeams;
    browserSeams.timers = &timers;
    browserSeams.folderSheet = &sheet;
    int afterHome = 0;
    browserSeams.goHome = [&afterHome] { ++afterHome; };
    ProgramWindows program(seams, browserSeams);
    ASSERT_NE(program.openRootWindow({}), nullptr);
    windows::VKRootWindowController* first = program.root();
    first->showWindow();
    Pump();
    first->selectTypeVC()->nextButtonAction();
    Pump();
    auto* opened = dynamic_cast<VKDeletailWindowController*>(first->deletailWC());
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(bridge.CountOf("DoScanWithData:sda1"), 1);
    EXPECT_FALSE(first->window()->isVisible());
    {
        auto lock = bridge.LockTreeData();
        bridge.treeArrays.path->push_back(NodeForest::Root(volume.volume));
    }
    bridge.SetScanStatus(4);
    PostScanValue();
    Pump();

    // A disk coming while the browser is open rebuilds nothing: that would
    // stop the scan.
    windows::DeviceListRefresher::shared().request();
    Pump();
    windows::DeviceListRefresher::shared().waitIdle();
    EXPECT_EQ(bridge.CountOf("RefreshDeviceInfo"), 0);

    alerts.answers = {-1};  // leave without saving
    opened->backHomeButton()->click();
    EXPECT_EQ(program.homes(), 1);
    EXPECT_FALSE(opened->window()->isVisible());
    Pump();
    ASSERT_NE(program.root(), nullptr);
    EXPECT_NE(static_cast<void*>(program.root()), static_cast<void*>(first));
    EXPECT_TRUE(program.root()->window()->isVisible());
    EXPECT_EQ(program.root()->deletailWC(), nullptr);
    EXPECT_EQ(afterHome, 1);
    // The disks are listed again on the way home (one pulled during the
    // scan is gone, one plugged in is there), off the interface thread.
    windows::DeviceListRefresher::shared().waitIdle();
    EXPECT_EQ(bridge.CountOf("RefreshDeviceInfo"), 1);
    // The new main window opens a browser again.
    program.root()->selectTypeVC()->nextButtonAction();
    Pump();
    EXPECT_EQ(bridge.CountOf("DoScanWithData:sda1"), 2);
    EXPECT_NE(program.root()->deletailWC(), nullptr);
}

// The program's windows draw their own title bars: the main window, the
// browser it opens and the main window after going home each carry the
// button opening the application menu, and the menu's key equivalents work
// in each of them.
TEST_F(BrowserHostTest, EveryProgramWindowOpensTheApplicationMenu) {
    bridge.devices = {
        FakeBridge::Disk("sda", 500'000'000, {FakeBridge::Volume("sda1", 500'000'000, 2)})};
    QMenu menu;
    int quits = 0;
    QAction* quit = menu.addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });
    windows::RootWindowSeams seams;
    seams.exitProcess = [](int) {};
    seams.applicationMenu = [&menu] { return &menu; };
    BrowserSeams browserSeams;
    browserSeams.timers = &timers;
    browserSeams.folderSheet = &sheet;
    browserSeams.applicationMenu = seams.applicationMenu;
    ProgramWindows program(seams, browserSeams);
    ASSERT_NE(program.openRootWindow({}), nullptr);

    auto opensTheMenu = [&](QWidget* window, ApplicationMenuButton* button) {
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        // Inside the window, right of everything else in the title bar.
        EXPECT_TRUE(window->rect().contains(button->mapTo(window, button->rect().bottomRight())));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
        menu.hide();
        const int before = quits;
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        QApplication::setActiveWindow(window);
#else
        window->activateWindow();
#endif
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, before + 1) << "Ctrl+Q in " << window->objectName().toStdString();
    };
    windows::VKRootWindowController* first = program.root();
    first->showWindow();
    Pump();
    opensTheMenu(first->window(), first->menuButton());
    first->selectTypeVC()->nextButtonAction();
    Pump();
    auto* opened = dynamic_cast<VKDeletailWindowController*>(first->deletailWC());
    ASSERT_NE(opened, nullptr);
    Pump();
    opensTheMenu(opened->window(), opened->menuButton());
    EXPECT_GT(opened->menuButton()->x(), opened->aboutButton()->x() + 16);
    bridge.SetScanStatus(4);
    PostScanValue();
    Pump();
    alerts.answers = {-1};  // leave without saving
    opened->backHomeButton()->click();
    QTest::qWait(400);
    ASSERT_NE(program.root(), first);
    opensTheMenu(program.root()->window(), program.root()->menuButton());
}

// The end of a recovery waits for its OK: the home button under it asks
// nothing, and going home all the same (the disk was pulled) keeps the
// browser whose code waits for that window until the window is answered.
TEST_F(BrowserHostTest, HomeWhileTheRecoveryEndWindowIsOpen) {
    bridge.devices = {
        FakeBridge::Disk("sda", 500'000'000, {FakeBridge::Volume("sda1", 500'000'000, 2)})};
    windows::RootWindowSeams seams;
    seams.exitProcess = [](int) {};
    BrowserSeams browserSeams;
    browserSeams.timers = &timers;
    browserSeams.folderSheet = &sheet;
    ProgramWindows program(seams, browserSeams);
    ASSERT_NE(program.openRootWindow({}), nullptr);
    windows::VKRootWindowController* first = program.root();
    first->showWindow();
    Pump();
    first->selectTypeVC()->nextButtonAction();
    Pump();
    auto* opened = dynamic_cast<VKDeletailWindowController*>(first->deletailWC());
    ASSERT_NE(opened, nullptr);
    {
        auto lock = bridge.LockTreeData();
        bridge.treeArrays.path->push_back(NodeForest::Root(volume.volume));
    }
    bridge.SetScanStatus(4);
    PostScanValue();
    Pump();

    ChooseFolder(*opened, "DCIM");
    bridge.selectedCount = 2;
    bridge.selectedSize = 4'000'000;
    opened->resultFilePane()->list()->nsbuttonCellClick(0);
    QTemporaryDir destination;
    sheet.answers = {destination.path()};
    modal.Answer(0);  // the progress window
    bool endWindowRan = false;
    modal.script.push_back([&](QWidget* window) {
        endWindowRan = true;
        EXPECT_EQ(window->objectName(), QStringLiteral("VKScanEndSaveWindowController"));
        opened->backHomeButton()->click();
        Pump();
        EXPECT_TRUE(alerts.shown.empty()) << "a question over the end window";
        EXPECT_EQ(program.homes(), 0);
        // Home without a question, as a pulled disk leads there.
        opened->doBackHomeAction(0);
        QTest::qWait(400);
        EXPECT_EQ(program.homes(), 1);
        EXPECT_NE(program.root(), first);
        return 0;
    });
    opened->recovertyButton()->click();
    WaitForFolderChecks(*opened);
    bridge.recoveryStatus = 2;
    bridge.recoveryTotal = 4;
    bridge.recoveryCurrent = 1;
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DoRecovery"),
                                                 QStringLiteral("VKUIPublic"));
    Pump();
    bridge.recoveryStatus = 4;
    bridge.recoveryCurrent = 4;
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DoRecovery"),
                                                 QStringLiteral("VKUIPublic"));
    Pump();
    EXPECT_TRUE(endWindowRan);
    QTest::qWait(400);
    EXPECT_TRUE(program.root()->window()->isVisible());
    EXPECT_EQ(modal.unscripted, 0);
}

// A question about a running scan answered after the scan ended behind it
// is judged against what is true then: the scan is over and its result on
// show. Quitting (the close button) and going home then offer to save that
// result as after any scan, whatever the question said would be lost;
// "continue" and "stop" have nothing left to act on, and the window is left
// as the scan's end made it.
TEST_F(BrowserHostTest, AQuestionAnsweredAfterTheScanEndedIsJudgedAgain) {
    enum Way { kClose, kHome, kStop };
    const struct {
        const char* what;
        Way way;
        int answer;
        std::optional<int> offer;  // the answer to the offer to save, when it comes
        bool ends, home;
    } cases[] = {
        {"quit, then stay with the result", kClose, 1, 0, false, false},
        {"quit, then leave it unsaved", kClose, 1, -1, true, false},
        {"quit, then save it", kClose, 1, 1, true, false},
        {"continue scanning", kClose, 0, std::nullopt, false, false},
        {"go back, then stay", kHome, 1, 0, false, false},
        {"go back, then leave", kHome, 1, -1, false, true},
        {"stay", kHome, 0, std::nullopt, false, false},
        {"stop", kStop, 1, std::nullopt, false, false},
        {"continue after stop", kStop, 0, std::nullopt, false, false},
    };
    const char* titles[] = {"PLX_QUIT_SCAN_TITLE", "PLX_FOUR_SCAN_BACKHOME_TITLE",
                            "PLX_FOUR_SCAN_STOP_TITLE"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bridge.SetScanStatus(0);
        bridge.ClearCalls();
        alerts.shown.clear();
        alerts.answers = {c.answer};
        if (c.offer)
            alerts.answers.push_back(*c.offer);
        wentHome = 0;
        savePanels = 0;
        // An installation's first quick scans offer the deep scan at their
        // end: not over the question.
        ui::PrivateSettings::shared().setValue(QStringLiteral("IsFristTime"), QStringLiteral("0"));
        QTemporaryDir folder;
        savePath = folder.filePath(QStringLiteral("scan.Velmora"));
        PostRecorder terminate(QStringLiteral("appWillTerminate"));
        auto& window = BrowserWithTheRootFound();
        bridge.scanPercent = 30;
        bridge.scanFiles = 5;
        PostScanValue();
        Pump();
        // Asked in the scan's first moments (the close button's event
        // comes to closeWindow).
        switch (c.way) {
            case kClose:
                window.closeWindow();
                break;
            case kHome:
                window.backHomeButton()->click();
                break;
            case kStop:
                window.stopButton()->click();
                break;
        }
        // The question is open (its answer on its way) while the scan ends
        // behind it, as a quick scan does: its last refresh shows the end.
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].message, ui::texts::Text(QString::fromLatin1(titles[c.way])));
        bridge.scanPercent = 100;
        bridge.SetScanStatus(4);
        PostScanValue();
        ASSERT_FALSE(window.pauseButton()->isVisible()) << "the end is not on show";
        EXPECT_EQ(window.scanControl()->attachedWindow(), nullptr)
            << "the deep-scan offer over the question";
        EXPECT_EQ(ui::PrivateSettings::shared().value(QStringLiteral("IsFristTime")).toInt(), 0);
        const int toggles = bridge.CountOf("PauseOrResumeScan");
        Pump();
        timers.advanceMs(3000);
        Pump();

        ASSERT_EQ(alerts.shown.size(), c.offer ? 2u : 1u);
        if (c.offer)
            EXPECT_EQ(alerts.shown[1].message,
                      ui::texts::Text(QStringLiteral("PLX_SAVE_OFFER_TITLE")));
        EXPECT_EQ(savePanels, c.offer == 1 ? 1 : 0);
        EXPECT_EQ(terminate.posts.size(), c.ends ? 1u : 0u);
        EXPECT_EQ(wentHome, c.home ? 1 : 0);
        EXPECT_EQ(window.window()->isVisible(), !c.ends && !c.home);
        // Nothing is resumed, stopped or dropped after the end.
        EXPECT_EQ(bridge.CountOf("PauseOrResumeScan"), toggles);
        EXPECT_EQ(bridge.CountOf("StopScan"), 0);
        EXPECT_EQ(bridge.CountOf("VKCleanOpNodeSate"), 0);
        ui::PrivateSettings::shared().setValue(QStringLiteral("IsFristTime"), QStringLiteral("2"));
        if (!c.ends && !c.home) {
            // The window stays as the scan's end left it: home, save and
            // recovery at hand.
            EXPECT_TRUE(window.backHomeButton()->isButtonUsable());
            EXPECT_TRUE(window.exportButton()->isButtonUsable());
            EXPECT_TRUE(window.recovertyButton()->isVisible());
            EXPECT_EQ(window.scanControl()->isCanClick(), true);
            EXPECT_FALSE(window.scanControl()->questionOpen());
        }
        browser.reset();
    }
    EXPECT_EQ(alerts.unscripted, 0);
}

// A scan is asked for a moment before it starts: the main window starts
// the browser's scan after the browser shows, the deep-scan button its deep
// scan after the window has been made ready for it. Asked for, it counts as
// running: the close button and the quit ask "Quit while it scans?", and the
// start waits for the answer: going on starts it, quitting never does.
TEST_F(BrowserHostTest, AScanAskedForCountsAsRunning) {
    enum Way { kCloseBeforeTheScan, kQuitBeforeTheScan, kCloseBeforeTheDeepScan };
    const struct {
        const char* what;
        Way way;
        const char* start;  // the bridge's call that starts it
    } ways[] = {
        {"close before the scan", kCloseBeforeTheScan, "DoScanWithData:DATA"},
        {"quit before the scan", kQuitBeforeTheScan, "DoScanWithData:DATA"},
        {"close before the deep scan", kCloseBeforeTheDeepScan, "DoDeepScan"},
    };
    for (const auto& w : ways) {
        for (const int answer : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << w.what << ", answer " << answer);
            bridge.SetScanStatus(0);
            alerts.shown.clear();
            alerts.answers = {answer};
            PostRecorder terminate(QStringLiteral("appWillTerminate"));
            VKDeletailWindowController* window = nullptr;
            if (w.way == kCloseBeforeTheDeepScan) {
                window = &ScanToTheEnd();
                ASSERT_TRUE(window->advButton()->isButtonUsable());
                window->advButton()->click();
            } else {
                window = &MakeBrowser();
                window->setSelectDiskVolumeData(FakeBridge::Volume("DATA", 1'000'000, 7));
                window->window()->show();
            }
            bridge.ClearCalls();
            QObject quit;
            quit.setProperty("stay", false);
            if (w.way == kQuitBeforeTheScan)
                ui::NotificationCenter::defaultCenter().post(QStringLiteral("ExportRSFFile"),
                                                             QVariant::fromValue<QObject*>(&quit));
            else
                window->closeWindow();
            // The start comes while the question is open.
            if (w.way == kCloseBeforeTheDeepScan)
                timers.advanceMs(300);
            else
                window->getData();
            EXPECT_EQ(bridge.CountOf(w.start), 0) << "started under the question";
            EXPECT_EQ(quit.property("stay").toBool(), w.way == kQuitBeforeTheScan)
                << "the quit went on alone";
            Pump();
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].message,
                      ui::texts::Text(QStringLiteral("PLX_QUIT_SCAN_TITLE")));
            EXPECT_EQ(bridge.CountOf(w.start), answer == 0 ? 1 : 0);
            EXPECT_EQ(terminate.posts.size(), answer == 1 ? 1u : 0u);
            if (answer == 1) {
                // A late start after quitting starts nothing either.
                if (w.way == kCloseBeforeTheDeepScan)
                    timers.advanceMs(1000);
                else
                    window->getData();
                EXPECT_EQ(bridge.CountOf(w.start), 0);
            }
            browser.reset();
        }
    }
    EXPECT_EQ(alerts.unscripted, 0);
}

// The scanned disk goes under a finished result: the notice keeps its
// words, and its OK first offers to save a result that holds files and is
// not saved (a saved result loads again once the disk is back), then goes
// home. A result that holds nothing, was saved already, or was dropped with
// the scan the removal stopped is not offered.
TEST_F(BrowserHostTest, TheScannedDiskGoingOffersToSaveAFinishedResult) {
    const struct {
        const char* what;
        bool ended;
        int files;
        bool savedBefore;
        std::optional<int> offer;
        bool saved, home;
    } cases[] = {
        {"save it", true, 5, false, 1, true, true},
        {"leave it", true, 5, false, -1, false, true},
        {"stay with it", true, 5, false, 0, false, false},
        {"nothing found", true, 0, false, std::nullopt, false, true},
        {"saved before", true, 5, true, std::nullopt, false, true},
        {"gone mid-scan", false, 5, false, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bridge.SetScanStatus(0);
        bridge.ClearCalls();
        alerts.shown.clear();
        alerts.answers = {1};
        if (c.offer)
            alerts.answers.push_back(*c.offer);
        wentHome = 0;
        savePanels = 0;
        QTemporaryDir folder;
        savePath = folder.filePath(QStringLiteral("scan.Velmora"));
        auto& window = MakeBrowser();
        auto row = FakeBridge::Volume("DATA", 1'000'000, 7);
        row->setParentName("sdb");
        window.setSelectDiskVolumeData(row);
        window.getData();
        window.window()->show();
        {
            auto lock = bridge.LockTreeData();
            bridge.treeArrays.path->push_back(NodeForest::Root(volume.volume));
        }
        bridge.scanPercent = c.ended ? 100 : 40;
        bridge.scanFiles = c.files;
        if (c.ended)
            bridge.SetScanStatus(4);
        PostScanValue();
        Pump();
        if (c.savedBefore) {
            window.exportButton()->click();
            Pump();
            ASSERT_TRUE(window.saveController()->bSave());
        }
        const int panelsBefore = savePanels;
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("RefreshDetachDevice"),
                                                     QVariantMap{{"USBPath", "sdb"}});
        Pump();
        timers.advanceMs(1000);
        Pump();
        ASSERT_GE(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Message"));
        EXPECT_EQ(alerts.shown[0].informative, QStringLiteral("The usb device is detatched!"));
        EXPECT_EQ(alerts.shown[0].defaultButton, QStringLiteral("OK"));
        ASSERT_EQ(alerts.shown.size(), c.offer ? 2u : 1u);
        if (c.offer)
            EXPECT_EQ(alerts.shown[1].message,
                      ui::texts::Text(QStringLiteral("PLX_SAVE_OFFER_TITLE")));
        EXPECT_EQ(savePanels - panelsBefore, c.saved ? 1 : 0);
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode:1:" + savePath->toStdString()),
                  c.saved || c.savedBefore ? 1 : 0);
        EXPECT_EQ(wentHome, c.home ? 1 : 0);
        EXPECT_EQ(window.window()->isVisible(), !c.home);
        // The scan (under way or not) was told to stop, once.
        EXPECT_EQ(bridge.CountOf("StopScan:1"), 1);
        browser.reset();
    }
    EXPECT_EQ(alerts.unscripted, 0);
}

// What a user meets at the real message boxes.
struct SeenBoxes {
    std::vector<std::string> texts;  // each box's words, as it came up
    size_t mostAtOnce = 0;
};

// The message boxes on show.
std::vector<QMessageBox*> BoxesShown() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

// A user at the real message boxes: each step waits for the one box on
// show to say `words`, runs `meanwhile` (the world changing while the
// user reads), gives the program `readMs` to react to that, then presses
// `button`. Runs inside modal loops too, as a user's hand does.
struct BoxStep {
    QString words;
    const char* button;
    std::function<void()> meanwhile;
    int readMs = 0;
};

// The hand works until it goes; it must go before `steps` and `seen`.
std::unique_ptr<QTimer> AnswerBoxes(std::deque<BoxStep>& steps, SeenBoxes& seen) {
    auto hand = std::make_unique<QTimer>();
    auto readingSince = std::make_shared<QElapsedTimer>();
    QObject::connect(hand.get(), &QTimer::timeout, hand.get(), [&steps, &seen, readingSince] {
        const std::vector<QMessageBox*> boxes = BoxesShown();
        seen.mostAtOnce = std::max(seen.mostAtOnce, boxes.size());
        if (steps.empty() || boxes.size() != 1)
            return;
        QMessageBox* box = boxes.front();
        const QString words = box->text() + QLatin1Char(' ') + box->informativeText();
        BoxStep& step = steps.front();
        if (!words.contains(step.words))
            return;
        if (!readingSince->isValid()) {
            seen.texts.push_back(words.toStdString());
            readingSince->start();
            if (step.meanwhile)
                step.meanwhile();
            return;
        }
        if (readingSince->elapsed() < step.readMs)
            return;
        auto* button = box->findChild<QAbstractButton*>(QString::fromLatin1(step.button));
        if (!button)
            return;
        readingSince->invalidate();
        steps.pop_front();
        // Out of the hand's own tick: the press may open a modal loop, in
        // which the hand must go on working.
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    });
    hand->start(10);
    return hand;
}

// One question at a time: the scanned disk going while a question is open
// (going home during the scan, saving on the way out) leaves that question
// alone; the notice comes once it is answered and the window still stands.
// Real message boxes, answered by a hand.
TEST_F(BrowserHostTest, TheDetachNoticeWaitsForTheQuestionOpen) {
    ui::SetAlertPresenter(nullptr);
    auto row = FakeBridge::Volume("DATA", 1'000'000, 7);
    row->setParentName("sdb");
    auto removal = [] {
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("RefreshDetachDevice"),
                                                     QVariantMap{{"USBPath", "sdb"}});
    };
    const QString save = ui::texts::Text(QStringLiteral("PLX_SAVE_OFFER_TITLE"));
    const QString detached = QStringLiteral("The usb device is detatched!");
    auto start = [&](bool ended) -> VKDeletailWindowController& {
        bridge.SetScanStatus(0);
        bridge.ClearCalls();
        wentHome = 0;
        savePanels = 0;
        auto& window = MakeBrowser();
        window.setSelectDiskVolumeData(row);
        window.getData();
        window.window()->show();
        {
            auto lock = bridge.LockTreeData();
            bridge.treeArrays.path->push_back(NodeForest::Root(volume.volume));
        }
        bridge.scanFiles = 5;
        bridge.scanPercent = ended ? 100 : 40;
        if (ended)
            bridge.SetScanStatus(4);
        PostScanValue();
        Pump();
        return window;
    };

    {
        SCOPED_TRACE("home asked during the scan, then the disk goes");
        auto& window = start(false);
        window.backHomeButton()->click();
        std::deque<BoxStep> steps = {
            {ui::texts::Text(QStringLiteral("PLX_FOUR_SCAN_BACKHOME_TITLE")),
             "alertAlternateButton", removal, 400},
            {detached, "alertDefaultButton", {}},
        };
        SeenBoxes seen;
        const auto hand = AnswerBoxes(steps, seen);
        ASSERT_TRUE(RunUntilIdle([&] { return steps.empty() && wentHome == 1; }))
            << ::testing::PrintToString(seen.texts);
        EXPECT_EQ(seen.mostAtOnce, 1u) << "questions stacked";
        // The scan under way was stopped and what it found dropped: no
        // offer to save it.
        EXPECT_EQ(seen.texts.size(), 2u) << ::testing::PrintToString(seen.texts);
        EXPECT_EQ(bridge.CountOf("StopScan:1"), 1);
        browser.reset();
    }
    {
        SCOPED_TRACE("quit with a finished result, then the disk goes");
        QTemporaryDir folder;
        savePath = folder.filePath(QStringLiteral("scan.Velmora"));
        start(true);
        std::deque<BoxStep> steps = {
            {save, "alertAlternateButton", removal, 400},
            {detached, "alertDefaultButton", {}},
            {save, "alertDefaultButton", {}},
        };
        SeenBoxes seen;
        const auto hand = AnswerBoxes(steps, seen);
        // Ctrl+Q: the program asks the window before it ends.
        QObject quit;
        quit.setProperty("stay", false);
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("ExportRSFFile"),
                                                     QVariant::fromValue<QObject*>(&quit));
        EXPECT_TRUE(quit.property("stay").toBool());
        ASSERT_TRUE(RunUntilIdle([&] { return steps.empty() && wentHome == 1; }))
            << ::testing::PrintToString(seen.texts);
        EXPECT_EQ(seen.mostAtOnce, 1u) << "questions stacked";
        EXPECT_EQ(seen.texts.size(), 3u) << ::testing::PrintToString(seen.texts);
        EXPECT_EQ(savePanels, 1);
        EXPECT_EQ(bridge.CountOf("beginSaveOrRestoreNode:1:" + savePath->toStdString()), 1);
        browser.reset();
    }
}

// Pictures for the eye: the browser in each mode at its own size and at a
// small one. Nothing may be cut off or show a raw key.
TEST_F(BrowserHostTest, Screenshots) {
    QTemporaryDir pictures;
    const QColor colours[] = {QColor(200, 80, 60), QColor(60, 140, 200), QColor(90, 170, 90)};
    for (size_t i = 0; i < volume.pictures.size(); ++i) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(colours[i]);
        const QString path = pictures.filePath(QStringLiteral("p%1.png").arg(i));
        ASSERT_TRUE(image.save(path));
        bridge.pictureFiles[volume.pictures[i]->GetFileName()] = path.toStdString();
    }
    auto& window = ScanToTheEnd();
    ChooseFolder(window, "DCIM");
    VKResultFilePane* pane = window.resultFilePane();
    const QString dir = QStringLiteral(VELMORA_WINDOW_SHOTS_DIR);
    QDir().mkpath(dir);
    const struct {
        const char* name;
        int mode;
    } modes[] = {{"list", 0}, {"grid", 1}, {"coverflow", 2}};
    for (const QSize asked : {QSize(900, 596), QSize(720, 400), QSize(1280, 800)}) {
        window.window()->resize(asked);
        Pump();
        // Never narrower than the bottom bar's design.
        const QSize size = window.window()->size();
        EXPECT_GE(size.width(), VKDeletailWindowController::kWidth);
        EXPECT_GE(size.height(), VKDeletailWindowController::kMinimumHeight);
        for (const auto& m : modes) {
            pane->modes()->segmentButtons()->button(m.mode)->click();
            if (m.mode == FileListPane::kGridMode) {
                // The grid asks for its items once laid out: every item in
                // sight shows its picture, the note its file's placeholder.
                ASSERT_TRUE(RunUntilIdle([&] {
                    int shown = 0;
                    for (qint64 index : pane->grid()->visibleIndexes()) {
                        auto* item =
                            static_cast<CNGridViewItem*>(pane->grid()->visibleItemAtIndex(index));
                        shown += item && item->itemImage().size() == QSize(320, 240) ? 1 : 0;
                    }
                    return shown == 3;
                }));
            }
            if (m.mode == FileListPane::kCoverFlowMode)
                ASSERT_TRUE(RunUntilIdle(
                    [&] { return pane->coverFlowMode()->loader().state() == kLoaderStopped; }));
            Pump();
            const QString file = QStringLiteral("%1/browser_%2_%3x%4.png")
                                     .arg(dir, QLatin1String(m.name))
                                     .arg(size.width())
                                     .arg(size.height());
            ASSERT_TRUE(window.window()->grab().save(file)) << file.toStdString();
        }
    }
    // At the smallest size every column of the list is in sight.
    window.window()->resize(VKDeletailWindowController::kWidth,
                            VKDeletailWindowController::kMinimumHeight);
    pane->modes()->segmentButtons()->button(FileListPane::kListMode)->click();
    Pump();
    VKNSTableView* table = pane->modes()->tableView();
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    EXPECT_GE(table->horizontalHeader()->sectionSize(kCreatedColumn), 100);
    // No text of the window is a key without its English.
    for (QLabel* label : window.window()->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().startsWith(QStringLiteral("PLX_")))
            << label->objectName().toStdString();
    }
    pane->stopImageLoading();
}

}  // namespace
}  // namespace velmora::browser
