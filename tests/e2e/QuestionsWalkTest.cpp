// Questions that outlive what they ask about, in the real program on an X
// server of the test's own, driven through the window system's clicks and
// keys: a question opened in a quick scan's first moments and answered
// after the scan has ended behind it, the scanned disk going away under a
// finished result while the quit's offer to save is open, and the result
// saved through that offer. Needs root (loop devices).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "RealProgram.h"
#include "support/TestSupport.h"

// A namespace of its own: the walks' sources are compiled together, and
// their helpers have short names.
namespace velmora::e2e::questions {
namespace {

// A FAT32 volume whose quick scan goes on for a while after it has last
// looked at the pause (tests/fixtures/e2e/make_busy_volume.py: one folder of
// 20000 deleted pictures), made once.
struct BusyVolume {
    std::string image;
    std::string error;
    bool toolMissing = false;
};

constexpr const char* kBusyLabel = "BUSYVOL";
// What its quick scan finds: every file, deleted.
constexpr const char* kBusyFound = "20000 file";
// The scan's trace of a file of that folder: the scan is reading the folder,
// past its last look at the pause.
constexpr const char* kReadingTheFolder = ".JPG====== Current";

const BusyVolume& Busy() {
    static test::TempDir scratch;
    static const BusyVolume made = [] {
        BusyVolume out;
        chmod(scratch.path().c_str(), 0755);
        out.image = scratch / "busy.img";
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        Process make(
            {"python3", test::SourceDir() + "/tests/fixtures/e2e/make_busy_volume.py", out.image},
            {{"PATH", path}, {"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"}}, scratch / "make");
        const std::optional<int> status = make.WaitExit(Millis(300000));
        if (status != 0) {
            out.error = "make_busy_volume.py failed: " + make.Output();
            out.toolMissing = status == 77;
        }
        return out;
    }();
    return made;
}

// How often the program's log has said `line` so far.
int Logged(Process& program, const std::string& line) {
    int count = 0;
    const std::string out = program.Output();
    for (size_t at = 0; (at = out.find(line, at)) != std::string::npos; ++at)
        ++count;
    return count;
}

// The message boxes on show, by the program's list of its windows.
int BoxesShown(Walk& walk) {
    const std::string windows = walk.Ask("windows");
    int count = 0;
    for (size_t at = 0; (at = windows.find(":QMessageBox:1", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

// Until the one question on show says `words`.
bool WaitForQuestion(Walk& walk, const std::string& words, Millis limit = Millis(30000)) {
    return WaitUntil(
        [&] {
            return walk.Ask("find alertDefaultButton", Millis(2000)).rfind("ok 1 ", 0) == 0 &&
                   walk.Ask("text alert", Millis(2000)).find(words) != std::string::npos;
        },
        limit);
}

const std::string kSaveOffer = "Save the scan result before leaving?";

// Ctrl+Q as the user types it into the program's window that has the
// keyboard.
std::string PressQuitKey(Walk& walk) {
    const std::string typed = walk.Ask("key @focus Ctrl+Q");
    return typed == "ok" ? typed : walk.Ask("key ExhibitionXib Ctrl+Q");
}

// The number of files a count line names ("... in 17 file(s)."); -1 for
// none.
long FilesNamed(const std::string& line) {
    const size_t at = line.find(" file");
    if (at == std::string::npos)
        return -1;
    size_t from = at;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(line[from - 1])))
        --from;
    return from == at ? -1 : std::stol(line.substr(from, at - from));
}

// The ways a question about a running scan is asked.
enum class Way { QuitKey, CloseButton, Home, Stop };

struct WayCase {
    Way way;
    const char* name;
    const char* question;  // its words
};

void PrintTo(const WayCase& c, std::ostream* out) {
    *out << c.name;
}

class QuestionAfterTheEnd : public ::testing::TestWithParam<WayCase> {};

// The question is asked in the quick scan's first moments and is still open
// when the scan has ended behind it (a quick scan of FAT does not wait for
// the answer). Its answer is then judged against the finished result on
// show: quitting and going home offer to save it, as they do after any
// scan ("Cancel" keeps the program and the result); "Stop" leaves the
// window as the scan's end made it, with home and recovery at hand.
TEST_P(QuestionAfterTheEnd, TheAnswerIsJudgedAgainstTheFinishedResult) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach the volume to a loop device";
    const WayCase& c = GetParam();
    const BusyVolume& volume = Busy();
    VELMORA_REQUIRE_FIXTURE(volume);
    VELMORA_ATTACH_LOOP(loop, volume.image);

    WalkedProgram run;
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();
    ASSERT_NO_FATAL_FAILURE(ToDiskPage(walk, program, /*deep=*/false));
    const int ended = Logged(program, "DoScan:137");
    ASSERT_NO_FATAL_FAILURE(ScanChosenRow(walk, program, [&](const std::string& rows) {
        return VolumeRowOf(rows, loop, kBusyLabel);
    }));
    ASSERT_TRUE(WaitUntil([&] { return Logged(program, "DoScan:43 started") == 1; }, Millis(30000)))
        << program.Output();
    // The scan reads the big folder now: a question no longer holds it, as
    // none held the small scans a user met this with.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Logged(program, kReadingTheFolder) > 0 || Logged(program, "DoScan:137") > ended;
        },
        Millis(60000)))
        << program.Output();

