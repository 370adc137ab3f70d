// The exFAT volumes inside the partitioned disks of tests/fixtures/disks
// (made by the "fixtures" test): the volume analysis names them exFAT (7)
// through the factory table, the exFAT recogniser leaves the other volumes
// alone, and a quick scan of the partition window gives back the files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExFatQuickSearch.h"
#include "ExFatTestSupport.h"
#include "FatQuickScanHarness.h"
#include "IStorageDevice.h"
#include "StorageDevices.h"
#include "VolumeAnalyzeController.h"
#include "support/EngineRows.h"
#include "support/TestSupport.h"

using velmora::fattest::RunTool;

namespace {

// One entry of a disk manifest: its first sector on the disk, its length in sectors and its
// filesystem name, which must be a single whitespace-free word for the stream parse below.
struct Volume {
    long long start = 0;
    long long sectors = 0;
    std::string filesystem;
};

// The volumes of a disk's manifest.
std::vector<Volume> ManifestVolumes(const std::string& manifest) {
    std::string out;
    // The Python snippet prints one line per manifest volume as "start sectors filesystem", so the
    // C++ side only needs stream extraction instead of a JSON parser.
    RunTool({"python3", "-c",
             "import json, sys\n"
             "for v in json.load(open(sys.argv[1]))['volumes']:\n"
             "    print(v['start_sector'], v['sectors'], v['filesystem'])\n",
             manifest},
            &out);
    std::vector<Volume> volumes;
    std::istringstream lines(out);
    Volume v;
    // Each pass reads three fields, so a line "2048 65536 exFAT" gives start 2048 and sectors
    // 65536; the loop ends at the end of the output or at the first field that fails to parse.
    while (lines >> v.start >> v.sectors >> v.filesystem)
        volumes.push_back(v);
    return volumes;
}

// Deleter for the disk device opened in the test, so it is closed before it is deleted whenever
// the unique_ptr goes out of scope, including after a failed ASSERT.
class DeviceCloser {
public:
    void operator()(IStorageDevice* d) const {
        d->Close();
        delete d;
    }
};

TEST(ExFatDisks, VolumeAnalysisFindsExFatInPartitionedDisks) {
    const std::string fixtures = velmora::test::BinaryDir() + "/fixtures";
    VELMORA_REQUIRE_FIXTURE_FILE(fixtures + "/disks/disk_gpt.json");
    // Sets the process time zone to UTC so that C library time conversions during the run do not
    // depend on the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    velmora::test::ScopedEngineRows engine;
    velmora::test::TempDir tmp;
    int exfatVolumes = 0;
    for (const char* disk : {"disk_mbr", "disk_gpt"}) {
        SCOPED_TRACE(disk);
        const std::string image = fixtures + "/disks/" + disk + ".img";
        std::unique_ptr<IStorageDevice, DeviceCloser> device(CreateDiskDevice(image.c_str()));
        ASSERT_TRUE(device && device->Open(nullptr));
        const std::vector<Volume> volumes = ManifestVolumes(fixtures + "/disks/" + disk + ".json");
        ASSERT_FALSE(volumes.empty());
        for (const Volume& v : volumes) {
            SCOPED_TRACE(v.filesystem + " at " + std::to_string(v.start));
            // The window sees only this partition, so its sector 0 is disk sector v.start; it is
            // declared inside the loop and so is destroyed before the disk device it reads
            // through.
            std::unique_ptr<IStorageDevice> window(
                CreatePartitionDevice(device.get(), v.start, v.sectors));
            ASSERT_TRUE(window);
            std::unique_ptr<IVolumeAnalyzeController> analysis(
                CreateVolumeAnalyzeController(window.get(), 0));
            IVolumeAnalyze* found = analysis->GetVolumeAnzlyzer();
            std::unique_ptr<IVolumeAnalyze> exfat(CreateExfatVolumeAnalyze(window.get(), 0));
            // Volumes that are not exFAT must be rejected by the exFAT recogniser, and if the
            // generic analysis finds any analyser, that analyser must not report type 7.
            if (v.filesystem != "exFAT") {
                EXPECT_EQ(exfat, nullptr);
                if (found) {
                    EXPECT_NE(found->GetFileSystemType(), 7);
                }
                continue;
            }
            ++exfatVolumes;
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->GetFileSystemType(), 7);
            EXPECT_EQ(found->GetTotalSector(), v.sectors);

            // The files of the volume, read through the window.
            std::vector<uint8_t> bytes(static_cast<size_t>(v.sectors) * 512);
            ASSERT_TRUE(window->ReadSector(bytes.data(), 0, v.sectors));
            velmora::exfattest::FlakyDevice volume(std::move(bytes), 512);
            volume.AttachVolumeRecord();
            std::string log, report;
            velmora::fattest::CollectingTree tree;
            IDirecotryTreeBuilder* builder = velmora::fattest::MakeTreeBuilder(&tree, "disk");
            std::unique_ptr<IQuickFileSystemSearchController> searcher(CreateEXFatQuickSearcher());
            searcher->SetDirecotryTreeBuilder(builder);
            velmora::fattest::RecordingProgress progress;
            EXPECT_EQ(searcher->QuickSearchFiles(&volume, &progress), VK_OK);
            // Keys each shown node by its path, which is the form RecoverToFolder takes.
            std::map<std::string, IFileNode*> nodes;
            for (IFileNode* n : tree.shown)
                nodes[velmora::fattest::NodePath(n)] = n;
            // The folder name joins the disk name and the start sector, e.g. disk_gpt2048, so each
            // volume gets its own output folder.
            const std::string out = tmp / (std::string(disk) + std::to_string(v.start));
            const auto stats =
                velmora::fattest::RecoverToFolder(nodes, &volume, searcher.get(), out, false);
            EXPECT_EQ(stats.failed, 0);
            // The check script compares the recovered folder against the exFAT manifest and must
            // exit 0; otherwise its report is printed.
            EXPECT_EQ(RunTool({"python3",
                               velmora::test::SourceDir() + "/tests/engine/FAT/check_recovered.py",
                               fixtures + "/exfat/exfat.json", out},
                              &report),
                      0)
                << report;
            // The searcher was handed the builder, so the searcher is destroyed before the builder
            // is released.
            searcher.reset();
            builder->Release();
        }
    }
    // Counts the exFAT volumes across both disks' manifests together, not per disk.
    EXPECT_EQ(exfatVolumes, 2);
}

}  // namespace
