// The disk imager over source files standing in for device nodes: the edi
// layout, raw copies, pause and stop, and every way a copy can fail, each
// of which must leave no image behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BridgeDoubles.h"
#include "DeviceDoubles.h"
#include "StorageDevices.h"
#include "VKMakeDMG.h"
#include "VKUIDeviceData.h"
#include "platform/RawIo.h"
#include "support/TestSupport.h"

namespace {

using velmora::bridgetest::FakeDisk;
using velmora::bridgetest::FakeEnumerator;
namespace fs = std::filesystem;

// A path that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every 8-byte word holds its own byte position: a misplaced sector shows.
std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    // Bytes after the last whole word stay zero; for example, 12 bytes fill one word and leave 4
    // zeros.
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        const uint64_t v = i;
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// Collects every progress report the imager posts, in the order posted.
class Recorder : public VKMakeDMGDelegate {
public:
    void VKGetPrecent(const VKMakeDMGProgress* p) override { reports.push_back(*p); }
    std::vector<VKMakeDMGProgress> reports;
};

// The imager is tested against source files described by a fake catalogue. Fields are built in
// declaration order, enumerator before catalogue and catalogue before imager, matching what each
// one takes, and they are destroyed in reverse. SetUp attaches the recorder before any test starts
// a copy.
class ImagerTest : public testing::Test {
protected:
    // A source file of `sectors` sectors and the catalogue disk 0 that
    // describes it.
    std::string Source(long long sectors, int sectorSize, bool pattern = true) {
        const std::string path = dir / "source.img";
        if (pattern) {
            velmora::test::WriteFile(path, Pattern(static_cast<size_t>(sectors * sectorSize)));
        } else {
            velmora::test::WriteFile(path, std::vector<uint8_t>{});
            fs::resize_file(path, static_cast<uintmax_t>(sectors * sectorSize));
        }
        enumerator.SetDisks(
            {{.name = "Source Disk", .sectors = sectors, .sectorSize = sectorSize}});
        catalogue.InitDeviceInfo();
        return path;
    }
    // Waits for the copy and runs the main loop; the last report.
    VKMakeDMGProgress Finish() {
        imager.WaitForCopy();
        // Reports are posted to the main loop, so they reach the recorder only once RunPending
        // runs after the copy thread has ended; if there are none, a zeroed progress is returned.
        world.poster->RunPending();
        return recorder.reports.empty() ? VKMakeDMGProgress{} : recorder.reports.back();
    }
    std::vector<int64_t> Done() const {
        // Collects each report's doneSectors in order; for example, a 10,000-sector copy in pieces
        // of 8,192 gives {0, 8192, 10000}.
        std::vector<int64_t> done;
        for (const auto& r : recorder.reports)
            done.push_back(r.doneSectors);
        return done;
    }