    // Asked at once, as the user's hand gives it.
    switch (c.way) {
        case Way::QuitKey:
            ASSERT_EQ(PressQuitKey(walk), "ok") << walk.Ask("state");
            break;
        case Way::CloseButton:
            ASSERT_EQ(walk.Ask("userclick win_close"), "ok");
            break;
        case Way::Home:
            ASSERT_EQ(walk.Ask("userclick backHomeButton"), "ok");
            break;
        case Way::Stop:
            ASSERT_EQ(walk.Ask("userclick stopButton"), "ok");
            break;
    }
    ASSERT_TRUE(WaitForQuestion(walk, c.question))
        << "no question about the running scan: " << walk.Ask("windows") << " "
        << walk.Ask("text alert") << "\n"
        << program.Output();
    ASSERT_EQ(Logged(program, "DoScan:137"), ended)
        << "the scan ended before the question was asked: this walk needs a slower scan";

    // The scan ends behind the question; the browser shows its end.
    ASSERT_TRUE(
        WaitUntil([&] { return Logged(program, "DoScan:137") == ended + 1; }, Millis(180000)))
        << program.Output();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return walk.Ask("text selectFilesLabel").find(kBusyFound) != std::string::npos &&
                   walk.Ask("find selectFilesLabel").rfind("ok 1 ", 0) == 0;
        },
        Millis(60000)))
        << walk.Ask("text selectFilesLabel") << "\n"
        << program.Output();
    ASSERT_TRUE(WaitForQuestion(walk, c.question, Millis(5000))) << walk.Ask("windows");
    EXPECT_EQ(BoxesShown(walk), 1) << walk.Ask("windows");
    // The first quick scans' deep-scan offer waits: its bubble would cover
    // the question.
    EXPECT_EQ(walk.Ask("windows").find("MAAttachedWindow:1"), std::string::npos)
        << walk.Ask("windows");
    const std::string shot = std::string("question_after_the_scan_") + c.name;
    EXPECT_EQ(walk.Ask("screen ExhibitionXib " + ShotPath(shot)).rfind("ok ", 0), 0u);

    // Quit, Go Back or Stop, pressed as the user presses it.
    ASSERT_EQ(walk.Ask("userclick alertDefaultButton"), "ok");
    switch (c.way) {
        case Way::QuitKey:
        case Way::CloseButton:
            // The result is offered for saving; "Cancel" keeps it.
            ASSERT_TRUE(WaitForQuestion(walk, kSaveOffer))
                << "quit without the offer to save: " << walk.Ask("windows") << "\n"
                << program.Output();
            EXPECT_EQ(walk.Ask("screen alert " + ShotPath(shot + "_offer")).rfind("ok ", 0), 0u);
            ASSERT_EQ(walk.Ask("userclick alertAlternateButton"), "ok");
            ASSERT_TRUE(walk.WaitGone("alert", Millis(20000))) << walk.Ask("windows");
            ASSERT_TRUE(walk.WaitVisible("backHomeButton", Millis(20000), /*enabled=*/true))
                << walk.Ask("find backHomeButton");
            EXPECT_TRUE(program.Running()) << program.Output();
            EXPECT_NE(walk.Ask("text selectFilesLabel").find(kBusyFound), std::string::npos)
                << walk.Ask("text selectFilesLabel");
            EXPECT_EQ(walk.Ask("shot ExhibitionXib " + ShotPath(shot + "_kept")).rfind("ok ", 0),
                      0u);
            break;
        case Way::Home:
            ASSERT_TRUE(WaitForQuestion(walk, kSaveOffer))
                << "home without the offer to save: " << walk.Ask("windows") << "\n"
                << program.Output();
            EXPECT_EQ(walk.Ask("screen alert " + ShotPath(shot + "_offer")).rfind("ok ", 0), 0u);
            ASSERT_EQ(walk.Ask("userclick alertOtherButton"), "ok");
            ASSERT_TRUE(walk.WaitVisible("MainXib", Millis(60000))) << walk.Ask("windows");
            ASSERT_TRUE(walk.WaitGone("ExhibitionXib", Millis(60000))) << walk.Ask("windows");
            EXPECT_EQ(walk.Ask("shot MainXib " + ShotPath(shot + "_home")).rfind("ok ", 0), 0u);
            break;
        case Way::Stop:
            // Nothing left to stop: no question follows, and the window is
            // as the scan's end made it: its home button goes home (asking
            // to save first; "Cancel" stays).
            ASSERT_TRUE(walk.WaitGone("alert", Millis(20000))) << walk.Ask("windows");
            EXPECT_EQ(walk.Ask("find recovertyButton").rfind("ok 1 ", 0), 0u)
                << walk.Ask("find recovertyButton");
            EXPECT_NE(walk.Ask("text selectFilesLabel").find(kBusyFound), std::string::npos)
                << walk.Ask("text selectFilesLabel");
            EXPECT_EQ(walk.Ask("shot ExhibitionXib " + ShotPath(shot + "_kept")).rfind("ok ", 0),
                      0u);
            ASSERT_EQ(walk.Ask("userclick backHomeButton"), "ok");
            ASSERT_TRUE(WaitForQuestion(walk, kSaveOffer))
                << "the home button does nothing after the answer: " << walk.Ask("windows");
            ASSERT_EQ(walk.Ask("userclick alertAlternateButton"), "ok");
            ASSERT_TRUE(walk.WaitGone("alert", Millis(20000))) << walk.Ask("windows");
            EXPECT_TRUE(program.Running()) << program.Output();
            break;
    }
    run.QuitCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuestionAfterTheEnd,
    ::testing::Values(WayCase{Way::QuitKey, "quit_key", "Quit Velmora while it scans?"},
                      WayCase{Way::CloseButton, "close_button", "Quit Velmora while it scans?"},
                      WayCase{Way::Home, "home", "Go back home?"},
                      WayCase{Way::Stop, "stop", "Stop the scan?"}),
    [](const ::testing::TestParamInfo<WayCase>& info) { return std::string(info.param.name); });

