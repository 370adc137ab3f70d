// The NTFS quick search end to end: every fixture volume (4 KiB sectors and
// records, 1 KiB records four to a 4 KiB sector, a $LogFile that alone still
// describes two deleted files) goes through the controllers, the tree
// builder and recovery, and comes back as its manifest and Sleuth Kit say.
// Damaged volumes end with the module's codes or skip what is damaged, never
// a crash, a hang or a file made of stale bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IRecoveryFilter.h"
#include "NTFSFactories.h"
#include "NTFSLib/NTFSFileNode.h"
#include "NTFSSearch/NTFSQuickSearch.h"
#include "NtfsFixtures.h"
#include "NtfsRecordBuilder.h"
#include "NtfsScanHarness.h"
#include "SearchedPartitionInfo.h"
#include "StorageDeviceData.h"
#include "support/TestSupport.h"

using namespace ntfstest;
using velmora::test::MemoryStorageDevice;
using velmora::test::TempDir;

namespace {

// One in-process quick scan of a device through the NTFS searcher and the
// real tree builder (live files shown too).
struct QuickScan {
    // Wires one scan together. The tree builder gets a sleep hook that returns at once, the filter
    // asks for a complete scan of every category, and the builder reports into tree. The builder
    // is initialised before the searcher is given it.
    explicit QuickScan(IStorageDevice* device) : device_(device) {
        TreeBuilderHooks hooks;
        hooks.sleep = [](unsigned) {};
        builder = CreateTreeBuilder(false, hooks);
        IRecoveryFilter* filter = CreateFilter();
        filter->SetScanType(SCAN_COMPLETE);
        filter->SetFilterTypes(CATEGORY_ALL);
        builder->Initialize("fixture", &tree, filter);
        searcher.SetDirecotryTreeBuilder(builder);
    }
    // The builder is released once, when the scan object ends.
    ~QuickScan() { builder->Release(); }
    // Keeps the result so that tests can read it after Run.
    VKRESULT Run() { return result = searcher.QuickSearchFiles(device_, &progress); }
    // Keys shown nodes by their path. Two nodes with one path keep only the later one.
    std::map<std::string, IFileNode*> Paths() const {
        std::map<std::string, IFileNode*> out;
        for (IFileNode* n : tree.shown)
            out[NodePath(n)] = n;
        return out;
    }

    IStorageDevice* device_;
    IDirecotryTreeBuilder* builder;
    // Collects every node the builder shows, plus the count of roots.
    CollectingTree tree;
    // Records each progress state. Its stopAfter field lets a test ask the scan to stop early.
    RecordingProgress progress;
    CNTFSQuickSearch searcher;
    VKRESULT result = 0;
};

class NTFSQuickScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORA_REQUIRE_FIXTURE_MADE(!FixtureDir().empty(),
                                     "the NTFS fixtures cannot be unpacked here (gzip, python3)");
    }
    TempDir m_tmp;
};

// ---------------------------------------------------------------- the fixtures