    velmora::test::TempDir dir;
    velmora::bridgetest::BridgeWorld world;
    FakeEnumerator enumerator;
    VKUIDeviceData catalogue{&enumerator};
    VKMakeDMG imager{catalogue};
    Recorder recorder;
    void SetUp() override { imager.setVKDelegate(&recorder); }
};

// For each sector size, the edi file must hold its header, a device record, zero padding up to
// dataOffset, and then the source bytes. The engine's edi reader must open the whole file and
// reject a truncated copy.
TEST_F(ImagerTest, EdiImageLayoutIsAcceptedByTheEngineReader) {
    struct Case {
        int sectorSize;
        long long sectors;
        int64_t dataOffset;
        std::vector<int64_t> done;
        // This is the number of read calls seen by the raw I/O layer, one per piece.
        int reads;
    } cases[] = {
        // 512-byte sectors: 8 + 1,192 + 336 zero bytes; two pieces, the
        // second asking only for what the source has.
        {512, 10000, 1536, {0, 8192, 10000}, 2},
        {4096, 300, 4096, {0, 300}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectorSize);
        recorder.reports.clear();
        const std::string source = Source(c.sectors, c.sectorSize);
        const std::string image = dir / "copy.edi";
        // No faults are set on this FaultyRawIo; it is installed for this scope only to count
        // reads.
        velmora::platform::FaultyRawIo counting;
        velmora::platform::ScopedRawIo use(&counting);
        ASSERT_EQ(imager.VKStart(source, image, 0, -1, 0), 0);
        const VKMakeDMGProgress last = Finish();
        EXPECT_EQ(last.errorCode, 0);
        EXPECT_EQ(last.totalSectors, c.sectors);
        EXPECT_EQ(Done(), c.done);
        EXPECT_EQ(counting.ReadCount(), c.reads);

        const std::vector<uint8_t> bytes = ReadAll(image);
        const std::vector<uint8_t> data = ReadAll(source);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(c.dataOffset) + data.size());
        // The first 8 bytes must match the fixed edi header.
        EXPECT_EQ(std::memcmp(bytes.data(), "edi\0\xa8\x04\0\0", 8), 0);
        CEDIDeviceInfoStruct record;
        // The record is copied out of the byte buffer instead of cast in place, so alignment does
        // not matter.
        std::memcpy(&record, bytes.data() + 8, sizeof record);
        EXPECT_EQ(record.sectorSize, c.sectorSize);
        EXPECT_EQ(record.totalSectors, c.sectors);
        EXPECT_EQ(record.dataOffset, c.dataOffset);
        EXPECT_EQ(record.imageSize, static_cast<int64_t>(bytes.size()));
        EXPECT_STREQ(record.deviceName, "Source Disk");
        EXPECT_EQ(std::string(record.imagePath), image);
        // BridgeWorld's fixed clock makes the creation time exactly comparable.
        EXPECT_EQ(record.creationTime, velmora::bridgetest::BridgeWorld::kNow);
        // Bytes from 1200 up to dataOffset must be zero: 336 bytes for 512-byte sectors and 2896
        // for 4096-byte sectors.
        EXPECT_TRUE(std::all_of(bytes.begin() + 1200, bytes.begin() + c.dataOffset,
                                [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + c.dataOffset));

        std::unique_ptr<IStorageDevice> edi(CreateEdiDevice(image.c_str()));
        ASSERT_NE(edi, nullptr);
        EXPECT_EQ(edi->GetSectorSize(), c.sectorSize);
        EXPECT_EQ(edi->GetTotalSectors(), c.sectors);
        std::vector<uint8_t> last2(2 * static_cast<size_t>(c.sectorSize));
        // Reading the last two sectors tests the reader's offset and bounds at the very end of the
        // data; a nonzero return is expected.
        ASSERT_NE(edi->ReadSector(last2.data(), c.sectors - 2, 2), 0);
        EXPECT_TRUE(std::equal(last2.begin(), last2.end(), data.end() - last2.size()));

        // Cut short, the image no longer matches its record.
        const std::string cut = dir / "cut.edi";
        fs::copy_file(image, cut, fs::copy_options::overwrite_existing);
        // Dropping 512 bytes leaves the file shorter than its record's imageSize, so the reader
        // refuses it.
        fs::resize_file(cut, bytes.size() - 512);
        EXPECT_EQ(std::unique_ptr<IStorageDevice>(CreateEdiDevice(cut.c_str())), nullptr);
    }
}

// Kind 1 produces a raw image, byte for byte the source, with a dataOffset of 0.
TEST_F(ImagerTest, RawImageIsTheSourceAlone) {
    const std::string source = Source(9000, 512);
    const std::string image = dir / "copy.img";
    ASSERT_EQ(imager.VKStart(source, image, 0, -1, 1), 0);
    EXPECT_EQ(Finish().errorCode, 0);
    EXPECT_EQ(ReadAll(image), ReadAll(source));
    EXPECT_EQ(imager.EdiInfo().dataOffset, 0);
}

// An image holds the whole disk: a new one gets the mode the user's umask
// gives, and one made over an image the user made private stays private.
TEST_F(ImagerTest, AnImageTakesTheUmaskOrTheModeOfTheOneItReplaces) {
    const std::string source = Source(64, 512);
    // A new image gets 0666 less the umask: 022 gives 0644, 077 gives 0600 and 002 gives 0664. An
    // existing 0600 image stays 0600 under umask 022.
    const struct {
        mode_t umask;
        mode_t old;  // 0: no image there yet
        mode_t made;
    } rows[] = {{022, 0, 0644}, {077, 0, 0600}, {002, 0, 0664}, {022, 0600, 0600}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "umask " << row.umask << ", old " << row.old);
        const std::string image = dir / "copy.edi";
        fs::remove(image);
        if (row.old != 0) {
            velmora::test::WriteFile(image, std::string("older image"));
            ASSERT_EQ(::chmod(image.c_str(), row.old), 0);
        }
        // The umask is changed only around VKStart, so the image's mode must be settled inside
        // that call and not later on the copy thread.
        const mode_t saved = ::umask(row.umask);
        const int started = imager.VKStart(source, image, 0, -1, 0);
        ::umask(saved);
        ASSERT_EQ(started, 0);
        EXPECT_EQ(Finish().errorCode, 0);
        struct stat st {};
        ASSERT_EQ(::stat(image.c_str(), &st), 0);
        // The mask 07777 keeps the permission and special bits and drops the file-type bits.
        EXPECT_EQ(st.st_mode & 07777, row.made)
            << std::oct << "made " << (st.st_mode & 07777) << ", wanted " << row.made;
    }
}

