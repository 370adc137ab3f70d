// A recovery stopped before its first file is whole, in the real program on
// an X server of the test's own: four large deleted films on a loop-attached
// NTFS volume (tests/fixtures/e2e/make_big_deleted_volume.py) are ticked and
// recovered, and the user stops as soon as the progress window shows. The
// files being written are cut and removed; the stopped window must say that
// none was kept, and the list of the files not recovered in the folder must
// name every ticked film. Needs root (loop devices, FUSE to fill the volume).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RealProgram.h"
#include "support/TestSupport.h"

namespace velmora::e2e {
namespace {

constexpr const char* kLabel = "BIGFILMS";
constexpr const char* kListName = "Velmora - files not recovered.txt";
const std::vector<std::string> kFilms = {"big film 1.mov", "big film 2.mov", "big film 3.mov",
                                         "big film 4.mov"};

struct BigVolume {
    std::string image;
    std::string error;
    bool toolMissing = false;
};

// Made once per test program.
const BigVolume& BigDeletedVolume() {
    static test::TempDir scratch;
    static const BigVolume made = [] {
        BigVolume out;
        chmod(scratch.path().c_str(), 0755);
        out.image = scratch / "bigfilms.img";
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        Process make(
            {"python3", test::SourceDir() + "/tests/fixtures/e2e/make_big_deleted_volume.py",
             out.image},
            {{"PATH", path}, {"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"}}, scratch / "make");
        const std::optional<int> status = make.WaitExit(Millis(120000));
        if (status != 0) {
            out.error = "making the volume of large deleted films failed: " + make.Output();
            out.toolMissing = status == 77;
        }
        return out;
    }();
    return made;
}

// Every regular file below `folder`.
std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            out.push_back(it->path().string());
    }
    return out;
}