TEST_F(NTFSQuickScanTest, FixturesComeBackAsTheirManifestsAndSleuthKitSay) {
#ifndef VELMORA_SCAN_DRIVER
    // Without the scan driver there is nothing to run, so the test is skipped rather than failed.
    GTEST_SKIP() << "built without the scan driver";
#else
    // The checking script needs these Sleuth Kit tools besides the driver.
    VELMORA_REQUIRE_TOOL(HaveTool("tsk_recover") && HaveTool("fls"),
                         "Sleuth Kit (tsk_recover, fls)");
    // Adds ntfs_init to the four images used elsewhere. Each one is scanned with its own sector
    // size.
    for (const auto& [name, sectorSize] :
         std::vector<std::pair<std::string, int>>{{"ntfs", 512},
                                                  {"ntfs_4k", 4096},
                                                  {"ntfs_4kdev", 4096},
                                                  {"ntfs_log", 512},
                                                  {"ntfs_init", 512}}) {
        SCOPED_TRACE(name);
        const std::string out = m_tmp / (name + "-out");
        std::filesystem::create_directories(out);
        std::string log;
        // Runs one quick NTFS round in a separate process and recovers into out. Its exit result
        // is not checked; only the printed log is.
        velmora::test::RunProgram(
            {VELMORA_SCAN_DRIVER, "--quick", "--fs-type", "3", "--sector-size",
             std::to_string(sectorSize), "--rounds", "1", "--recover", out, Image(name)},
            &log);
        // The log must show a zero result and no failed files. Otherwise the script below would
        // compare an incomplete tree.
        ASSERT_NE(log.find("result 0x0000000000000000"), std::string::npos) << log;
        ASSERT_NE(log.find(" 0 failed"), std::string::npos) << log;
        // The driver recovers into a numbered folder named after the image file.
        const std::string folder = out + "/0001/" + name + ".img";
        std::string report;
        EXPECT_TRUE(velmora::test::RunProgram(
            {"python3", std::string(VELMORA_NTFS_TEST_DIR) + "/check_quick_scan.py", Image(name),
             Manifest(name), folder},
            &report))
            << report;
    }
#endif
}

// Scans two images in-process and checks the tree, the progress states and the one partition
// record the searcher keeps.
TEST_F(NTFSQuickScanTest, TreeRecordAndProgressOfAScan) {
    for (const auto& [name, sectorSize] :
         std::vector<std::pair<std::string, int>>{{"ntfs", 512}, {"ntfs_4kdev", 4096}}) {
        SCOPED_TRACE(name);
        auto device = MemoryStorageDevice::FromFile(Image(name), sectorSize);
        // The memory device is marked as a volume, not a whole disk.
        device->SetType(kDeviceVolume);
        QuickScan scan(device.get());
        EXPECT_EQ(scan.Run(), VK_OK);
        EXPECT_EQ(scan.tree.roots, 1);
        ASSERT_FALSE(scan.progress.states.empty());
        EXPECT_EQ(scan.progress.states.back(), PROGRESS_FINISHED);
        EXPECT_EQ(scan.searcher.DamagedCount(), 0u);

        // Two slots are offered but exactly one record must fill them. The unique_ptr then takes
        // that record.
        CSearchedPartitionInfo* records[2] = {};
        ASSERT_EQ(scan.searcher.GetSearchedPartitionInfo(records, 2), 1);
        std::unique_ptr<CSearchedPartitionInfo> record(records[0]);
        EXPECT_EQ(record->fileSystemType, 3);
        EXPECT_EQ(record->runOriginSector, 0);
        // 4096 / sectorSize gives 8 for 512-byte sectors and 1 for 4096, so both images have
        // 4096-byte clusters.
        EXPECT_EQ(record->sectorsPerCluster, 4096u / sectorSize);
        EXPECT_EQ(record->GetSectorSize(), static_cast<unsigned>(sectorSize));
        EXPECT_EQ(static_cast<long long>(record->GetTotalSectors()), device->GetTotalSectors());

        const auto paths = scan.Paths();
        // Metafiles and the root folder's own record are never nodes.
        for (const char* meta :
             {"/$MFT", "/$MFTMirr", "/$LogFile", "/$Volume", "/$AttrDef", "/$Bitmap", "/$Boot",
              "/$BadClus", "/$Secure", "/$UpCase", "/$Extend", "/."})
            EXPECT_EQ(paths.count(meta), 0u) << meta;
        // The deleted file f07.txt must be shown next to its live sibling f08.txt.
        ASSERT_TRUE(paths.count("/a/b/f07.txt"));
        EXPECT_TRUE(paths.at("/a/b/f07.txt")->IsDeleted());
        EXPECT_TRUE(paths.at("/Gone/Inner/deep report.pdf")->IsDeleted());
        EXPECT_FALSE(paths.at("/a/b/f08.txt")->IsDeleted());
        EXPECT_TRUE(paths.at("/comp/comp.txt")->IsCompressed());
        // comp.txt must report its full 228000-byte size while also being marked compressed.
        EXPECT_EQ(paths.at("/comp/comp.txt")->GetFileSize(), 228000);
        // Thirty names of one file: thirty-one nodes with one record number.
        int links = 0;
        // rfind(prefix, 0) == 0 is a starts-with test on each path.
        for (const auto& [path, node] : paths)
            links += path.rfind("/al/link", 0) == 0 ? 1 : 0;
        EXPECT_EQ(links, 30);
        // A link and its target must carry one record number, because they are names of one
        // record.
        EXPECT_EQ(paths.at("/al/link07_" + std::string(90, 'L') + ".bin")->GetCurrentNodeID(),
                  paths.at("/al/target.bin")->GetCurrentNodeID());
    }
}

