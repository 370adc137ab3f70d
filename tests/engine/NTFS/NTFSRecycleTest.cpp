// Recycle bins end to end: the nodes of an NTFS volume (from its records)
// and of a FAT volume (from the FAT quick search) go through the real tree
// builder, which reads each "$I" index file through the NTFS reader of the
// factory table and gives its "$R" file (or folder) the original name.
#include <gtest/gtest.h>

#include <memory>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "FATFileNode.h"
#include "FATQuickSearch.h"
#include "IRecoveryFilter.h"
#include "NTFSLib/NTFSVolume.h"
#include "NtfsFixtures.h"
#include "SearchedPartitionInfo.h"
#include "StorageDevices.h"
#include "support/EngineRows.h"
#include "support/TestSupport.h"

using namespace ntfstest;
using velmora::test::MemoryStorageDevice;
using velmora::test::TempDir;

namespace {

class CollectingTree final : public IDrirectoryTree {
public:
    void ShowNodes(IFileNode** nodes, unsigned count, int) override {
        shown.insert(shown.end(), nodes, nodes + count);
    }
    void ShowFilesystemNode(IFilesystemNode*) override {}
    std::vector<IFileNode*> shown;
};

// Builds the path by walking up the parents and prepending each name, stopping at a node with no
// parent, so the root adds nothing. For example, "b" under "a" under the root gives "/a/b". A null
// file name adds an empty segment.
std::string NodePath(IFileNode* node) {
    std::string path;
    for (IFileNode* n = node; n && n->GetParent(); n = n->GetParent())
        path = "/" + std::string(n->GetFileName() ? n->GetFileName() : "") + path;
    return path;
}

// The paths the recycled entries of a manifest must end up at: the bin's
// folder and the original name (a recycled folder renames what is inside).
std::map<std::string, std::string> ExpectedNames(const std::string& manifest) {
    std::ifstream in(manifest);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> out;
    // The regex only matches a "path" whose "recycled_name" follows it right after the comma, with
    // only whitespace between. The map goes from the name on disk to the folder of that name plus
    // the recycled name. For example, "/Bin/$R1.txt" with "a.txt" gives "/Bin/a.txt".
    const std::regex entry(R"re("path": "([^"]*)",\s*"recycled_name": "([^"]*)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        std::string path = (*it)[1];
        // If the path has no '/', rfind gives npos, and npos + 1 wraps to 0, so the expected path
        // is the bare recycled name.
        out[path] = path.substr(0, path.rfind('/') + 1) + std::string((*it)[2]);
    }
    return out;
}

struct Builder {
    Builder() {
        TreeBuilderHooks hooks;
        // A no-op sleep hook, so the builder never waits between steps.
        hooks.sleep = [](unsigned) {};
        builder = CreateTreeBuilder(false, hooks);
        filter = CreateFilter();
        filter->SetScanType(SCAN_COMPLETE);
        filter->SetFilterTypes(CATEGORY_ALL);
        // The filter is set to a complete scan of every category before Initialize hands it to the
        // builder together with the collecting tree.
        builder->Initialize("fixture", &tree, filter);
    }
    ~Builder() { builder->Release(); }
    // The paths are kept as a set, so two nodes shown at the same path count once.
    std::set<std::string> Paths() const {
        std::set<std::string> out;
        for (IFileNode* n : tree.shown)
            out.insert(NodePath(n));
        return out;
    }
    IDirecotryTreeBuilder* builder;
    IRecoveryFilter* filter;
    CollectingTree tree;
};

void ExpectRecycledNames(const std::set<std::string>& paths, const std::string& manifest) {
    const auto expected = ExpectedNames(manifest);
    // At least four entries must be parsed, so a manifest the regex fails to read cannot pass by
    // checking nothing.
    ASSERT_GE(expected.size(), 4u);
    for (const auto& [onDisk, original] : expected) {
        // Each recycled entry must appear under its original name and not under its on-disk name.
        EXPECT_TRUE(paths.count(original)) << onDisk << " should be shown as " << original;
        EXPECT_FALSE(paths.count(onDisk)) << onDisk << " kept its recycled name";
    }
    // Index files are the bin's bookkeeping: never shown.
    for (const std::string& p : paths)
        EXPECT_EQ(p.find("/$I"), std::string::npos) << p;
}

class RecycleBinTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<velmora::test::ScopedEngineRows>();
        // Turns off per-node tracing on the FAT file nodes for the whole test.
        CFATFileNode::SetTraceEnabled(false);
    }
    void TearDown() override { engine_.reset(); }

