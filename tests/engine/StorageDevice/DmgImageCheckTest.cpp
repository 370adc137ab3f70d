/*
 * Checks which UDIF images the DMG check accepts, using one fixture per kind written by a Python
 * script; each accepted image must give the expected geometry and a device that reads the pattern
 * at the right sectors. The FIFO test runs each DMG and EDI entry point on its own thread against
 * a named pipe. An OpenWatch must see no open of the pipe, and a timed wait with a writer's open
 * makes a blocking open fail instead of hang. The chunk-table test builds big-endian tables in
 * memory with Table and feeds them to ParseChunkEntry, then checks the two byte-swap helpers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "DeviceTestHelpers.h"
#include "DmgImageCheck.h"
#include "StorageDevices.h"
#include "support/OpenWatch.h"

using devtest::PatternMismatch;

namespace {

class DmgCheckTest : public testing::Test {
protected:
    // Writes "<kind>.dmg" into the temp folder by running the fixture script. A failed run is only
    // a non-fatal failure and the path is still returned, so the asserts that follow show what the
    // check makes of it.
    std::string Make(const std::string& kind) {
        std::string out = dir / (kind + ".dmg");
        EXPECT_TRUE(velmora::test::RunProgram(
            {"python3", devtest::FixtureScript("make_udif.py"), out, "--kind", kind}));
        return out;
    }
    // Owned by each test; the first test counts what ends up in it.
    velmora::test::TempDir dir;
};

TEST_F(DmgCheckTest, AcceptsOnlyImagesWhoseSectorsLieWhereTheDeviceReadsThem) {
    // accepted is compared with ParseDmgFile's int result. sectors is checked only for kinds that
    // are accepted: 32 for "raw" and 33 for "plain".
    struct Case {
        const char* kind;
        int accepted;
        unsigned long long sectors;
    } cases[] = {
        {"raw", 1, 32},      {"plain", 1, 33}, {"zlib", 0, 0},    {"gap", 0, 0},
        {"encrypted", 0, 0}, {"badxml", 0, 0}, {"garbled", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string path = Make(c.kind);
        CDMGDeviceInfoStruct record;
        // The record must be initialised from the path before parsing; fileName is later expected
        // to be the base name only.
        ASSERT_TRUE(InitDmgRecord(path.c_str(), record));
        EXPECT_EQ(ParseDmgFile(path.c_str(), record), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(record.totalSectors, c.sectors);
        EXPECT_EQ(record.sectorSize, 512u);
        EXPECT_EQ(record.dataOffset, 0u);
        EXPECT_EQ(record.fileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
        EXPECT_STREQ(record.fileName, (std::string(c.kind) + ".dmg").c_str());
        // Sectors 28 to 31 are 4 sectors, 2048 bytes, and must match the pattern from byte 28 *
        // 512 = 14336. Both the 32-sector and the 33-sector images hold them.
        std::unique_ptr<IStorageDevice> dev(CreateDmgDevice(path.c_str(), &record));
        ASSERT_NE(dev, nullptr);
        std::vector<uint8_t> buf(4 * 512);
        ASSERT_EQ(dev->ReadSector(buf.data(), 28, 4), 1);
        EXPECT_EQ(PatternMismatch(buf.data(), 28 * 512, buf.size()), -1);
    }
    // The check reads the property list in memory: nothing appears beside the images.
    size_t files = 0;
    // Counts every entry that is not a .dmg; any temporary file the check wrote here would make
    // the count nonzero.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().extension() == ".dmg" ? 0 : 1;
    EXPECT_EQ(files, 0u);

    CDMGDeviceInfoStruct record;
    // The record is initialised from a short path and reused for two parses that must both return
    // 0: a path with no file, and a 512-byte file of ones.
    InitDmgRecord("/x", record);
    EXPECT_EQ(ParseDmgFile((dir / "missing.dmg").c_str(), record), 0);
    velmora::test::WriteFile(dir / "tiny.dmg", std::vector<uint8_t>(512, 1));
    EXPECT_EQ(ParseDmgFile((dir / "tiny.dmg").c_str(), record), 0);
    // A 1100-character path makes InitDmgRecord return false.
    EXPECT_FALSE(InitDmgRecord(std::string(1100, 'a').c_str(), record));
}

// A FIFO chosen as an image: every way in refuses it at once instead of
// waiting in open for a writer that never comes, and without opening it at
// all (an empty FIFO would not parse anyway: what shows the refusal is that
// no open reached it). A call that does wait is freed by a writer after a
// while, so the test fails rather than hangs.
TEST_F(DmgCheckTest, AFifoNamedAsAnImageIsRefusedAtOnce) {
    // One FIFO for the three DMG entry points and one for the two EDI ones.
    const std::string dmg = dir / "pipe.dmg";
    const std::string edi = dir / "pipe.edi";
    ASSERT_EQ(mkfifo(dmg.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(edi.c_str(), 0600), 0);
    // accepted returns true when the entry point took the path; every case must return false,
    // promptly and without the FIFO being opened.
    const struct {
        const char* name;
        const std::string* path;
        std::function<bool(const char*)> accepted;
    } cases[] = {
        {"the image check", &dmg,
         [](const char* p) {
             CDMGDeviceInfoStruct record;
             return InitDmgRecord(p, record) && ParseDmgFile(p, record) != 0;
         }},
        {"the image record", &dmg,
         [](const char* p) {
             // VkFillDmgFileInfo answers 0 when it filled the record.
             CDMGDeviceInfoStruct record{};
             return VkFillDmgFileInfo(&record, p) == 0;
         }},
        {"the image device", &dmg,
         [](const char* p) {
             CDMGDeviceInfoStruct record;
             InitDmgRecord(p, record);
             record.totalSectors = 8;
             std::unique_ptr<IStorageDevice> dev(CreateDmgDevice(p, &record));
             return dev != nullptr;
         }},
        {"the edi record", &edi,
         [](const char* p) {
             CEDIDeviceInfoStruct record{};
             return VkFillEdiFileInfo(&record, p) == 0;
         }},
        {"the edi device", &edi,
         [](const char* p) {
             std::unique_ptr<IStorageDevice> dev(CreateEdiDevice(p));
             return dev != nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* path = c.path->c_str();
        // The watch records whether anything opened the path. watch.ok() must hold, or a false
        // Opened() would prove nothing.
        velmora::test::OpenWatch watch(path);
        ASSERT_TRUE(watch.ok());
        // The call runs on its own thread so a blocking open shows as a wait_for timeout. The [&]
        // capture of c and path stays valid because answer.get() below waits for the thread.
        auto answer = std::async(std::launch::async, [&] { return c.accepted(path); });
        const bool prompt = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!prompt) {
            // Let the waiting open go: a writer's open meets it.
            const int writer = open(path, O_WRONLY | O_CLOEXEC);
            if (writer >= 0)
                close(writer);
        }
        EXPECT_TRUE(prompt) << "the open waited for a writer";
        EXPECT_FALSE(answer.get());
        EXPECT_FALSE(watch.Opened()) << "the FIFO was opened before its type was looked at";
    }
}

// Layout, all big-endian: a 4-byte tag at 0, the declared entry count at 200, then `stored`
// entries of 40 bytes from 204. Entry i holds type at +0 and 8*i, 8, 4096*i and 4096 at +8, +16,
// +24 and +32. For example Table(3, 3) is 204 + 120 = 324 bytes, and entry 2 holds 16, 8, 8192 and
// 4096.
std::vector<uint8_t> Table(uint32_t entries, size_t stored, uint32_t type = 1) {
    std::vector<uint8_t> t(204 + 40 * stored);
    vk::StoreBE<uint32_t>(t.data(), 0x6D697368);
    vk::StoreBE<uint32_t>(t.data() + 200, entries);
    for (size_t i = 0; i < stored; ++i) {
        uint8_t* c = t.data() + 204 + 40 * i;
        vk::StoreBE<uint32_t>(c, type);
        vk::StoreBE<uint64_t>(c + 8, 8 * i);
        vk::StoreBE<uint64_t>(c + 16, 8);
        vk::StoreBE<uint64_t>(c + 24, 4096 * i);
        vk::StoreBE<uint64_t>(c + 32, 4096);
    }
    return t;
}

TEST(DmgChunkTableTest, TablesThatCannotBeCheckedAreRefused) {
    // 1 means accepted. An empty list and three well-formed type-1 entries are accepted. The two
    // other types, a declared count of 1000 over three stored entries, a 100-byte zero block and
    // an unknown type all give 0.
    EXPECT_EQ(ParseChunkEntry({}), 1);
    EXPECT_EQ(ParseChunkEntry({Table(3, 3)}), 1);
    EXPECT_EQ(ParseChunkEntry({Table(3, 3, 0x80000004)}), 0);
    EXPECT_EQ(ParseChunkEntry({Table(3, 3, 0x80000006)}), 0);
    EXPECT_EQ(ParseChunkEntry({Table(1000, 3)}), 0);  // counts more entries than it holds
    EXPECT_EQ(ParseChunkEntry({std::vector<uint8_t>(100, 0)}), 0);
    EXPECT_EQ(ParseChunkEntry({Table(3, 3, 0x1234)}), 0);  // unknown kind
    // Both helpers reverse the byte order of their whole width.
    EXPECT_EQ(swap_uint32(0x11223344u), 0x44332211u);
    EXPECT_EQ(swap_int64(0x0102030405060708LL), 0x0807060504030201LL);
}

}  // namespace