// Scans ntfs_log in-process. The $LogFile must yield two record images and at least one undo
// piece, and logged.bin must come back deleted at its 81920-byte size.
TEST_F(NTFSQuickScanTest, LogFileRestoresADeletedFileWhoseRecordLostItsRuns) {
    auto device = MemoryStorageDevice::FromFile(Image("ntfs_log"), 512);
    QuickScan scan(device.get());
    ASSERT_EQ(scan.Run(), VK_OK);
    EXPECT_EQ(scan.searcher.LogFile().Images().size(), 2u);
    EXPECT_GE(scan.searcher.LogFile().UndoPieceCount(), 1u);
    const auto paths = scan.Paths();
    ASSERT_TRUE(paths.count("/logged.bin"));
    IFileNode* logged = paths.at("/logged.bin");
    EXPECT_TRUE(logged->IsDeleted());
    EXPECT_EQ(logged->GetFileSize(), 81920);
    // The record that a new file took keeps the new file; the old one comes
    // back from its image in the log, deleted.
    ASSERT_TRUE(paths.count("/reused_new.txt"));
    EXPECT_FALSE(paths.at("/reused_new.txt")->IsDeleted());
    ASSERT_TRUE(paths.count("/reused_old.bin"));
    EXPECT_TRUE(paths.at("/reused_old.bin")->IsDeleted());
    EXPECT_EQ(paths.at("/reused_old.bin")->GetFileSize(), 30000);
}

// ---------------------------------------------------------------- damage

struct DamageCase {
    const char* what;
    // Edits a copy of the image. If it leaves the device pointer null, a plain memory device is
    // built on the edited bytes.
    std::function<void(ImageBytes&, FailingDevice*&)> damage;
    VKRESULT code;                     // module 0x12 error expected, 0 for a finished walk
    std::vector<std::string> present;  // paths that must still be shown
    std::vector<std::string> absent;   // paths that must not
};

