// Saved results of disks that their volumes cannot vouch for, imported in
// the real program on an X server of the test's own, as a person does it
// through the windows:
// - two FAT32 sticks of one size whose starts were wiped (nothing there
//   says what they are or which is which): one deep-scanned and its result
//   saved; with only the other attached where it was, the import loads
//   nothing and says why; with the scanned stick attached again at another
//   place, the file its loop device reads shows it to be the one, and its
//   files come back byte for byte;
// - a disk image scanned and its result saved: with another image of the
//   same size put at its path, the import loads nothing and says why; with
//   the original moved back, its files come back byte for byte.
// Needs root (loop devices), mkfs.fat and mtools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RealProgram.h"
#include "TwinStickWalk.h"
#include "support/TestSupport.h"
#include "support/TwinSticks.h"

namespace velmora::e2e {
// Named, not anonymous: the walks are built as one unit.
namespace unrecognised_stick {

// Two of the deleted files and one still there (the first eight are
// deleted).
const std::vector<int> kTicked = {2, 7, 19};

// The image's volume, found again by the deep scan, in the browser's path
// tree: the deepest row of its label (the scan puts each volume it finds
// in a folder of its own, named as the volume's root is).
std::string FoundVolume(const std::string& rows) {
    std::string found;
    for (const auto& [path, columns] : SplitRows(rows))
        for (const std::string& column : columns)
            if (column == "IMAGESTICK")
                found = path;
    return found;
}

// Where the deep scan of a stick without its file system puts the files
// it found by their content (bitmaps, by their headers), and how it names
// them: by the order of their places, as they were written.
std::string FoundBitmaps(const std::string& rows) {
    for (const auto& [path, columns] : SplitRows(rows))
        for (const std::string& column : columns)
            if (column.rfind("bmp", 0) == 0)
                return path;
    return {};
}
std::string CarvedName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%03d.BMP", index);
    return name;
}

// The alert's words and its picture, then the alert closed: home again
// with nothing loaded, the loading window gone.
std::string RefusalShown(Walk& walk, Process& program, const std::string& saved,
                         const std::string& shot) {
    const std::string alert = ImportResult(walk, program, saved);
    EXPECT_NE(walk.Ask("find ProgressXib").rfind("ok 1 ", 0), 0u) << walk.Ask("windows");
    EXPECT_EQ(walk.Ask("screen MainXib " + ShotPath(shot + "_screen")).rfind("ok ", 0), 0u);
    EXPECT_EQ(walk.Ask("shot alert " + ShotPath(shot)).rfind("ok ", 0), 0u) << alert;
    EXPECT_EQ(walk.Ask("click alertDefaultButton"), "ok");
    EXPECT_TRUE(walk.WaitVisible("MainXib", Millis(30000))) << walk.Ask("windows");
    EXPECT_NE(walk.Ask("find ExhibitionXib").rfind("ok 1 ", 0), 0u)
        << "a browser opened on a refused result: " << walk.Ask("windows");
    return alert;
}

// The result imported and shown without an alert; the ticked files
// recovered into `destination` with the scanned stick's bytes.
void ImportAndRecover(Walk& walk, Process& program, const std::string& saved,
                      const std::string& destination, const std::string& shot,
                      const std::function<std::string(const std::string&)>& pick,
                      const twin_walk::ShownName& shown) {
    const std::string alert = ImportResult(walk, program, saved);
    if (!alert.empty())
        walk.Ask("shot alert " + ShotPath(shot + "_alert"));
    ASSERT_EQ(alert, "") << "the import ended with an alert";
    ASSERT_TRUE(walk.WaitVisible("ExhibitionXib", Millis(60000))) << walk.Ask("windows");
    EXPECT_TRUE(WaitUntil([&] { return walk.Ask("find ProgressXib").rfind("ok 1 ", 0) != 0; },
                          Millis(30000)));
    for (int i : kTicked)
        ASSERT_NO_FATAL_FAILURE(twin_walk::TickFile(walk, pick, i, shot, shown));
    EXPECT_EQ(walk.Ask("shot ExhibitionXib " + ShotPath(shot)).rfind("ok ", 0), 0u);
    ASSERT_NO_FATAL_FAILURE(
        twin_walk::RecoverAndCompare(walk, program, destination, kTicked, shown));
}

TEST(UnrecognisedStickWalk, TheWipedStickIsFoundByItsFileAndItsTwinIsRefused) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach the sticks to loop devices";
    VELMORA_REQUIRE_TOOL(!test::TwinTool("mkfs.fat").empty() && !test::TwinTool("mcopy").empty() &&
                             !test::TwinTool("mdel").empty(),
                         "mkfs.fat, mcopy and mdel (dosfstools, mtools)");
    test::TempDir sticks;
    auto wiped = [&](const std::string& folder, const std::string& serial, bool scanned) {
        test::TwinStickPlan plan{
            "fat32", "WIPEDSTICK", serial,
            scanned ? test::TwinStickPlan::kTheFiles : test::TwinStickPlan::kOtherBytes};
        plan.deleted = 8;
        plan.wipedStart = 64 << 10;
        return test::MakeTwinStick(folder, plan);
    };
    const std::string scannedImage = wiped(sticks / "a", "0D15EA5E", true);
    const std::string twinImage = wiped(sticks / "b", "0FF1CE42", false);
    VELMORA_ATTACH_LOOP(first, scannedImage);

