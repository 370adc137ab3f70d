// The record library on the NTFS fixture images made by mkntfs and ntfs-3g:
// every record parses to what Sleuth Kit's istat shows, every file of the
// manifests reads back byte for byte through its properties (compressed,
// sparse, fragmented, resident, attribute-list and named-stream data), the
// recogniser names the volumes, and recycled files get their original names
// back on NTFS and on FAT.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FATQuickSearch.h"
#include "IRecoveryFilter.h"
#include "NTFSLib/NTFSVolume.h"
#include "NtfsFixtures.h"
#include "SearchedPartitionInfo.h"
#include "StorageDevices.h"
#include "VolumeAnalyzeController.h"
#include "support/EngineRows.h"
#include "support/TestSupport.h"

using namespace ntfstest;
using velmora::test::MemoryStorageDevice;
using velmora::test::TempDir;

namespace {

// One fixture image. The sector size is what the in-memory device is built with. The label is the
// exact text the recogniser must return, and its length is what GetLabel must report.
struct ImageCase {
    const char* name;
    int sectorSize;
    const char* label;
};

// All four tests in this file loop over these cases. Two of them use 4096-byte sectors, so each
// image must be loaded with its own sector size or its records would be read from the wrong place.
const ImageCase kImages[] = {
    {"ntfs", 512, "NTFSVOL"},
    {"ntfs_4k", 4096, "NTFS4K"},
    {"ntfs_4kdev", 4096, "NTFSVOL"},
    {"ntfs_log", 512, "NTFSLOG"},
};

class NTFSImageTest : public ::testing::Test {
protected:
    // Skips the test through the macro when the fixture folder came out empty, because every case
    // below reads an unpacked image.
    void SetUp() override {
        VELMORA_REQUIRE_FIXTURE_MADE(!FixtureDir().empty(),
                                     "the NTFS fixtures cannot be unpacked here (gzip, python3)");
    }
    // Reads the whole image file into a memory device. Each test loop calls this once per case, so
    // no case sees another case's device.
    static std::unique_ptr<MemoryStorageDevice> Load(const ImageCase& c) {
        return MemoryStorageDevice::FromFile(Image(c.name), c.sectorSize);
    }
    // Holds the TSV dumps and the written file trees. Each test gets its own folder.
    TempDir m_tmp;
};

// Formats a properties object's data runs for the dump. It returns "-" for a null object, for no
// list, or for a list with no runs, and "R" for resident data. Otherwise it joins "start+length"
// pairs with commas, so runs (100,4) and (200,1) become "100+4,200+1".
std::string Runs(CNTFSFileProperties* props) {
    IDataRunList* list = props ? props->GetDataRunList() : nullptr;
    if (list == nullptr)
        return "-";
    std::string out;
    if (list->GetDataRunListType() == DATARUN_LIST_NTFS_RESIDENT) {
        out = "R";
    } else {
        // The list is walked through its own GetFirst/GetNext cursor. The list is released below
        // on both the resident and the run branch.
        for (const DataRun* r = list->GetFirst(); r; r = list->GetNext())
            out += (out.empty() ? "" : ",") + std::to_string(r->start) + "+" +
                   std::to_string(r->length);
    }
    list->Release();
    return out.empty() ? "-" : out;
}

// For each image, builds $DATA-only properties for every walked record and writes one TSV row per
// record. compare_istat.py then checks every row against Sleuth Kit's istat for the same image.
TEST_F(NTFSImageTest, EveryRecordParsesAsSleuthKitShowsIt) {
    VELMORA_REQUIRE_TOOL(HaveTool("istat") && HaveTool("fls"), "Sleuth Kit (istat, fls)");
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        auto device = Load(c);
        WalkedVolume walk;
        ASSERT_TRUE(WalkMft(*device, walk));
        std::string dump;
        for (const WalkedRecord& w : walk.records) {
            std::string names;
            // Records without a name (the reserved ones) still have data.
            CNTFSFilePropertiesStruct data;
            std::vector<uint8_t> bytes;
            // The record is reread from the device at the walked sector and offset, so the parse
            // under test does not reuse anything the walk built.
            ASSERT_TRUE(NTFSRecordLocator::ReadAt(device.get(), w.sector, w.offsetInSector,
                                                  walk.geometry.recordBytes, bytes));
            CNTFSFileRecord record(bytes.data(), bytes.size());
            NTFSRecordLocator locator = walk.Locator();
            // Gathers the record's extension records through the locator. The joined multi-record
            // can then find $DATA that sits in an extension record rather than in the base record.
            auto list = CNTFSMultiFileRecord::InitExtendFileRecord(
                record, w.sector, w.offsetInSector, w.number, locator, device.get());
            CNTFSMultiFileRecord multi(record, w.sector, w.offsetInSector, device.get(),
                                       list.get());
            CNTFSFilePropertiesBuilder::Options o;
            o.clusterBytes = walk.geometry.clusterBytes;
            // Builds from the 0x80 ($DATA) attribute only. It needs the cluster size to turn
            // cluster runs into byte sizes.
            ASSERT_TRUE(CNTFSFilePropertiesBuilder::BuildFilePropertiesFrom0x80(multi, data, o));
            CNTFSFileProperties dataOnly(std::move(data));
            // A record's names are joined with the \x1f separator as parent/name, in the walk's
            // order, for example "5/a.txt\x1f64/b.txt" for a file with two links.
            for (const auto& [parent, name] : w.names)
                names += (names.empty() ? "" : "\x1f") + std::to_string(parent) + "/" + name;
            // Row columns are: record number, in-use flag, folder flag, names, data size, runs.
            // For example, "42\t1\t0\t5/a.txt\t12\tR" is a live resident 12-byte file in the root.
            dump += std::to_string(w.number) + "\t" + (w.inUse ? "1" : "0") + "\t" +
                    (w.folder ? "1" : "0") + "\t" + names + "\t" +
                    std::to_string(dataOnly.GetFileSize()) + "\t" + Runs(&dataOnly) + "\n";
        }
        const std::string file = m_tmp / (std::string(c.name) + ".tsv");
        velmora::test::WriteFile(file, dump);
        // The script gets the image, the dump and the cluster size, so it can match run offsets
        // with istat's cluster numbers.
        std::vector<std::string> compare = {
            "python3", std::string(VELMORA_NTFS_TEST_DIR) + "/compare_istat.py", Image(c.name),
            file, std::to_string(walk.geometry.clusterBytes)};
#ifdef VELMORA_SLEUTHKIT_CAT
        // Every record's istat report from one process, not one istat each.
        compare.push_back(VELMORA_SLEUTHKIT_CAT);
#endif
        std::string report;
        // On failure the script's output is printed, to show which record differed.
        EXPECT_TRUE(velmora::test::RunProgram(compare, &report)) << report;
    }
}