TEST_F(NTFSQuickScanTest, DamagedVolumesEndCleanly) {
    const ImageBytes base(LoadBytes("ntfs"));
    // Find looks the name up in the image. Only f20 is asserted to be found.
    const int64_t f20 = base.Find(u"f20.txt");
    const int64_t report = base.Find(u"report.pdf");
    const int64_t a = base.Find(u"a");
    const int64_t b = base.Find(u"b");
    ASSERT_GT(f20, 0);
    const std::vector<DamageCase> cases = {
        {"unreadable sectors in the $MFT",
         [&](ImageBytes& img, FailingDevice*& dev) {
             // The failing device serves the image but fails reads of the sectors listed in bad.
             dev = new FailingDevice(img.bytes, 512);
             // RecordAt gives a record's byte offset. The two sectors from there cover f20's
             // 1024-byte record.
             const long long sector = static_cast<long long>(img.RecordAt(f20) / 512);
             dev->bad = {sector, sector + 1};
         },
         0,
         {"/a/b/f19.txt", "/a/b/f21.txt", "/comp/comp.txt"},
         {"/a/b/f20.txt"}},
        {"a record whose parent is itself",
         [&](ImageBytes& img, FailingDevice*&) {
             // Writes report.pdf's own record number into its $FILE_NAME parent reference. The low
             // 48 bits hold the record number and bit 48 sets sequence number 1.
             img.Patch(report, [&](uint8_t* r) {
                 const size_t fn = img.AttributeOf(report, 0x30);
                 vk::StoreLE<uint64_t>(r + fn + 0x18,
                                       static_cast<uint64_t>(report) | (uint64_t{1} << 48));
             });
         },
         0,
         {"/Docs/empty.txt", "/short.txt"},
         {"/Docs/report.pdf"}},
        {"two folders that are each other's parent",
         [&](ImageBytes& img, FailingDevice*&) {
             // Makes folder a's parent b while b sits inside a. The loop cuts both off from the
             // root, so f00.txt must be absent.
             img.Patch(a, [&](uint8_t* r) {
                 const size_t fn = img.AttributeOf(a, 0x30);
                 vk::StoreLE<uint64_t>(r + fn + 0x18,
                                       static_cast<uint64_t>(b) | (uint64_t{1} << 48));
             });
         },
         0,
         {"/Docs/report.pdf", "/comp/comp.txt"},
         {"/a/b/f00.txt"}},
        {"$MFT record damaged: its mirror is read",
         [&](ImageBytes& img, FailingDevice*&) { img.bytes[img.RecordAt(0) + 510] ^= 0xFF; },
         0,
         {"/a/b/f20.txt", "/al/target.bin", "/comp/comp.txt"},
         {}},
        {"$MFT past the volume: its mirror is read",
         [&](ImageBytes& img, FailingDevice*&) {
             // Boot-sector offset 0x30 holds the $MFT's cluster number. 2^40 clusters is far past
             // the volume.
             vk::StoreLE<uint64_t>(img.bytes.data() + 0x30, 1ull << 40);
         },
         0,
         {"/a/b/f20.txt"},
         {}},
        {"$MFT and its mirror past the volume",
         [&](ImageBytes& img, FailingDevice*&) {
             vk::StoreLE<uint64_t>(img.bytes.data() + 0x30, 1ull << 40);
             // 0x38 holds the mirror's cluster number. With both past the end, the scan must stop
             // with kErrNTFSNoMFT.
             vk::StoreLE<uint64_t>(img.bytes.data() + 0x38, 1ull << 40);
         },
         MakeResult(kModuleNTFSQuickSearch, 0, kErrNTFSNoMFT),
         {},
         {}},
        {"3 sectors per cluster",
         [&](ImageBytes& img, FailingDevice*&) { img.bytes[13] = 3; },
         MakeResult(kModuleNTFSQuickSearch, 0, kErrNTFSNotNTFSVolume),
         {},
         {}},
        {"4 GiB file records",
         [&](ImageBytes& img, FailingDevice*&) { img.bytes[0x40] = 0xE0; },
         MakeResult(kModuleNTFSQuickSearch, 0, kErrNTFSNotNTFSVolume),
         {},
         {}},
        {"a file's runs leave the volume",
         [&](ImageBytes& img, FailingDevice*&) {
             // Overwrites f20's mapping pairs at the offset stored at +0x20 of its $DATA
             // attribute. Header 0x41 means one length byte and four offset bytes; the trailing
             // zero ends the list.
             img.Patch(f20, [&](uint8_t* r) {
                 const size_t data = img.AttributeOf(f20, 0x80);
                 const size_t runs = data + vk::LoadLE<uint16_t>(r + data + 0x20);
                 // one cluster at LCN 0x7FFFFFFF
                 const uint8_t pairs[] = {0x41, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
                 std::memcpy(r + runs, pairs, sizeof(pairs));
             });
         },
         0,
         {"/a/b/f20.txt", "/a/b/f21.txt"},
         {}},
    };
    // Each case starts from a fresh copy of the intact image, so no damage carries over.
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBytes img = base;
        FailingDevice* failing = nullptr;
        c.damage(img, failing);
        // The device owns whichever device the case produced.
        std::unique_ptr<IStorageDevice> device(failing ? static_cast<IStorageDevice*>(failing)
                                                       : new MemoryStorageDevice(img.bytes, 512));
        QuickScan scan(device.get());
        const VKRESULT result = scan.Run();
        if (c.code == 0) {
            EXPECT_EQ(result, VK_OK);
            ASSERT_FALSE(scan.progress.states.empty());
            EXPECT_EQ(scan.progress.states.back(), PROGRESS_FINISHED);
        } else {
            // ResultIs checks both the module and the error part of the result, and the hex result
            // is printed on failure.
            EXPECT_TRUE(ResultIs(result, kModuleNTFSQuickSearch, ResultErrorOf(c.code)))
                << std::hex << result;
        }
        const auto paths = scan.Paths();
        for (const std::string& p : c.present)
            EXPECT_TRUE(paths.count(p)) << p;
        for (const std::string& p : c.absent)
            EXPECT_FALSE(paths.count(p)) << p;
        // Runs that leave the volume are dropped: nothing from elsewhere is
        // read into the file.
        if (std::string(c.what) == "a file's runs leave the volume") {
            for (IFileNode* n : scan.tree.shown) {
                auto* node = dynamic_cast<CNTFSFileNode*>(n);
                if (node != nullptr && std::string(node->GetFileName()) == "f20.txt") {
                    EXPECT_FALSE(node->GetNTFSFileProperties()->HasDataRuns());
                }
            }
        }
    }
    // A stop during the walk still ends with the finished state.
    MemoryStorageDevice device(base.bytes, 512);
    QuickScan stopped(&device);
    // The progress object asks the scan to stop early. The scan must still return VK_OK and end in
    // the finished state.
    stopped.progress.stopAfter = 1;
    EXPECT_EQ(stopped.Run(), VK_OK);
    EXPECT_EQ(stopped.progress.states.back(), PROGRESS_FINISHED);
    // A searcher with no builder still rejects a null device or a null progress, and with a null
    // buffer of zero slots it reports zero records.
    CNTFSQuickSearch bare;
    RecordingProgress progress;
    EXPECT_TRUE(ResultIs(bare.QuickSearchFiles(nullptr, &progress), kModuleNTFSQuickSearch,
                         kErrNTFSNoDeviceOrProgress));
    EXPECT_TRUE(ResultIs(bare.QuickSearchFiles(&device, nullptr), kModuleNTFSQuickSearch,
                         kErrNTFSNoDeviceOrProgress));
    EXPECT_EQ(bare.GetSearchedPartitionInfo(nullptr, 0), 0);
}