private:
    std::unique_ptr<velmora::test::ScopedEngineRows> engine_;
};

TEST_F(RecycleBinTest, NtfsRecycledFilesGetTheirOriginalNames) {
    VELMORA_REQUIRE_FIXTURE_MADE(!FixtureDir().empty(),
                                 "the NTFS fixtures cannot be unpacked here");
    // Each image is checked with its own sector size: 512 bytes for one and 4096 for the other.
    for (const auto& [name, sectorSize] :
         {std::pair<const char*, int>{"ntfs_log", 512}, {"ntfs_4k", 4096}}) {
        SCOPED_TRACE(name);
        auto device = MemoryStorageDevice::FromFile(Image(name), sectorSize);
        WalkedVolume walk;
        ASSERT_TRUE(WalkMft(*device, walk));
        Builder b;
        b.builder->AddSearcherInfo(SEARCHER_NTFS, 5);
        for (WalkedRecord& w : walk.records) {
            // Records without properties are skipped, and so are records numbered below 16,
            // including record 5, which AddSearcherInfo already registers for this searcher.
            if (!w.props || w.number < 16 || w.number == 5)
                continue;
            auto* node = new CNTFSFileNode();
            // The node takes the properties out of the walked record, so that record no longer
            // holds them.
            node->SetFileProperties(w.props.release());
            node->SetCurrentNodeID(w.number);
            node->SetParentNodeID(w.parent);
            // A node the builder refuses stays this loop's to release. An accepted node now
            // belongs to the builder.
            if (!b.builder->AddNode(node, SEARCHER_NTFS))
                node->Release();
        }
        // The partition record gives the builder the sector size and the cluster size it needs to
        // read "$I" files from the device.
        CSearchedPartitionInfo record(static_cast<unsigned>(sectorSize));
        record.fileSystemType = 3;
        record.sectorsPerCluster = walk.geometry.sectorsPerCluster;
        b.builder->SetPartitonDevice(&record, device.get());
        // The build runs only after the device is set, because it reads each index file through
        // that device.
        b.builder->FlashBuild(SEARCHER_NTFS);
        ExpectRecycledNames(b.Paths(), Manifest(name));
    }
}

TEST_F(RecycleBinTest, FatRecycledFilesGetTheirOriginalNames) {
    VELMORA_REQUIRE_TOOL(HaveTool("mkfs.fat") && HaveTool("mcopy") && HaveTool("python3"),
                         "mkfs.fat, mtools or python3 (they make the FAT fixture)");
    TempDir dir;
    ASSERT_TRUE(velmora::test::RunProgram(
        {"sh", velmora::test::SourceDir() + "/tests/fixtures/recycle/make.sh", dir.path()}));
    const std::string image = dir.path() + "/recycle/fat_recycle.img";
    std::unique_ptr<IStorageDevice> device(CreateVolumeDevice(image.c_str()));
    ASSERT_TRUE(device && device->Open(nullptr));
    auto* volume = new CCollectedVolumeDeviceInfoStruct{};
    volume->fileSystemType = FS_FAT16;
    volume->sectorSize = 512;
    // The sector count is the image size divided by 512, and any partial tail sector is dropped.
    volume->totalSectors = static_cast<long long>(std::filesystem::file_size(image)) / 512;
    volume->partitionNumber = -1;
    // Attaches the volume description that the FAT searcher reads from the device.
    device->SetPrivateData(CreateVolumeDeviceData(volume));
    Builder b;
    std::unique_ptr<IQuickFileSystemSearchController> searcher(CreateFATQuickSearcher());
    // The searcher passes every node it finds to the shared builder, so the paths show up in the
    // collecting tree.
    searcher->SetDirecotryTreeBuilder(b.builder);
    struct Progress : IProgress {
        void UpdateProgress(_PROGRESS_INFO*) override {}
        // It always answers to continue and to build, so the search runs to the end and builds the
        // tree.
        int Continued() override { return 1; }
        int shouldBuild() override { return 1; }
    } progress;
    ASSERT_EQ(searcher->QuickSearchFiles(device.get(), &progress), VK_OK);
    ExpectRecycledNames(b.Paths(), dir.path() + "/recycle/fat_recycle.json");
}

}  // namespace