// Volume index 0 copies just the volume's 3000 sectors; the record takes the volume's name, and
// the file size is the 1536-byte prefix plus 3000 × 512.
TEST_F(ImagerTest, VolumeIsCopiedWithItsOwnRecord) {
    const std::string source = dir / "volume.img";
    velmora::test::WriteFile(source, Pattern(3000 * 512));
    enumerator.SetDisks(
        {{.name = "Disk", .sectors = 20000, .volumes = {{.name = "Data", .sectors = 3000}}}});
    catalogue.InitDeviceInfo();
    const std::string image = dir / "volume.edi";
    ASSERT_EQ(imager.VKStart(source, image, 0, 0, 0), 0);
    EXPECT_EQ(Finish().errorCode, 0);
    std::unique_ptr<IStorageDevice> edi(CreateEdiDevice(image.c_str()));
    ASSERT_NE(edi, nullptr);
    EXPECT_EQ(edi->GetTotalSectors(), 3000);
    EXPECT_STREQ(imager.EdiInfo().deviceName, "Data");
    EXPECT_EQ(fs::file_size(image), 1536u + 3000 * 512);
}

// Each read is delayed by 50 ms so that the pause lands mid-copy. State 1 pauses, 0 resumes and 2
// stops. The first round resumes and completes the image; the second round reuses the same name,
// stops, and must leave that image as it was.
TEST_F(ImagerTest, PauseHoldsBetweenPiecesResumeGoesOnStopLeavesNothing) {
    const std::string source = Source(6 * 8192, 512, false);
    velmora::platform::FaultyRawIo slow;
    slow.SetDelayMs(50);
    velmora::platform::ScopedRawIo use(&slow);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "resume");
        recorder.reports.clear();
        const std::string image = dir / "paused.edi";
        ASSERT_EQ(imager.VKStart(source, image, 0, -1, 0), 0);
        imager.VKSetState(1);
        // Waits up to 1000 × 10 ms = 10 s for the copy thread to reach the hold between pieces.
        for (int i = 0; i < 1000 && !imager.IsHeld(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(imager.IsHeld()) << "the copy did not stop for the pause";
        world.poster->RunPending();
        const size_t held = recorder.reports.size();
        const int reads = slow.ReadCount();
        // At most the starting report may have been posted before the hold.
        EXPECT_LE(held, 1u);
        // After 300 ms with no new reads or reports, the copy is shown to stay held.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        world.poster->RunPending();
        EXPECT_EQ(slow.ReadCount(), reads);
        EXPECT_EQ(recorder.reports.size(), held) << "the copy went on while paused";
        // One copy at a time: its record is the imager's.
        EXPECT_EQ(imager.VKStart(source, dir / "second.edi", 0, -1, 0), VKMAKEDMG_NO_SOURCE);
        EXPECT_FALSE(fs::exists(dir / "second.edi"));
        imager.VKSetState(stop ? 2 : 0);
        const VKMakeDMGProgress last = Finish();
        if (stop) {
            // The stopped copy leaves nothing of its own; the whole image of
            // the first round, of the same name, stays as it was.
            EXPECT_EQ(last.errorCode, VKMAKEDMG_STOPPED);
            EXPECT_EQ(fs::file_size(image), 1536u + 6 * 8192 * 512);
            // No entry whose name contains .paused may be left in the folder.
            for (const auto& entry : fs::directory_iterator(dir.path()))
                EXPECT_EQ(entry.path().filename().string().find(".paused"), std::string::npos)
                    << entry.path();
        } else {
            EXPECT_EQ(last.errorCode, 0);
            // 6 × 8192 sectors in pieces of 8192 give one report per boundary, from 0 through
            // 49152.
            EXPECT_EQ(Done(), (std::vector<int64_t>{0, 8192, 16384, 24576, 32768, 40960, 49152}));
            EXPECT_EQ(fs::file_size(image), 1536u + 6 * 8192 * 512);
        }
        // In both rounds, the last report shows all 49152 sectors done.
        EXPECT_EQ(last.doneSectors, 6 * 8192);
    }
}