// An unreadable piece of the $MFT must never be parsed from what the buffer
// held before: every node keeps the name its record number has on the
// intact volume.
TEST_F(NTFSQuickScanTest, UnreadablePiecesNeverLendStaleRecords) {
    const ImageBytes base(LoadBytes("ntfs"));
    // Maps each record number to the names it has on the intact volume, from one scan of the
    // undamaged image.
    std::map<long long, std::set<std::string>> truth;
    {
        MemoryStorageDevice device(base.bytes, 512);
        QuickScan scan(&device);
        ASSERT_EQ(scan.Run(), VK_OK);
        for (IFileNode* n : scan.tree.shown)
            if (dynamic_cast<CNTFSFileNode*>(n) != nullptr)
                truth[n->GetCurrentNodeID()].insert(n->GetFileName());
    }
    FailingDevice* failing = new FailingDevice(base.bytes, 512);
    std::unique_ptr<IStorageDevice> owner(failing);
    // Every other 4 KiB of the $MFT past its first records.
    for (long long s = static_cast<long long>(base.RecordAt(40) / 512);
         s < static_cast<long long>(base.RecordAt(130) / 512); s += 16)
        for (int k = 0; k < 8; ++k)
            failing->bad.insert(s + k);
    QuickScan scan(failing);
    ASSERT_EQ(scan.Run(), VK_OK);
    // The scan must notice the damage, not silently skip it.
    EXPECT_GT(scan.searcher.DamagedCount(), 0u);
    size_t shown = 0;
    for (IFileNode* n : scan.tree.shown) {
        // The builder's own folders (lost files) are no records.
        if (dynamic_cast<CNTFSFileNode*>(n) == nullptr)
            continue;
        ++shown;
        // Every shown record must exist on the intact volume and carry one of its true names. A
        // name read from a stale buffer would fail here.
        ASSERT_TRUE(truth.count(n->GetCurrentNodeID())) << n->GetFileName();
        EXPECT_TRUE(truth.at(n->GetCurrentNodeID()).count(n->GetFileName()))
            << n->GetFileName() << " shown as record " << n->GetCurrentNodeID();
    }
    // More than ten records must still come through from the readable pieces.
    EXPECT_GT(shown, 10u);
}

