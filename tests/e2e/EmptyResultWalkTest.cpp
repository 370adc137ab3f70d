// A scan that finds nothing, in the real program on an X server of the
// test's own: a disk of zeros scanned, its empty result saved with the
// browser's save button, home, and the file imported again from the main
// window. What the program wrote it reads back: the browser opens on the
// empty result, and the disk, still attached, is never said to be missing.
// Needs root (a loop device).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "RealProgram.h"
#include "support/TestSupport.h"

namespace velmora::e2e {
namespace {

// What the browser says of a scan that found no file system it reads.
constexpr const char* kNothingRead = "No file system Velmora reads was found here.";

TEST(EmptyResultWalk, AnEmptyScanSavedThenImportedOpensEmpty) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach the disk to a loop device";
    // A disk of zeros: no partition table, no file system.
    test::TempDir disks;
    const std::string image = disks / "zeros.img";
    {
        const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 32 << 20), 0);
        ::close(fd);
    }
    VELMORA_ATTACH_LOOP(loop, image);

    WalkedProgram run;
    const std::string saved = run.home() / "empty.Velmora";
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();

    // The wizard's first mode (a quick scan), the disk, the browser.
    ASSERT_TRUE(walk.WaitVisible("TypeXib", Millis(60000))) << program.Output();
    ASSERT_EQ(walk.Ask("click backHomeButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("ListDiskXib", Millis(60000))) << walk.Ask("windows");
    ASSERT_NO_FATAL_FAILURE(ScanChosenRow(
        walk, program, [&](const std::string& rows) { return DiskRowOf(rows, loop); }));
    std::string said;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return (said = walk.Ask("text selectFilesLabel")) == std::string("ok ") + kNothingRead;
        },
        Millis(120000)))
        << said << "\n"
        << program.Output();
    EXPECT_EQ(walk.Ask("shot ExhibitionXib " + ShotPath("empty_scan")).rfind("ok ", 0), 0u);

    // Saved with the save button (the result of nothing is offered as any
    // other): the panel, the name, the progress window, no alert.
    ASSERT_TRUE(walk.WaitVisible("exportButton", Millis(20000), /*enabled=*/true))
        << walk.Ask("find exportButton");
    ASSERT_EQ(walk.Ask("click exportButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    ASSERT_TRUE(SaveInPanel(walk, program, "empty.Velmora", saved));
    EXPECT_NE(walk.Ask("find alert").rfind("ok 1 ", 0), 0u) << walk.Ask("text alert");

    // Home: saved, so nothing is asked.
    ASSERT_EQ(walk.Ask("click backHomeButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("MainXib", Millis(30000)))
        << walk.Ask("windows") << " " << walk.Ask("text alert");
    ASSERT_TRUE(walk.WaitGone("ExhibitionXib", Millis(30000))) << walk.Ask("windows");

    // Imported: the browser opens on the empty result, without an alert,
    // and says what the scan found.
    const std::string alert = ImportResult(walk, program, saved);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the import did not go through";
    EXPECT_EQ(alert.find("not connected"), std::string::npos) << alert;
    if (!alert.empty())
        walk.Ask("shot alert " + ShotPath("empty_result_import_alert"));
    ASSERT_EQ(alert, "") << "the import ended with an alert";
    ASSERT_TRUE(walk.WaitVisible("ExhibitionXib", Millis(60000)))
        << walk.Ask("windows") << " " << walk.Ask("text alert");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return (said = walk.Ask("text selectFilesLabel")) == std::string("ok ") + kNothingRead;
        },
        Millis(60000)))
        << said;
    EXPECT_TRUE(WaitUntil([&] { return walk.Ask("find ProgressXib").rfind("ok 1 ", 0) != 0; },
                          Millis(30000)));
    EXPECT_EQ(walk.Ask("shot ExhibitionXib " + ShotPath("empty_result_imported")).rfind("ok ", 0),
              0u);
    EXPECT_NE(walk.Ask("find alert").rfind("ok 1 ", 0), 0u) << walk.Ask("text alert");

    run.QuitCleanly();
}

}  // namespace
}  // namespace velmora::e2e
