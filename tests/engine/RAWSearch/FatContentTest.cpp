// The FAT walk puts back the cleared high word of a deleted FAT32 entry's
// first cluster by asking the signature search whether a candidate cluster
// starts a file. With the real analysers behind that question, every
// deleted file of the fixture lands on its true cluster and reads back whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "DataRun.h"
#include "EngineServices.h"
#include "FATQuickSearch.h"
#include "RawSearchController.h"
#include "RawTestSupport.h"
#include "RecoveryInterfaces.h"
#include "SearcherRow.h"
#include "StorageDeviceData.h"
#include "StorageDevices.h"
#include "support/PlannedSearcherRows.h"
#include "support/TestSupport.h"

namespace {

using velmora::test::RunProgram;
using velmora::test::ScopedSearcherRows;
using velmora::test::TempDir;

// A file-start test answering through a function.
class FileStart final : public IFileStartService {
public:
    // Stores the function that answers; a lambda that captures nothing converts to this pointer,
    // so both services below are built this way. TestFileStart passes the sector and its length on
    // unchanged and returns the function's answer as it is.
    explicit FileStart(int (*test)(const unsigned char*, unsigned)) : test_(test) {}
    int TestFileStart(const unsigned char* sector, unsigned length) override {
        return test_(sector, length);
    }

private:
    int (*test_)(const unsigned char*, unsigned);
};

// The only rows: one providing the file-start test (null: none at all).
std::vector<SearcherRow> ProvidingFileStart(IFileStartService* service) {
    // A single row, so the FAT walk sees only this service. With a null service, the row's
    // fileStart is null too.
    SearcherRow provider;
    provider.name = "file-start test";
    provider.fileStart = service;
    return {provider};
}

// The first service asks the real analysers through RawSearchTestFileStart. The second answers 0
// for every sector, so a walk using it can never learn where a file starts.
FileStart g_signatureSearch(&RawSearchTestFileStart);
FileStart g_knowsNothing([](const unsigned char*, unsigned) { return 0; });

// One cleared file from the manifest: its true first cluster and the hex SHA-256 of its content.
struct Expected {
    unsigned long long cluster;
    std::string sha256;
};

class FatContent : public ::testing::Test {
protected:
    // Runs once for the whole suite. TZ is set to UTC before make.sh builds the fixtures in a
    // temporary directory shared by every test. s_ok records whether the script succeeded, and
    // SetUp skips each test when it did not.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        tzset();
        s_dir = new TempDir();
        std::string out;
        s_ok = RunProgram(
            {"sh", velmora::test::SourceDir() + "/tests/fixtures/fat/make.sh", s_dir->path()},
            &out);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        VELMORA_REQUIRE_FIXTURE_MADE(
            s_ok, "the FAT fixtures cannot be made here (mkfs.fat, mtools, python3)");
    }

    // Deleted files whose first cluster lies above the first 64 Ki clusters:
    // the ones whose high word was cleared.
    static std::map<std::string, Expected> ClearedFiles(const std::string& manifest) {
        // Prints one line per deleted file as path, first cluster and sha256, separated by tabs,
        // with the leading slash of the path removed. The bound 0x10000 keeps only clusters with a
        // non-zero high word: for example 0x12345 has high word 1, and clearing that word would
        // leave 0x2345.
        static const char* kList =
            "import json,sys\n"
            "for v in json.load(open(sys.argv[1]))['volumes']:\n"
            "  for f in v['files']:\n"
            "    if f['state']=='deleted' and f['type']=='file' and "
            "f.get('first_cluster',0)>=0x10000:\n"
            "      print('%s\\t%d\\t%s' % (f['path'].lstrip('/'), f['first_cluster'], "
            "f['sha256']))\n";
        std::string out;
        std::map<std::string, Expected> files;
        // If python3 fails, the map comes back empty, and the test's check for at least three
        // files then fails.
        if (!RunProgram({"python3", "-c", kList, manifest}, &out))
            return files;
        std::istringstream lines(out);
        std::string path, cluster, sha;
        // Reads the path up to the first tab, the cluster up to the second, and the digest to the
        // end of the line. std::stoull throws if the cluster field is not a number.
        while (std::getline(lines, path, '\t') && std::getline(lines, cluster, '\t') &&
               std::getline(lines, sha))
            files[path] = {std::stoull(cluster), sha};
        return files;
    }