TEST_F(NTFSQuickScanTest, DamagedLogFileIsReadAsFarAsItIsSound) {
    const ImageBytes base(LoadBytes("ntfs_log"));
    // The $LogFile's first cluster, from record 2's runs.
    std::vector<uint8_t> rec2(base.bytes.begin() + static_cast<long>(base.RecordAt(2)),
                              base.bytes.begin() + static_cast<long>(base.RecordAt(2) + 1024));
    CNTFSFileRecord record(rec2.data(), rec2.size());
    CNTFSDataRunList runs;
    int64_t size = 0;
    ASSERT_TRUE(
        CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(record, runs, false, &size));
    // The log's first byte is its first cluster number times the 4096-byte cluster size.
    const size_t log = static_cast<size_t>(runs.GetLCN(0) * 4096);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool restored;
    };
    // Points to page n of the log, 4096 bytes per page.
    auto page = [&](std::vector<uint8_t>& b, int n) {
        return b.data() + log + static_cast<size_t>(n) * 4096;
    };
    const Case cases[] = {
        {"restart pages gone",
         [&](std::vector<uint8_t>& b) { std::memset(page(b, 0), 0, 2 * 4096); }, true},
        {"first record's length past the page",
         [&](std::vector<uint8_t>& b) { vk::StoreLE<uint32_t>(page(b, 4) + 64 + 24, 0x100000); },
         false},
        {"record page torn", [&](std::vector<uint8_t>& b) { page(b, 4)[1022] ^= 1; }, false},
        {"every page a record page of garbage",
         [&](std::vector<uint8_t>& b) {
             // Pages 6 to 63 get a deterministic byte pattern with the "RCRD" signature. They look
             // like record pages but hold garbage, and the earlier good pages must still restore
             // the file.
             for (int n = 6; n < 64; ++n) {
                 uint8_t* p = page(b, n);
                 for (int i = 0; i < 4096; ++i)
                     p[i] = static_cast<uint8_t>(i * 131 + n);
                 std::memcpy(p, "RCRD", 4);
             }
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = base.bytes;
        c.damage(bytes);
        MemoryStorageDevice device(bytes, 512);
        QuickScan scan(&device);
        ASSERT_EQ(scan.Run(), VK_OK);
        const auto paths = scan.Paths();
        ASSERT_TRUE(paths.count("/logged.bin"));
        // The size is 81920 exactly when the case expects the log to restore the file.
        EXPECT_EQ(paths.at("/logged.bin")->GetFileSize() == 81920, c.restored);
        // filler.bin must be shown in every case, however the log is damaged.
        EXPECT_TRUE(paths.count("/filler.bin"));
    }
}

}  // namespace