// One byte at 9000 × 512 + 100 falls inside sector 9000. Both kind 0 (edi) and kind 1 (raw) must
// end with a read failure, name that sector, and remove the image.
TEST_F(ImagerTest, UnreadableSourceSectorEndsTheCopyAndNamesIt) {
    const std::string source = Source(10000, 512);
    velmora::platform::FaultyRawIo faulty;
    faulty.FailRange(9000LL * 512 + 100, 1);
    velmora::platform::ScopedRawIo use(&faulty);
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        recorder.reports.clear();
        const std::string image = dir / "failed.edi";
        ASSERT_EQ(imager.VKStart(source, image, 0, -1, kind), 0);
        const VKMakeDMGProgress last = Finish();
        EXPECT_EQ(last.errorCode, VKMAKEDMG_READ_FAILED);
        EXPECT_EQ(last.failedSector, 9000);
        EXPECT_EQ(Done(), (std::vector<int64_t>{0, 10000}));
        EXPECT_FALSE(fs::exists(image));
    }
}

// Every case is refused inside VKStart itself, so no file appears, the source and the link's
// target are untouched, and nothing is reported.
TEST_F(ImagerTest, RefusedStartsLeaveNoFile) {
    const std::string source = Source(64, 512);
    const std::vector<uint8_t> original = ReadAll(source);
    const std::string edi = dir / "opened.edi";
    // The edi to open is built by a fixture script, which needs python3 on the path.
    ASSERT_TRUE(velmora::test::RunProgram(
        {"python3", velmora::test::SourceDir() + "/tests/fixtures/images/make_edi.py", edi}));
    ASSERT_EQ(catalogue.VKOpenEdiFileImp(edi.c_str()), 1);  // disk 1, no disk record
    const std::string target = dir / "target";
    velmora::test::WriteFile(target, std::string("keep"));
    fs::create_symlink(target, dir / "link.edi");

    struct Case {
        const char* what;
        std::string from, to;
        int disk;
        int code;
    } cases[] = {
        {"no source path", "", dir / "a.edi", 0, VKMAKEDMG_NO_SOURCE},
        {"no image path", source, "", 0, VKMAKEDMG_NO_SOURCE},
        {"no device", source, dir / "a.edi", 5, VKMAKEDMG_NO_SOURCE},
        {"no disk index", source, dir / "a.edi", -1, VKMAKEDMG_NO_SOURCE},
        {"image without record", source, dir / "a.edi", 1, VKMAKEDMG_NO_INFO},
        {"source missing", dir / "gone.img", dir / "a.edi", 0, VKMAKEDMG_OPEN_FAILED},
        {"folder missing", source, dir / "none/a.edi", 0, VKMAKEDMG_CREATE_FAILED},
        {"a device node", source, "/dev/null", 0, VKMAKEDMG_CREATE_FAILED},
        {"a link", source, dir / "link.edi", 0, VKMAKEDMG_CREATE_FAILED},
        {"the source itself", source, source, 0, VKMAKEDMG_CREATE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Volume index -1 is used throughout, so each case asks for a whole disk.
        EXPECT_EQ(imager.VKStart(c.from, c.to, c.disk, -1, 0), c.code);
    }
    // Any copy thread is waited for, so the checks below see the final state.
    imager.WaitForCopy();
    EXPECT_FALSE(fs::exists(dir / "a.edi"));
    EXPECT_EQ(ReadAll(source), original);
    EXPECT_EQ(ReadAll(target), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    world.poster->RunPending();
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(ImagerTest, FullDestinationGivesWriteFailureAndNoFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The 4 × 8192 × 512 = 16 MiB source is far over the child's 1 MiB file-size limit.
    const std::string source = Source(4 * 8192, 512, false);
    const std::string image = dir / "full.edi";
    // The limit on file size stands for a full disk; the child reports by
    // its exit status.
    EXPECT_EXIT(
        {
            struct rlimit limit = {};
            limit.rlim_cur = limit.rlim_max = 1 << 20;
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int code = 1;
            if (imager.VKStart(source, image, 0, -1, 0) == 0) {
                const VKMakeDMGProgress last = Finish();
                // The exit code is 0 only for a write failure that leaves no image; it is 2 for
                // any other outcome and stays 1 if the start was refused.
                code = last.errorCode == VKMAKEDMG_WRITE_FAILED && !fs::exists(image) ? 0 : 2;
            }
            // The child's own folder: _Exit runs no destructor.
            std::error_code ignored;
            fs::remove_all(dir.path(), ignored);
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
    // In threadsafe style the child re-runs the fixture with its own TempDir, so the parent's
    // image path must never exist.
    EXPECT_FALSE(fs::exists(image));
}

}  // namespace