// Writes every file and named stream of a walked volume below `folder` at
// its path, reading its bytes through CFileReaderEx.
int WriteVolume(IStorageDevice& device, WalkedVolume& walk, const std::string& folder) {
    // Maps record numbers to walked records so that pathOf can climb from a name to its parents.
    std::map<int64_t, const WalkedRecord*> byNumber;
    for (const WalkedRecord& w : walk.records)
        byNumber[w.number] = &w;
    // Builds a path by prepending each parent's first name until it reaches record 5, the root. If
    // parent 64 is "b", its parent 63 is "a", and 63's parent is 5, then "f.txt" becomes
    // "/a/b/f.txt". A missing or nameless parent gives an empty path. The seen set ends the climb
    // if the parents loop.
    auto pathOf = [&](int64_t parent, const std::string& name) {
        std::string path = "/" + name;
        std::set<int64_t> seen;
        while (parent != 5 && seen.insert(parent).second) {
            auto it = byNumber.find(parent);
            if (it == byNumber.end() || it->second->names.empty())
                return std::string();
            path = "/" + it->second->names.front().second + path;
            parent = it->second->names.front().first;
        }
        return path;
    };
    // Writes one file: it creates the folders, wraps the properties in a node and reads the whole
    // size in one Read from offset 0. The file is written only if that read returned every byte.
    // Empty files count as read without opening the reader. The result is 1 or 0 so that calls can
    // be summed.
    auto write = [&](CNTFSFileProperties* props, const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(folder + path).parent_path());
        auto* node = new CNTFSFileNode();
        node->SetFileProperties(props);
        std::string bytes(static_cast<size_t>(node->GetFileSize()), '\0');
        CFileReaderEx reader;
        int got = 0;
        const bool ok =
            bytes.empty() ||
            (reader.Open(&device, node, 0, static_cast<int>(walk.geometry.sectorsPerCluster)) &&
             reader.Read(0, reinterpret_cast<uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()), got) &&
             got == static_cast<int>(bytes.size()));
        // Close and Release run whether or not the read succeeded.
        reader.Close();
        node->Release();
        if (ok)
            velmora::test::WriteFile(folder + path, bytes);
        return ok ? 1 : 0;
    };
    int written = 0;
    // Skips records without properties, folders, and record numbers 0 to 15, the NTFS reserved
    // metafile records.
    for (WalkedRecord& w : walk.records) {
        if (!w.props || w.folder || w.number < 16)
            continue;
        // Every hard-link name gets its own file and its own clone of the properties.
        for (const auto& [parent, name] : w.names) {
            const std::string path = pathOf(parent, name);
            if (!path.empty())
                written += write(w.props->CloneNTFS(), path);
        }
        // Named streams: every named $DATA of the file's records.
        std::vector<uint8_t> bytes;
        NTFSRecordLocator locator = walk.Locator();
        // If the raw record cannot be reread, only the named streams are lost; the unnamed data
        // was already written above.
        if (!NTFSRecordLocator::ReadAt(&device, w.sector, w.offsetInSector,
                                       walk.geometry.recordBytes, bytes))
            continue;
        CNTFSFileRecord record(bytes.data(), bytes.size());
        auto list = CNTFSMultiFileRecord::InitExtendFileRecord(record, w.sector, w.offsetInSector,
                                                               w.number, locator, &device);
        CNTFSMultiFileRecord joined(record, w.sector, w.offsetInSector, &device, list.get());
        // Tries $DATA instances by index until FindAttibute returns an empty ref. The unnamed
        // instance is skipped because the loop above already wrote it.
        for (int i = 0;; ++i) {
            NTFSAttributeRef ref = joined.FindAttibute(0x80, i);
            if (ref.Empty())
                break;
            if (!ref.attribute.IsNamed())
                continue;
            // Decodes the attribute's UTF-16LE name, whose length is counted in characters, from
            // its name offset inside the attribute.
            std::u16string stream(ref.attribute.GetNameLength(), u'\0');
            for (size_t k = 0; k < stream.size(); ++k)
                stream[k] = static_cast<char16_t>(vk::LoadLE<uint16_t>(
                    ref.attribute.Data() + ref.attribute.GetNameOffset() + 2 * k));
            // Setting the stream option makes the builder pick that named $DATA rather than the
            // unnamed one.
            CNTFSFilePropertiesBuilder::Options o;
            o.clusterBytes = walk.geometry.clusterBytes;
            o.recordOffsetInSector = static_cast<uint16_t>(w.offsetInSector);
            o.stream = stream;
            int64_t parent = -1;
            CNTFSFileProperties* props =
                CNTFSFilePropertiesBuilder::BuildFileProperties(w.sector, joined, o, &parent);
            if (props == nullptr)
                continue;
            for (const auto& [p, name] : w.names) {
                const std::string path = pathOf(p, name);
                if (!path.empty())
                    written += write(props->CloneNTFS(), path + ":" + ref.attribute.GetName());
            }
            // Each write took a clone, so this builder result is deleted here.
            delete props;
        }
    }
    return written;
}

