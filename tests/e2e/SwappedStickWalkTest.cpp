// Two sticks of one make (one size, one file system, one label, other
// serial numbers) in the real program on an X server of the test's own:
// the first stick's volume scanned and its result saved with the browser's
// save button; the two swapped (each loop device reads the other's image
// from then on, as if they had been plugged in the other way round); the
// result imported from the main window. The browser opens on the scanned
// stick, now at the other place, and its files come back byte for byte.
// Then the scanned stick is swapped for its twin under the shown result:
// Recover reads nothing and says why; and an import with only the twin
// attached loads nothing and says why, naming where the twins are. Needs
// root (loop devices), mkfs.fat and mtools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "RealProgram.h"
#include "TwinStickWalk.h"
#include "support/TestSupport.h"
#include "support/TwinSticks.h"

namespace velmora::e2e {
// Named, not anonymous: the walks are built as one unit, and their helpers
// of one name would clash.
namespace swapped_stick {

constexpr const char* kLabel = "TWINSTICK";
// The files ticked and recovered through the windows.
const std::vector<int> kTicked = {0, 7, 23};

// A FAT32 stick labelled kLabel with the volume ID `serial`; the scanned
// one held the files, its twin files of the same names and other bytes.
std::string MakeStick(const std::string& folder, const std::string& serial, bool scanned) {
    return test::MakeTwinStick(
        folder, {"fat32", kLabel, serial,
                 scanned ? test::TwinStickPlan::kTheFiles : test::TwinStickPlan::kOtherBytes});
}

// The scanned stick's volume in the browser's path tree.
std::string VolumeTop(const std::string& rows) {
    return RowMentioning(rows, std::string(kLabel) + "(");
}

TEST(SwappedStickWalk, TheSwappedStickIsFoundByItsSerialAndItsTwinIsRefused) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach the sticks to loop devices";
    VELMORA_REQUIRE_TOOL(!test::TwinTool("mkfs.fat").empty() && !test::TwinTool("mcopy").empty() &&
                             !test::TwinTool("mdel").empty(),
                         "mkfs.fat, mcopy and mdel (dosfstools, mtools)");
    test::TempDir sticks;
    const std::string scannedImage = MakeStick(sticks / "a", "1234ABCD", true);
    const std::string twinImage = MakeStick(sticks / "b", "5678EF01", false);
    VELMORA_ATTACH_LOOP(first, scannedImage);
    VELMORA_ATTACH_LOOP(second, twinImage);

    WalkedProgram run;
    const std::string saved = run.home() / "stick.Velmora";
    const std::string recovered = run.home() / "recovered";
    const std::string again = run.home() / "again";
    ASSERT_EQ(::mkdir(recovered.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(again.c_str(), 0755), 0);
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();

    // The first stick's volume, a quick scan, and its result saved.
    ASSERT_TRUE(walk.WaitVisible("TypeXib", Millis(60000))) << program.Output();
    ASSERT_EQ(walk.Ask("click backHomeButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("ListDiskXib", Millis(60000))) << walk.Ask("windows");
    ASSERT_NO_FATAL_FAILURE(ScanChosenRow(
        walk, program, [&](const std::string& rows) { return VolumeRowOf(rows, first, kLabel); }));
    ASSERT_NO_FATAL_FAILURE(twin_walk::SaveShownResult(walk, program, saved));
    // Written as the user; the disk read as the program reads it: the file
    // names the scanned stick by its serial, never its twin.
    ASSERT_NO_FATAL_FAILURE(ExpectResultNamesVolume(saved, run.user(), "1234ABCD", "5678EF01"));
    ASSERT_EQ(walk.Ask("click backHomeButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("MainXib", Millis(30000)))
        << walk.Ask("windows") << " " << walk.Ask("text alert");

    // Swapped: the twin where the scanned stick was, the scanned stick at
    // the other place. The import finds the scanned stick by its serial.
    ASSERT_TRUE(test::PutInPlace(first.node(), twinImage))
        << "LOOP_CHANGE_FD: " << std::strerror(errno);
    ASSERT_TRUE(test::PutInPlace(second.node(), scannedImage))
        << "LOOP_CHANGE_FD: " << std::strerror(errno);
    std::string alert = ImportResult(walk, program, saved);
    if (!alert.empty())
        walk.Ask("shot alert " + ShotPath("swapped_stick_import_alert"));
    ASSERT_EQ(alert, "") << "the import ended with an alert";
    ASSERT_TRUE(walk.WaitVisible("ExhibitionXib", Millis(60000))) << walk.Ask("windows");
    EXPECT_TRUE(WaitUntil([&] { return walk.Ask("find ProgressXib").rfind("ok 1 ", 0) != 0; },
                          Millis(30000)));
    for (int i : kTicked)
        ASSERT_NO_FATAL_FAILURE(twin_walk::TickFile(walk, VolumeTop, i, "swapped_stick"));
    EXPECT_EQ(walk.Ask("shot ExhibitionXib " + ShotPath("swapped_stick_imported")).rfind("ok ", 0),
              0u);
    ASSERT_NO_FATAL_FAILURE(twin_walk::RecoverAndCompare(walk, program, recovered, kTicked));

    // The scanned stick swapped for its twin under the shown result:
    // Recover reads nothing from the twin and says why.
    ASSERT_TRUE(test::PutInPlace(second.node(), twinImage))
        << "LOOP_CHANGE_FD: " << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(twin_walk::RecoverInto(walk, again));
    ASSERT_TRUE(walk.WaitVisible("alertDefaultButton", Millis(60000)))
        << walk.Ask("windows") << "\n"
        << program.Output();
    alert = walk.Ask("text alert");
    EXPECT_NE(alert.find("cannot be recovered from the disk now connected"), std::string::npos)
        << alert;
    EXPECT_EQ(walk.Ask("shot alert " + ShotPath("swapped_stick_recover_alert")).rfind("ok ", 0),
              0u);
    ASSERT_EQ(walk.Ask("click alertDefaultButton"), "ok");
    EXPECT_TRUE(walk.WaitGone("alert", Millis(20000)));
    EXPECT_EQ(twin_walk::FilesUnder(again), std::vector<std::string>{});

    // Home, and the result imported with only twins attached: nothing is
    // loaded, and the user hears why and where the twins are.
    ASSERT_NO_FATAL_FAILURE(twin_walk::GoHome(walk));
    alert = ImportResult(walk, program, saved);
    // Told once the loading window is gone: it stays behind no refusal.
    EXPECT_NE(walk.Ask("find ProgressXib").rfind("ok 1 ", 0), 0u) << walk.Ask("windows");
    EXPECT_EQ(walk.Ask("screen MainXib " + ShotPath("swapped_stick_twin_refused")).rfind("ok ", 0),
              0u);
    EXPECT_NE(alert.find("it is another disk"), std::string::npos) << alert;
    EXPECT_NE(alert.find(first.name()), std::string::npos) << alert;
    EXPECT_NE(alert.find(second.name()), std::string::npos) << alert;
    EXPECT_EQ(walk.Ask("shot alert " + ShotPath("swapped_stick_twin_alert")).rfind("ok ", 0), 0u);
    ASSERT_EQ(walk.Ask("click alertDefaultButton"), "ok");
    EXPECT_TRUE(walk.WaitVisible("MainXib", Millis(30000))) << walk.Ask("windows");

    run.QuitCleanly();
}

}  // namespace swapped_stick
}  // namespace velmora::e2e