std::vector<std::string> LinesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The wizard's first mode (deleted files) and the volume on `loop`, up to
// the browser at the end of its scan.
void ScanTheVolume(Walk& walk, Process& program, const LoopDevice& loop) {
    ASSERT_TRUE(walk.WaitVisible("TypeXib", Millis(60000))) << program.Output();
    ASSERT_EQ(walk.Ask("click backHomeButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("ListDiskXib", Millis(60000))) << walk.Ask("windows");
    ScanChosenRow(walk, program, [&](const std::string& rows) {
        std::string row = VolumeRowOf(rows, loop, kLabel);
        return row.empty() ? RowNamed(rows, loop.name()) : row;
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Ticks are taken once the scan has ended: the files' total shows then.
    ASSERT_TRUE(walk.WaitVisible("selectFilesLabel", Millis(120000))) << walk.Ask("windows") << "\n"
                                                                      << program.Output();
}

// Chooses the folder `folder` in the path tree and ticks each of `names`
// in the list beside it.
void TickIn(Walk& walk, const std::string& folder, const std::vector<std::string>& names) {
    std::string rows, folderRow;
    ASSERT_TRUE(WaitUntil(
        [&] {
            folderRow.clear();
            for (const auto& [path, columns] : SplitRows(rows = walk.Ask("rows pathOutlineView")))
                if (std::find(columns.begin(), columns.end(), folder) != columns.end())
                    folderRow = path;
            return !folderRow.empty();
        },
        Millis(60000)))
        << "no " << folder << " in the path tree:\n"
        << rows;
    ASSERT_EQ(walk.Ask("clickrow pathOutlineView " + folderRow), "ok");
    for (const std::string& name : names) {
        std::string row;
        ASSERT_TRUE(WaitUntil(
            [&] {
                row = RowNamed(rows = walk.Ask("rows tableView"), name);
                return !row.empty();
            },
            Millis(20000)))
            << "no " << name << " in the list of " << folder << ":\n"
            << rows;
        ASSERT_EQ(walk.Ask("clickrow tableView " + row), "ok");
    }
}

TEST(RecoveryStopWalk, StoppedBeforeTheFirstFileIsWholeKeepsNoneAndListsEveryTickedFile) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach the volume to a loop device";
    const BigVolume& volume = BigDeletedVolume();
    VELMORA_REQUIRE_FIXTURE(volume);
    VELMORA_ATTACH_LOOP(loop, volume.image);

    WalkedProgram run;
    const std::string destination = run.home() / "recovered";
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();
    ASSERT_NO_FATAL_FAILURE(ScanTheVolume(walk, program, loop));
    ASSERT_NO_FATAL_FAILURE(TickIn(walk, "Films", kFilms));
    std::string selected;
    ASSERT_TRUE(WaitUntil(
        [&] {
            selected = walk.Ask("text selectFilesLabel");
            return selected.find(" 4 file") != std::string::npos;
        },
        Millis(20000)))
        << selected;

    // Recover into the folder typed into the panel; a machine with less room
    // than the films take warns first, and the user goes on.
    ASSERT_EQ(walk.Ask("click recovertyButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    ASSERT_EQ(walk.Ask("type fileNameEdit " + destination), "ok");
    ASSERT_EQ(walk.Ask("key fileNameEdit Return"), "ok");
    bool progressShown = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (walk.Ask("find alertAlternateButton").rfind("ok 1 ", 0) == 0)
                walk.Ask("click alertAlternateButton");
            const std::string found = walk.Ask("find stopButton");
            progressShown = found.rfind("ok 1 1 ", 0) == 0 &&
                            found.find("VKShowScanProgressWindowController") != std::string::npos;
            return progressShown;
        },
        Millis(60000)))
        << walk.Ask("windows") << "\n"
        << program.Output();
    // Stop at once: the first film is being written (each takes GiBs).
    ASSERT_EQ(walk.Ask("click stopButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("yesButton", Millis(20000))) << walk.Ask("windows");
    ASSERT_EQ(walk.Ask("click yesButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("VKScanNotEndSaveWindowController", Millis(120000)))
        << walk.Ask("windows") << "\n"
        << program.Output();
    EXPECT_EQ(walk.Ask("shot VKScanNotEndSaveWindowController " + ShotPath("recovery_stopped_none"))
                  .rfind("ok ", 0),
              0u);
    EXPECT_EQ(
        walk.Ask("shot ExhibitionXib " + ShotPath("recovery_stopped_none_browser")).rfind("ok ", 0),
        0u);
    const std::string said = walk.Ask("text recoveryEndNode");

    // The stopped window is shown once the pass has wound down: the cut
    // films are gone, and the list names every ticked film.
    std::vector<std::string> left = FilesUnder(destination);
    std::vector<std::string> lists;
    std::erase_if(left, [&](const std::string& path) {
        const bool list = path.ends_with(std::string("/") + kListName);
        if (list)
            lists.push_back(path);
        return list;
    });
    EXPECT_EQ(left, std::vector<std::string>{}) << "files kept after the stop";
    EXPECT_NE(said.find("after 0 file"), std::string::npos) << said;
    EXPECT_NE(said.find(kListName), std::string::npos) << said;
    ASSERT_EQ(lists.size(), 1u) << ::testing::PrintToString(FilesUnder(destination));
    const std::vector<std::string> listed = LinesOf(lists[0]);
    EXPECT_EQ(listed.size(), kFilms.size()) << ::testing::PrintToString(listed);
    for (const std::string& film : kFilms) {
        EXPECT_EQ(std::count_if(
                      listed.begin(), listed.end(),
                      [&](const std::string& line) { return line.ends_with("/Films/" + film); }),
                  1)
            << film << " in " << ::testing::PrintToString(listed);
    }
    ASSERT_EQ(walk.Ask("click okButton"), "ok");
    EXPECT_TRUE(walk.WaitGone("VKScanNotEndSaveWindowController", Millis(20000)));
    run.QuitCleanly();
}

}  // namespace
}  // namespace velmora::e2e