    WalkedProgram run;
    const std::string saved = run.home() / "wiped.Velmora";
    const std::string recovered = run.home() / "recovered";
    ASSERT_EQ(::mkdir(recovered.c_str(), 0755), 0);
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();

    // The whole stick deep-scanned, its result saved.
    ASSERT_NO_FATAL_FAILURE(ToDiskPage(walk, program, /*deep=*/true));
    ASSERT_NO_FATAL_FAILURE(ScanChosenRow(
        walk, program, [&](const std::string& rows) { return DiskRowOf(rows, first); }));
    ASSERT_NO_FATAL_FAILURE(twin_walk::SaveShownResult(walk, program, saved));
    ASSERT_NO_FATAL_FAILURE(twin_walk::GoHome(walk));

    // Only the twin, where the scanned stick was: nothing of the result is
    // loaded, and the user hears why and where the twin is.
    ASSERT_TRUE(test::PutInPlace(first.node(), twinImage))
        << "LOOP_CHANGE_FD: " << std::strerror(errno);
    const std::string alert = RefusalShown(walk, program, saved, "wiped_stick_twin_refused");
    EXPECT_NE(alert.find("it was not loaded"), std::string::npos) << alert;
    EXPECT_NE(alert.find(first.name()), std::string::npos) << alert;

    // The scanned stick plugged in again after the twin: its loop device
    // reads the file the scan read, and that shows it to be the one.
    VELMORA_ATTACH_LOOP(again, scannedImage);
    ASSERT_NO_FATAL_FAILURE(ImportAndRecover(walk, program, saved, recovered,
                                             "wiped_stick_imported", FoundBitmaps, CarvedName));

    run.QuitCleanly();
}

TEST(UnrecognisedStickWalk, TheImageReplacedAtItsPathIsRefusedAndTheOriginalBackIsRecovered) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach a disk beside the image";
    VELMORA_REQUIRE_TOOL(!test::TwinTool("mkfs.fat").empty() && !test::TwinTool("mcopy").empty() &&
                             !test::TwinTool("mdel").empty(),
                         "mkfs.fat, mcopy and mdel (dosfstools, mtools)");
    namespace fs = std::filesystem;
    test::TempDir sticks;
    ASSERT_EQ(::chmod(sticks.path().c_str(), 0755), 0);
    const std::string made = test::MakeTwinStick(
        sticks / "a", {"fat32", "IMAGESTICK", "1DEA5EED", test::TwinStickPlan::kTheFiles});
    const std::string other = test::MakeTwinStick(
        sticks / "b", {"fat32", "IMAGESTICK", "2DEA5EED", test::TwinStickPlan::kOtherBytes});
    // A disk beside the machine's own, so that the wizard shows its disk
    // page (with one volume alone it skips it).
    VELMORA_ATTACH_LOOP(card, other);
    const std::string image = sticks / "stick.dmg";
    const std::string aside = sticks / "aside.dmg";
    fs::rename(made, image);

    WalkedProgram run;
    const std::string saved = run.home() / "image.Velmora";
    const std::string recovered = run.home() / "recovered";
    ASSERT_EQ(::mkdir(recovered.c_str(), 0755), 0);
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();

    // The image added through the main window's image panel, scanned, and
    // its result saved.
    ASSERT_NO_FATAL_FAILURE(ToDiskPage(walk, program, /*deep=*/false));
    ASSERT_EQ(walk.Ask("invoke MainXib doSowExportEdiWindow"), "ok");
    ASSERT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    ASSERT_EQ(walk.Ask("type fileNameEdit " + image), "ok");
    ASSERT_EQ(walk.Ask("key fileNameEdit Return"), "ok");
    ASSERT_NO_FATAL_FAILURE(ScanChosenRow(
        walk, program, [&](const std::string& rows) { return RowMentioning(rows, "stick.dmg"); }));
    ASSERT_NO_FATAL_FAILURE(twin_walk::SaveShownResult(walk, program, saved));
    ASSERT_NO_FATAL_FAILURE(twin_walk::GoHome(walk));

    // Another image of the same size at its path: nothing is loaded, and
    // the user hears why.
    fs::rename(image, aside);
    fs::copy_file(other, image);
    const std::string alert = RefusalShown(walk, program, saved, "replaced_image_refused");
    EXPECT_NE(alert.find("is not the image the scan read"), std::string::npos) << alert;
    EXPECT_NE(alert.find(image), std::string::npos) << alert;

    // The original moved back (the same file): found, and its files whole.
    fs::remove(image);
    fs::rename(aside, image);
    ASSERT_NO_FATAL_FAILURE(ImportAndRecover(walk, program, saved, recovered,
                                             "replaced_image_imported", FoundVolume,
                                             twin_walk::VolumeFileName));

    run.QuitCleanly();
}

}  // namespace unrecognised_stick
}  // namespace velmora::e2e
