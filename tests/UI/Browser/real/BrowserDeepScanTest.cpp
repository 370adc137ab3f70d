// A deep scan of a whole disk through the program's windows and engine: the
// disk's table lists only a small empty volume; after it lie a song and a
// movie in no partition and an NTFS volume in no partition whose /Pics
// folder record is gone. The browser shows the volume found again with its
// folderless files under "Other lost files", the carved files by type, and
// the type and date tabs counting them. The first page has only movies and
// music ticked: nothing of the other kinds is shown. A picture of the
// browser is taken while the scan runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "Browser/CommOutlineView.h"
#include "Browser/FileListPane.h"
#include "Browser/ResultTreeModel.h"
#include "Browser/VKResultFilePane.h"
#include "Browser/real/RealScans.h"
#include "FileNode.h"
#include "UIPlatform/Texts.h"
#include "VKUIController.h"
#include "VKUIPublic.h"
#include "Widgets/NSProgressBar.h"
#include "Widgets/VKProgressView.h"
#include "platform/RawIo.h"
#include "support/TestSupport.h"

namespace velmora::browser::real {
namespace {

// The root rows of a tree whose names end with `suffix`.
QStringList RootsEndingWith(const QStringList& paths, const QString& suffix) {
    QStringList roots;
    for (const QString& path : paths) {
        if (path.count('/') == 1 && path.endsWith(suffix))
            roots << path;
    }
    return roots;
}

QModelIndex RowNamed(ResultTreeModel& model, const QModelIndex& parent, const QString& name) {
    if (model.canFetchMore(parent))
        model.fetchMore(parent);
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (model.data(index, Qt::DisplayRole).toString() == name)
            return index;
    }
    return {};
}

// The scanned disk as the test lets it be read. This small disk's trees
// all come in the scan's last seconds, in its searchers' end phases: the
// carved files' tree first, then the lost NTFS volume's, built from its
// records read again. On a starved machine the scan could end before the
// interface thread takes in the first tree, and nothing would be checked
// while it runs. So the reads of the lost volume's records (small reads
// inside it: the walk reads blocks of megabytes) wait until the test has
// made its checks of the running scan, at most two minutes.
class HeldVolumeReads : public platform::IRawIo {
public:
    HeldVolumeReads(long long from, long long length, long long diskSize)
        : from_(from), to_(from + length), diskSize_(diskSize) {}
    int Open(const char* path, int* error) override { return real_.Open(path, error); }
    bool Geometry(int fd, int* sectorSize, long long* sectors) override {
        return real_.Geometry(fd, sectorSize, sectors);
    }
    void Close(int fd) override { real_.Close(fd); }
    ssize_t ReadAt(int fd, void* buffer, size_t length, long long offset) override {
        if (length < (1u << 20) && offset >= from_ && offset < to_ && OnTheDisk(fd)) {
            std::unique_lock<std::mutex> hold(lock_);
            ++held_;
            released_.wait_for(hold, std::chrono::minutes(2), [&] { return open_; });
        }
        return real_.ReadAt(fd, buffer, length, offset);
    }
    // Reads of the volume were held back: the scan was in its end phases.
    int held() {
        std::lock_guard<std::mutex> hold(lock_);
        return held_;
    }
    void Release() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        released_.notify_all();
    }

private:
    // The scanned disk is the device of its image's size (other disks of
    // the machine are listed meanwhile).
    bool OnTheDisk(int fd) {
        int sectorSize = 512;
        long long sectors = 0;
        return real_.Geometry(fd, &sectorSize, &sectors) && sectors * sectorSize == diskSize_;
    }

    platform::LinuxRawIo real_;
    const long long from_, to_, diskSize_;
    std::mutex lock_;
    std::condition_variable released_;
    bool open_ = false;
    int held_ = 0;
};