    // sha256 stays empty when recovery or hashing fails, so the test then fails its content check
    // rather than getting a false match.
    struct Found {
        unsigned long long cluster;
        std::string sha256;
    };
    // Quick-scans the image and recovers every deleted file it shows.
    std::map<std::string, Found> Scan(const std::string& image) {
        std::map<std::string, Found> found;
        std::unique_ptr<IStorageDevice> device(CreateVolumeDevice(image.c_str()));
        if (!device || device->Open(nullptr) == 0)
            return found;
        // Describes the image to the quick searcher as a FAT32 volume of 512-byte sectors that
        // spans the whole device and belongs to no partition (-1). It is attached as private data
        // before the search runs.
        auto* record = new CCollectedVolumeDeviceInfoStruct{};
        record->fileSystemType = FS_FAT32;
        record->sectorSize = 512;
        record->totalSectors = device->GetTotalSectors();
        record->partitionNumber = -1;
        device->SetPrivateData(CreateVolumeDeviceData(record));
        rawtest::RecordingBuilder builder;
        rawtest::SwitchProgress progress;
        std::unique_ptr<IQuickFileSystemSearchController> searcher(CreateFATQuickSearcher());
        searcher->SetDirecotryTreeBuilder(&builder);
        if (ResultFailed(searcher->QuickSearchFiles(device.get(), &progress)))
            return found;
        IDataRecovery* recovery = CreateDataRecoveryObj();
        recovery->Initialize(searcher.get(), device.get());
        TempDir out;
        int n = 0;
        // Only deleted files with a non-zero size and a first data run are recovered; the other
        // nodes are skipped.
        for (IFileNode* node : builder.Files()) {
            if (!node->IsDeleted() || node->GetFileSize() == 0)
                continue;
            auto* fileNode = dynamic_cast<CFileNode*>(node);
            const DataRun* run = fileNode && fileNode->GetDataRunList()
                                     ? fileNode->GetDataRunList()->GetFirst()
                                     : nullptr;
            if (run == nullptr)
                continue;
            const std::string folder = builder.FolderPath(node);
            const std::string path = (folder.empty() ? "" : folder + "/") + node->GetFileName();
            // Each copy gets its own file name, taken from the running count n.
            const std::string copy = out / std::to_string(n++);
            std::string sha;
            IFileReader* reader = recovery->SetRecoverNode(node);
            // The digest is kept only if recovery succeeded and sha256sum ran. Its first 64
            // characters are the hex digest, which drops the file name that sha256sum prints after
            // it.
            if (reader != nullptr && !ResultFailed(recovery->RecoverTo(copy.c_str(), nullptr, 0)) &&
                RunProgram({"sha256sum", copy}, &sha))
                sha = sha.substr(0, 64);
            if (reader != nullptr)
                reader->Release();
            // FAT numbers its data clusters from 2, so the run's start plus 2 is the cluster
            // number that the test compares with the manifest.
            found[path] = {static_cast<unsigned long long>(run->start) + 2, sha};
        }
        // Released while the searcher and device it was initialised with are still alive; both
        // unique_ptrs are destroyed only when the function returns.
        recovery->Release();
        return found;
    }

    static inline TempDir* s_dir = nullptr;
    static inline bool s_ok = false;
};

TEST_F(FatContent, ClearedHighWordsComeBackThroughTheFileStartTest) {
    const std::string image = s_dir->path() + "/fat/fat32_hiclear.img";
    const auto expected = ClearedFiles(s_dir->path() + "/fat/fat32_hiclear.json");
    // The fixture must hold at least three files whose high word was cleared, or the check below
    // proves little.
    ASSERT_GE(expected.size(), 3u);

    const ScopedSearcherRows rows(ProvidingFileStart(&g_signatureSearch));
    const auto found = Scan(image);
    for (const auto& [path, want] : expected) {
        ASSERT_TRUE(found.count(path)) << path;
        EXPECT_EQ(found.at(path).cluster, want.cluster) << path;
        EXPECT_EQ(found.at(path).sha256, want.sha256) << path;
    }
}