// The scanned disk goes away under a finished, unsaved result while the
// quit's offer to save it is open: the offer is answered first (one
// question at a time), then the notice says the disk went, and before
// going home the result is offered for saving again. Saved then, it loads
// again once the disk is back.
TEST(DetachWalk, TheResultOfAGoneDiskIsOfferedForSavingAndLoadsAgain) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach the fixture image to a loop device";
    const Fixture& fixture = Fat16Fixture();
    VELMORA_REQUIRE_FIXTURE(fixture);
    auto loop = std::make_unique<LoopDevice>(fixture.image);
    ASSERT_FALSE(loop->node().empty()) << "losetup could not attach " << fixture.image;
    const std::string node = loop->name();

    WalkedProgram run;
    const std::string saved = run.home() / "gone disk.Velmora";
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();

    // A deep scan of the volume, to its end.
    ASSERT_NO_FATAL_FAILURE(ToDiskPage(walk, program, /*deep=*/true));
    ASSERT_NO_FATAL_FAILURE(ScanChosenRow(
        walk, program, [&](const std::string& rows) { return VolumeRowOf(rows, *loop, "VOL16"); }));
    ASSERT_TRUE(WaitUntil([&] { return Logged(program, "DoScan:137") == 1; }, Millis(180000)))
        << program.Output();
    std::string found;
    ASSERT_TRUE(WaitUntil(
        [&] {
            found = walk.Ask("text selectFilesLabel");
            return walk.Ask("find selectFilesLabel").rfind("ok 1 ", 0) == 0 &&
                   FilesNamed(found) > 0;
        },
        Millis(60000)))
        << found << "\n"
        << program.Output();

    // Quit: the offer to save is open when the disk goes.
    ASSERT_EQ(PressQuitKey(walk), "ok") << walk.Ask("state");
    ASSERT_TRUE(WaitForQuestion(walk, kSaveOffer)) << walk.Ask("windows") << "\n"
                                                   << program.Output();
    // The program's watcher says so as it tells the windows, in the same
    // turn of the interface's loop as the browser's handling.
    const std::string gone = "usb detatch name = " + node;
    const int heard = Logged(program, gone);
    test::WriteFile("/sys/block/" + node + "/uevent", std::string("remove"));
    // Detached for good once the program lets go of it.
    loop.reset();
    ASSERT_TRUE(WaitUntil([&] { return Logged(program, gone) > heard; }, Millis(30000)))
        << "the program did not hear the disk go:\n"
        << program.Output();
    EXPECT_EQ(BoxesShown(walk), 1)
        << "a notice stacked over the open question: " << walk.Ask("windows");
    EXPECT_TRUE(WaitForQuestion(walk, kSaveOffer, Millis(2000))) << walk.Ask("text alert");
    EXPECT_EQ(walk.Ask("screen alert " + ShotPath("detached_under_the_offer")).rfind("ok ", 0), 0u);

    // Cancel: the program stays, and now the notice, in its own words.
    ASSERT_EQ(walk.Ask("userclick alertAlternateButton"), "ok");
    ASSERT_TRUE(WaitForQuestion(walk, "The usb device is detatched!"))
        << walk.Ask("windows") << " " << walk.Ask("text alert") << "\n"
        << program.Output();
    EXPECT_EQ(BoxesShown(walk), 1) << walk.Ask("windows");
    EXPECT_EQ(walk.Ask("screen alert " + ShotPath("detached_notice")).rfind("ok ", 0), 0u);
    ASSERT_EQ(walk.Ask("userclick alertDefaultButton"), "ok");

    // Before home: the offer to save the result; saved into the user's
    // home through the panel.
    ASSERT_TRUE(WaitForQuestion(walk, kSaveOffer))
        << "home without the offer to save: " << walk.Ask("windows") << "\n"
        << program.Output();
    EXPECT_EQ(walk.Ask("screen alert " + ShotPath("detached_save_offer")).rfind("ok ", 0), 0u);
    ASSERT_EQ(walk.Ask("userclick alertDefaultButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    ASSERT_TRUE(SaveInPanel(walk, program, saved, saved));
    // The disk is gone: what identifies it was kept from the scan, which
    // read it while it had it.
    ASSERT_NO_FATAL_FAILURE(ExpectResultNamesVolume(saved, run.user(), "16161616"));
    ASSERT_TRUE(walk.WaitVisible("MainXib", Millis(60000)))
        << walk.Ask("windows") << " " << walk.Ask("text alert");
    ASSERT_TRUE(walk.WaitGone("ExhibitionXib", Millis(60000))) << walk.Ask("windows");
    EXPECT_EQ(walk.Ask("shot MainXib " + ShotPath("detached_then_home")).rfind("ok ", 0), 0u);

    // The disk back: the saved result loads and shows what was found.
    VELMORA_ATTACH_LOOP(back, fixture.image);
    ASSERT_TRUE(walk.WaitVisible("importButton", Millis(30000))) << walk.Ask("windows");
    ASSERT_EQ(walk.Ask("click importButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    ASSERT_EQ(walk.Ask("type fileNameEdit " + saved), "ok");
    ASSERT_EQ(walk.Ask("key fileNameEdit Return"), "ok");
    ASSERT_TRUE(walk.WaitVisible("ExhibitionXib", Millis(60000)))
        << walk.Ask("windows") << " " << walk.Ask("text alert") << "\n"
        << program.Output();
    std::string loaded;
    EXPECT_TRUE(WaitUntil(
        [&] {
            loaded = walk.Ask("text selectFilesLabel");
            return FilesNamed(loaded) == FilesNamed(found);
        },
        Millis(60000)))
        << "scanned: " << found << "; loaded: " << loaded;
    EXPECT_EQ(walk.Ask("shot ExhibitionXib " + ShotPath("detached_result_loaded")).rfind("ok ", 0),
              0u);
    run.QuitCleanly();
}

// Quit with a finished, unsaved result: the offer to save it, "Save", the
// panel, and the program ends once the result is written, as the user's,
// naming the volume it was found on.
TEST(QuitSaveWalk, TheResultSavedOnTheWayOutNamesItsDisk) {
    if (!test::IsRoot())
        GTEST_SKIP() << "needs root to attach the fixture image to a loop device";
    const Fixture& fixture = Fat16Fixture();
    VELMORA_REQUIRE_FIXTURE(fixture);
    VELMORA_ATTACH_LOOP(loop, fixture.image);

    WalkedProgram run;
    const std::string saved = run.home() / "on the way out.Velmora";
    VELMORA_START_WALK(run);
    Walk& walk = run.walk();
    Process& program = run.program();
    ASSERT_NO_FATAL_FAILURE(ToDiskPage(walk, program, /*deep=*/false));
    ASSERT_NO_FATAL_FAILURE(ScanChosenRow(
        walk, program, [&](const std::string& rows) { return VolumeRowOf(rows, loop, "VOL16"); }));
    ASSERT_TRUE(WaitUntil([&] { return Logged(program, "DoScan:137") == 1; }, Millis(180000)))
        << program.Output();
    std::string found;
    ASSERT_TRUE(WaitUntil(
        [&] {
            found = walk.Ask("text selectFilesLabel");
            return walk.Ask("find selectFilesLabel").rfind("ok 1 ", 0) == 0 &&
                   FilesNamed(found) > 0;
        },
        Millis(60000)))
        << found << "\n"
        << program.Output();

    ASSERT_EQ(PressQuitKey(walk), "ok") << walk.Ask("state");
    ASSERT_TRUE(WaitForQuestion(walk, kSaveOffer)) << walk.Ask("windows") << "\n"
                                                   << program.Output();
    ASSERT_EQ(walk.Ask("userclick alertDefaultButton"), "ok");
    ASSERT_TRUE(walk.WaitVisible("fileNameEdit", Millis(20000))) << walk.Ask("windows");
    ASSERT_TRUE(SaveInPanel(walk, program, saved, saved));
    const std::optional<int> status = AnswerAlertsUntilExit(walk, program);
    ASSERT_TRUE(status.has_value()) << "still running after the save: " << walk.Ask("windows");
    EXPECT_EQ(*status, 0) << program.Output();
    ASSERT_NO_FATAL_FAILURE(ExpectResultNamesVolume(saved, run.user(), "16161616"));
}

}  // namespace
}  // namespace velmora::e2e::questions