TEST(BrowserRealDeepScan, ShowsTheLostVolumeOtherLostFilesAndTheCarvedFiles) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach loop devices";
    if (!Disks().why.isEmpty())
        GTEST_SKIP() << Disks().why.toStdString();
    const QJsonObject manifest = Manifest(Disks().lostDisk);
    QJsonObject lost;
    for (const QJsonValue& volume : manifest.value("volumes").toArray()) {
        if (volume.toObject().value("lost").toBool())
            lost = volume.toObject();
    }
    ASSERT_FALSE(lost.isEmpty());

    // What the browser must show (the first page asks for movies and music
    // only): the lost volume's folderless files and the carved ones.
    const std::map<QString, const char*> categoryOf = {{"mp4", "PLX_TWO_MOVIE_TITLE"},
                                                       {"mp3", "PLX_TWO_MUSIC_TITLE"}};
    std::map<QString, int> byExtension;
    QStringList orphans;
    std::map<QString, std::map<QString, int>> modified;  // year -> month -> files
    for (const QJsonValue& value : lost.value("files").toArray()) {
        const QJsonObject file = value.toObject();
        if (!file.value("orphaned").toBool())
            continue;
        const QString path = file.value("path").toString();
        orphans << path.section('/', -1);
        ++byExtension[path.section('.', -1)];
        const QDateTime mtime = QDateTime::fromSecsSinceEpoch(
            file.value("times").toObject().value("mtime").toInteger());
        ++modified[mtime.toString("yyyy")][mtime.toString("MM")];
    }
    std::set<QString> carvedTypes;
    for (const QJsonValue& carved : manifest.value("carved").toArray()) {
        const QString extension = carved.toObject().value("sample").toString().section('.', -1);
        carvedTypes.insert(extension);
        ++byExtension[extension];
    }
    ASSERT_EQ(orphans.size(), 2);
    ASSERT_EQ(carvedTypes, (std::set<QString>{"mp3", "mp4"}));

    QDir().mkpath(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR));
    // Kept for the process's life: a listing of the devices may still read
    // through it after the test.
    static HeldVolumeReads reads(lost.value("offset").toInteger(), lost.value("size").toInteger(),
                                 QFileInfo(Disks().lostDisk).size());
    platform::ScopedRawIo reading(&reads);
    ScanSession session;
    // The reads go on before the session ends the scan, however the test
    // ends.
    const std::unique_ptr<HeldVolumeReads, void (*)(HeldVolumeReads*)> goOn(
        &reads, [](HeldVolumeReads* held) { held->Release(); });
    // The categories' keys are their bits: movies 4, music 8.
    ASSERT_TRUE(
        session.Start(Disks().lostDisk, -1, true, {QStringLiteral("4"), QStringLiteral("8")}))
        << session.failure.toStdString();
    VKDeletailWindowController& browser = *session.browser();
    // While the scan runs: the trees on the left with what was found so
    // far, the list of the first root on the right, the bar with the scan's
    // controls and progress. Looked at by eye.
    // The bridge's poller drops a request to refresh the window that comes
    // while the window is still taking in the previous one, and while the
    // reads are held back no later request comes: with the scan held, the
    // test asks once a second, as the next report of the scan would.
    QElapsedTimer asked;
    asked.start();
    const bool midScan = WaitFor(
        [&] {
            if (reads.held() > 0 && asked.elapsed() > 1000) {
                VKUIPublic::NotifyMainThread("NormalScranValue");
                asked.restart();
            }
            return !VKUIController::IsScanRunning() ||
                   browser.outline(OP_TREE_PATH)->treeModel()->rowCount() > 0;
        },
        240000);
    ASSERT_TRUE(midScan) << "the scan showed nothing within four minutes";
    ASSERT_TRUE(VKUIController::IsScanRunning())
        << "the scan ended before the browser took in its first tree";
    {
        EXPECT_FALSE(browser.pauseButton()->isHidden());
        EXPECT_FALSE(browser.stopButton()->isHidden());
        EXPECT_FALSE(browser.progressView()->isHidden());
        EXPECT_GT(browser.progressView()->bar()->width(), 0);
        browser.outline(OP_TREE_PATH)->selectRootItem();
        EXPECT_TRUE(browser.window()->grab().save(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR) +
                                                  "/browser_real_deep_scan_running.png"));
        // Searching waits while the scan runs; it opens when the user pauses
        // the scan and closes again when it goes on.
        EXPECT_FALSE(browser.searchField()->isEnabled());
        EXPECT_TRUE(WaitFor(
            [&] {
                return browser.pauseButton()->isButtonUsable() || !VKUIController::IsScanRunning();
            },
            60000))
            << "the pause button stays unusable during the scan";
        browser.pauseButton()->click();
        ASSERT_TRUE(VKUIController::IsScanRunning());
        EXPECT_TRUE(browser.searchField()->isEnabled());
        EXPECT_FALSE(browser.continueScanButton()->isHidden());
        browser.continueScanButton()->click();
        ASSERT_TRUE(VKUIController::IsScanRunning());
        EXPECT_FALSE(browser.searchField()->isEnabled());
    }
    EXPECT_GT(reads.held(), 0) << "the lost volume's records were not read again at its end";
    reads.Release();
    ASSERT_TRUE(session.WaitForScanEnd(120000)) << "the scan did not end";
    EXPECT_TRUE(browser.searchField()->isEnabled()) << "searching stays off after the scan";

    // The path tree: the NTFS volume found again in a folder of its own,
    // its files without a folder in "Other lost files"; the carved files by
    // extension.
    const QStringList paths = TreePaths(*browser.outline(OP_TREE_PATH));
    const QStringList volumes = RootsEndingWith(paths, "(NTFS)");
    const QStringList carved = RootsEndingWith(paths, "(RAW Files)");
    ASSERT_EQ(volumes.size(), 1) << paths.join(", ").toStdString();
    ASSERT_EQ(carved.size(), 1) << paths.join(", ").toStdString();
    QStringList found;
    for (const QString& p : paths)
        if (p.startsWith(volumes[0] + "/") && p.count('/') == volumes[0].count('/') + 1)
            found << p;
    ASSERT_EQ(found.size(), 1) << paths.join(", ").toStdString();
    const QString volume = found[0];
    QStringList expected{volumes[0], volume, volume + "/Other lost files", carved[0]};
    for (const QString& extension : carvedTypes)
        expected << carved[0] + "/" + extension;
    expected.sort();
    QStringList shown = paths;
    shown.sort();
    EXPECT_EQ(shown, expected);

    // The folderless files are listed when their folder is chosen.
    ResultTreeModel& model = *browser.outline(OP_TREE_PATH)->treeModel();
    const QModelIndex otherLost = RowNamed(
        model, RowNamed(model, RowNamed(model, {}, volumes[0].mid(1)), volume.section('/', -1)),
        "Other lost files");
    ASSERT_TRUE(otherLost.isValid());
    browser.outline(OP_TREE_PATH)->setCurrentIndex(otherLost);
    orphans.sort();
    QStringList listed;
    // The list follows the selection through the event loop: on a busy
    // machine that takes more than a moment.
    WaitFor(
        [&] {
            listed.clear();
            if (browser.resultFilePane() != nullptr)
                for (IFileNode* file : browser.resultFilePane()->list()->arrList())
                    listed << QString::fromUtf8(file->GetFileName());
            listed.sort();
            return listed == orphans;
        },
        10000);
    ASSERT_TRUE(browser.resultFilePane());
    EXPECT_EQ(listed, orphans);
    browser.outline(OP_TREE_PATH)->expandAll();
    EXPECT_TRUE(browser.window()->grab().save(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR) +
                                              "/browser_real_deep_scan_end.png"));

    // The type tree counts the found and the carved files by category and
    // extension; the modification-date tree the found ones by month (the
    // carved files carry no times).
    expected.clear();
    for (const char* key : {"PLX_TWO_DOCUMENT_TITLE", "PLX_TWO_PICTURE_TITLE",
                            "PLX_TWO_MOVIE_TITLE", "PLX_TWO_MUSIC_TITLE", "PLX_TWO_ARCHIVES_TITLE",
                            "PLX_TWO_EMAIL_TITLE", "PLX_TWO_OTHER_TITLE"}) {
        int count = 0;
        QStringList below;
        for (const auto& [extension, n] : byExtension) {
            if (categoryOf.count(extension) != 0 && qstrcmp(categoryOf.at(extension), key) == 0) {
                count += n;
                below << QStringLiteral("/%1(%2)").arg(extension).arg(n);
            }
        }
        const QString category =
            QStringLiteral("/%1(%2)").arg(ui::texts::Text(QString::fromLatin1(key))).arg(count);
        expected << category;
        for (const QString& extension : below)
            expected << category + extension;
    }
    EXPECT_EQ(TreePaths(*browser.outline(OP_TREE_FILE_TYPE)), expected);

    const QString top =
        QStringLiteral("/%1(%2)").arg(ui::texts::Text("MODIFY_TIME_ROOT_NAME")).arg(orphans.size());
    expected = QStringList{top};
    for (const auto& [year, months] : modified) {
        int inYear = 0;
        for (const auto& [month, n] : months)
            inYear += n;
        expected << top + QStringLiteral("/%1(%2)").arg(year).arg(inYear);
        for (const auto& [month, n] : months)
            expected
                << top + QStringLiteral("/%1(%2)/%3(%4)").arg(year).arg(inYear).arg(month).arg(n);
    }
    EXPECT_EQ(TreePaths(*browser.outline(OP_TREE_MODIFICATION_DATE)), expected);
    const QStringList created = TreePaths(*browser.outline(OP_TREE_CREATION_DATE));
    ASSERT_FALSE(created.isEmpty());
    EXPECT_EQ(created.first(), QStringLiteral("/%1(%2)")
                                   .arg(ui::texts::Text("CREATE_TIME_ROOT_NAME"))
                                   .arg(orphans.size()));
}

}  // namespace
}  // namespace velmora::browser::real
