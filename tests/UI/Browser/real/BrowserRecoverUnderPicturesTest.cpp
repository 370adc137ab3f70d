// A few hundred deleted pictures recovered through the results browser while
// its grid and cover flow load their pictures from the same volume: the
// recovery copies through the engine's data-recovery object that the picture
// threads read through too. Every recovered file must hold its own bytes,
// compared with the disk's manifest (made by
// tests/fixtures/windows/make_picture_many.py and checked there with
// Sleuth Kit's icat). Run under Xvfb, as root (loop devices), and in the
// ThreadSanitizer tree.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <map>

#include "Browser/CommOutlineView.h"
#include "Browser/FileListModel.h"
#include "Browser/FileListPane.h"
#include "Browser/FileViewModes.h"
#include "Browser/ResultTreeModel.h"
#include "Browser/VKRecoverController.h"
#include "Browser/VKResultFilePane.h"
#include "Browser/real/RealScans.h"
#include "TopView/TCImageButton.h"
#include "VKUIController.h"
#include "Windows/VKScanEndSaveWindowController.h"
#include "Windows/VKScanNotEndSaveWindowController.h"
#include "Windows/VKShowScanProgressWindowController.h"
#include "support/TestSupport.h"

namespace velmora::browser::real {
namespace {

using test::real::RunTool;
using test::real::Sha256Of;

constexpr int kPictures = 300;

QModelIndex ChildNamed(CommOutlineView& tree, const QModelIndex& parent, const std::string& name) {
    QAbstractItemModel* model = tree.model();
    if (model->canFetchMore(parent))
        model->fetchMore(parent);
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (OpNodeData* node = tree.treeModel()->nodeAt(index); node && node->name() == name)
            return index;
    }
    return {};
}

int TickedCount() {
    int count = 0;
    unsigned long long size = 0;
    VKUIController::GetSelectedFilesAmoutAndSize(&count, &size);
    return count;
}

TEST(BrowserRealRecoverUnderPictures, EveryRecoveredPictureHoldsItsOwnBytes) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach loop devices";
    test::TempDir work;
    const QString folder = QString::fromStdString(work.path());
    QString output;
    if (!RunTool({"python3",
                  QString::fromStdString(test::SourceDir()) +
                      "/tests/fixtures/windows/make_picture_many.py",
                  folder, QString::number(kPictures)},
                 &output, 120000))
        GTEST_SKIP() << "make_picture_many.py failed (needs sgdisk, mkfs.fat, mtools): "
                     << output.toStdString();
    const QString disk = folder + "/picture_many.img";
    // The pictures by name, with their SHA-256.
    std::map<QString, QByteArray> expected;
    for (const QJsonValue& value :
         Manifest(disk).value("volumes").toArray().first().toObject().value("files").toArray()) {
        const QJsonObject file = value.toObject();
        if (file.value("type").toString() == "file")
            expected[file.value("path").toString().section('/', -1)] =
                file.value("sha256").toString().toLatin1();
    }
    ASSERT_EQ(expected.size(), static_cast<size_t>(kPictures)) << "picture_many.json unreadable";

    ScanSession session;
    ASSERT_TRUE(session.Start(disk, 0, false)) << session.failure.toStdString();
    ASSERT_TRUE(session.WaitForScanEnd(120000)) << "the scan did not end";
    VKDeletailWindowController& browser = *session.browser();
    browser.window()->resize(1100, 720);

    // /Photos in the file pane, in the grid: its pictures start loading.
    CommOutlineView& tree = *browser.outline(OP_TREE_PATH);
    const QModelIndex root = tree.treeModel()->rootIndex(0);
    const QModelIndex photos = ChildNamed(tree, root, "Photos");
    ASSERT_TRUE(photos.isValid()) << "no /Photos below the volume";
    tree.selectionModel()->setCurrentIndex(photos, QItemSelectionModel::ClearAndSelect);
    VKResultFilePane& pane = *browser.resultFilePane();
    ASSERT_TRUE(WaitFor([&] { return pane.list()->model()->rowCount() == kPictures; }, 10000))
        << pane.list()->model()->rowCount() << " rows listed";
    QButtonGroup* modes = pane.modes()->segmentButtons();
    modes->button(FileListPane::kGridMode)->click();

    // Every file ticked through the volume's box.
    for (int i = 0; i < 2 && TickedCount() != kPictures; ++i)
        browser.clickButtonAction(&tree, root);
    ASSERT_EQ(TickedCount(), kPictures);

    // The user's steps while the recovery's windows run their loops: the
    // folder, then grid and cover flow in turn (each start loads pictures
    // again) until the recovery has ended, then the end window's OK.
    test::TempDir destinationDir;
    const QString destination = QString::fromStdString(destinationDir.path());
    VKRecoverController& recover = *browser.recoverController();
    auto openDialog = [&]() -> QFileDialog* {
        for (QFileDialog* dialog : browser.window()->findChildren<QFileDialog*>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    };
    auto visible = [](auto* window) { return window != nullptr && window->window()->isVisible(); };
    bool chosen = false;
    bool finished = false;
    bool stopped = false;
    int switches = 0;
    QTimer pilot;
    QObject::connect(&pilot, &QTimer::timeout, [&] {
        if (!chosen) {
            if (QFileDialog* dialog = openDialog()) {
                chosen = true;
                dialog->setDirectory(destination);
                static_cast<QDialog*>(dialog)->accept();
            }
            return;
        }
        if (visible(recover.scanEndSaveWC()) && !finished) {
            finished = true;
            QTimer::singleShot(0, [&] { recover.scanEndSaveWC()->okButton()->click(); });
            return;
        }
        if (visible(recover.scanNotEndSaceWC()))
            stopped = true;
        if (!finished && VKUIController::IsRecoveryRunning() != 0) {
            ++switches;
            modes->button(switches % 2 ? FileListPane::kCoverFlowMode : FileListPane::kGridMode)
                ->click();
        }
    });
    pilot.start(150);
    ASSERT_TRUE(browser.recovertyButton()->isButtonUsable());
    browser.recovertyButton()->click();
    ASSERT_TRUE(WaitFor(
        [&] {
            return (finished || stopped) && VKUIController::IsRecoveryRunning() == 0 &&
                   !visible(recover.scanEndSaveWC());
        },
        240000))
        << "the recovery did not end (folder chosen: " << chosen << ")";
    pilot.stop();
    EXPECT_FALSE(stopped) << "the recovery ended with files not written";

    // Every picture arrived once, whole, with its own bytes.
    std::map<QString, QString> recovered;  // name -> where
    QDirIterator it(destination, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString where = it.next();
        EXPECT_TRUE(recovered.emplace(QFileInfo(where).fileName(), where).second)
            << "two files named " << where.toStdString();
    }
    EXPECT_EQ(recovered.size(), expected.size());
    int wrong = 0;
    for (const auto& [name, sha256] : expected) {
        const auto found = recovered.find(name);
        if (found == recovered.end()) {
            ADD_FAILURE() << name.toStdString() << " was not recovered";
            continue;
        }
        if (Sha256Of(found->second) != sha256 && ++wrong <= 5)
            ADD_FAILURE() << name.toStdString() << " holds other bytes";
    }
    EXPECT_EQ(wrong, 0) << "pictures recovered with other bytes";
}

}  // namespace
}  // namespace velmora::browser::real