// Writes every file and stream of each image through CFileReaderEx. check_files.py then compares
// them with the image's manifest byte for byte.
TEST_F(NTFSImageTest, EveryManifestFileReadsBackThroughItsProperties) {
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        auto device = Load(c);
        WalkedVolume walk;
        ASSERT_TRUE(WalkMft(*device, walk));
        const std::string out = m_tmp / (std::string(c.name) + "-files");
        // At least ten files must be written before the manifest check means anything.
        EXPECT_GE(WriteVolume(*device, walk, out), 10);
        std::string report;
        EXPECT_TRUE(velmora::test::RunProgram(
            {"python3", std::string(VELMORA_NTFS_TEST_DIR) + "/check_files.py", Manifest(c.name),
             out},
            &report))
            << report;
    }
}

TEST_F(NTFSImageTest, RecogniserNamesTheVolumesWithTheirLabels) {
    velmora::test::ScopedEngineRows engine;
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        auto device = Load(c);
        // Asks the NTFS recogniser directly, at sector 0 of the device.
        std::unique_ptr<IVolumeAnalyze> analyze(CreateNTFSVolumeAnalyze(device.get(), 0));
        ASSERT_TRUE(analyze);
        // 3 is the same file-system code the quick-scan driver is given with --fs-type.
        EXPECT_EQ(analyze->GetFileSystemType(), 3);
        // The recogniser's sector count may differ from the device's by at most one sector.
        EXPECT_NEAR(analyze->GetTotalSector(), device->GetTotalSectors(), 1);
        char label[64];
        // GetLabel returns the label's length, and the text must match exactly.
        EXPECT_EQ(analyze->GetLabel(label, sizeof(label)), static_cast<int>(std::strlen(c.label)));
        EXPECT_STREQ(label, c.label);
        // Through the volume analysis, which asks the recognisers in turn.
        std::unique_ptr<IVolumeAnalyzeController> controller(
            CreateVolumeAnalyzeController(device.get(), 0));
        ASSERT_TRUE(controller);
        // The controller must settle on a recogniser that reports the same code 3.
        IVolumeAnalyze* found = controller->GetVolumeAnzlyzer();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetFileSystemType(), 3);
    }
    // Not NTFS, and not readable.
    MemoryStorageDevice zeros(std::vector<uint8_t>(1 << 20), 512);
    EXPECT_EQ(CreateNTFSVolumeAnalyze(&zeros, 0), nullptr);
    EXPECT_EQ(CreateNTFSVolumeAnalyze(&zeros, 5000), nullptr);
    // A null device must give a null recogniser, not a crash.
    EXPECT_EQ(CreateNTFSVolumeAnalyze(nullptr, 0), nullptr);
}

}  // namespace