// A volume where only the content can tell: deleted pictures and other
// carvable files above cluster 0x10000, one of them listed in the root
// folder's second cluster, which the walk reads with no cluster expected.
TEST_F(FatContent, OnlyTheContentPlacesSomeFiles) {
    VELMORA_REQUIRE_TOOL(RunProgram({"sh", "-c", "command -v mkfs.fat && command -v mcopy"}),
                         "mkfs.fat or mtools");
    TempDir dir;
    const std::string img = dir / "vol.img";
    const std::string samples = velmora::test::SourceDir() + "/tests/carve/samples/";
    // One 512-byte sector per cluster on 49152 KiB, which is 98304 sectors. The 33 MiB filler
    // copied first takes 67584 clusters, which pushes the files copied after it past cluster
    // 0x10000 (65536).
    ASSERT_TRUE(RunProgram(
        {"mkfs.fat", "-C", "-F", "32", "-s", "1", "-i", "1234ABCD", "-n", "CARVE", img, "49152"}));
    velmora::test::WriteFile(dir / "filler.bin", std::vector<uint8_t>(33u << 20, 'F'));
    auto mcopy = [&](const std::string& from, const std::string& to) {
        return RunProgram({"mcopy", "-i", img, from, "::/" + to});
    };
    ASSERT_TRUE(mcopy(dir / "filler.bin", "FILLER.BIN"));
    const char* kept[] = {"jfif_baseline.jpg", "image.bmp",    "tone.au",   "icon.ico",
                          "gray.jpg",          "archive.cab",  "help.chm",  "drawing.emf",
                          "pointer.cur",       "v5.bmp",       "word2.doc", "winhelp.hlp",
                          "paint.cpt",         "dqt_first.jpg"};
    for (const char* name : kept)
        ASSERT_TRUE(mcopy(samples + name, std::string("keep_") + name));
    const char* gone[] = {"exif_camera.jpg", "jfif_progressive.jpg", "image.icns", "eoi_split.jpg"};
    for (const char* name : gone)
        ASSERT_TRUE(mcopy(samples + name, std::string("gone_") + name));
    // Deleting the files after every copy has been made leaves their clusters where they were
    // written.
    for (const char* name : gone)
        ASSERT_TRUE(RunProgram({"mdel", "-i", img, std::string("::/gone_") + name}));
    const std::string cleared = dir / "cleared.img";
    std::string listing;
    ASSERT_TRUE(
        RunProgram({"python3", velmora::test::SourceDir() + "/tests/fixtures/fat/clear_hiword.py",
                    img, cleared},
                   &listing));
    // The listing printed by clear_hiword.py must name this file, or the test would not cover it.
    ASSERT_NE(listing.find("gone_eoi_split.jpg"), std::string::npos) << listing;

    // truth comes from the image with its high words intact. guessed comes from the cleared image
    // scanned with the analysers, and blind from the cleared image scanned with a test that knows
    // nothing.
    std::map<std::string, Found> truth, guessed, blind;
    {
        const ScopedSearcherRows rows(ProvidingFileStart(&g_signatureSearch));
        truth = Scan(img);
        guessed = Scan(cleared);
    }
    {
        const ScopedSearcherRows rows(ProvidingFileStart(&g_knowsNothing));
        blind = Scan(cleared);
    }
    for (const char* name : gone) {
        const std::string path = std::string("gone_") + name;
        ASSERT_TRUE(truth.count(path) && guessed.count(path)) << path;
        // Every deleted file must lie above the first 64 Ki clusters, so that its cleared high
        // word actually changes its cluster.
        EXPECT_GE(truth.at(path).cluster, 0x10000u);
        EXPECT_EQ(guessed.at(path).cluster, truth.at(path).cluster) << path;
        EXPECT_EQ(guessed.at(path).sha256, truth.at(path).sha256) << path;
    }
    // A test that knows no file leaves some of them elsewhere: the answers
    // above are the analysers' work.
    int misplaced = 0;
    for (const char* name : gone) {
        const std::string path = std::string("gone_") + name;
        // A file that the blind scan does not report at all is not counted as misplaced.
        if (blind.count(path) && blind.at(path).cluster != truth.at(path).cluster)
            ++misplaced;
    }
    EXPECT_GE(misplaced, 1);
}

}  // namespace
