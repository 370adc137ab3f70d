// Devices over real block devices: loop devices attached to pattern files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceTestHelpers.h"
#include "StorageDeviceWithCache.h"
#include "StorageDevices.h"
#include "platform/RawIo.h"

using devtest::AllZero;
using devtest::PatternMismatch;

namespace {

class LoopDeviceTest : public testing::Test {
protected:
    // Always writes the pattern file. Only as root is it attached read-only with "-r -b
    // <sectorSize>", which sets the loop device's logical sector size. Otherwise loop stays null
    // and SKIP_WITHOUT_LOOP skips the test.
    void Attach(long long bytes, int sectorSize) {
        devtest::WritePatternFile(file, bytes);
        if (velmora::test::IsRoot())
            loop = std::make_unique<velmora::test::LoopDevice>(
                file, std::vector<std::string>{"-r", "-b", std::to_string(sectorSize)});
    }
    velmora::test::TempDir dir;
    std::string file = dir / "backing.img";
    std::unique_ptr<velmora::test::LoopDevice> loop;
};

// Skips when no loop device was made or attaching left it without a node path.
#define SKIP_WITHOUT_LOOP()                                                                        \
    if (!loop || loop->node().empty())                                                             \
    GTEST_SKIP() << "cannot attach a loop device (needs root and losetup); block-device geometry " \
                    "is not checked here"

TEST_F(LoopDeviceTest, FourKiBSectorDeviceReportsItsGeometryAndReads) {
    // 9 MiB at 4096 bytes per sector is 2304 sectors, so the cache blocks of 1024 sectors below
    // hold 1024, 1024 and 256 sectors.
    const long long bytes = 9LL << 20;
    Attach(bytes, 4096);
    SKIP_WITHOUT_LOOP();
    // Device names map to nodes of the configured folder.
    std::string name = loop->node().substr(loop->node().rfind('/') + 1);
    EXPECT_EQ(velmora::platform::DevicePath(name.c_str()), loop->node());
    std::unique_ptr<IStorageDevice> disk(
        CreateDiskDevice(velmora::platform::DevicePath(name.c_str()).c_str()));
    ASSERT_EQ(disk->Open(nullptr), 1);
    EXPECT_EQ(disk->GetSectorSize(), 4096);
    EXPECT_EQ(disk->GetTotalSectors(), bytes / 4096);

    std::vector<uint8_t> buf(5 * 4096, 0xAA);
    ASSERT_EQ(disk->ReadSector(buf.data(), 1000, 5), 1);
    EXPECT_EQ(PatternMismatch(buf.data(), 1000LL * 4096, buf.size()), -1);
    // Across the end of the device: a failure with zeros for the missing part.
    std::fill(buf.begin(), buf.end(), 0xAA);
    // Asks for sectors 2303 and 2304. Only the first lies on the device, so the call returns 0,
    // the first 4096 bytes hold data and the second 4096 bytes are zeroed.
    EXPECT_EQ(disk->ReadSector(buf.data(), bytes / 4096 - 1, 2), 0);
    EXPECT_EQ(PatternMismatch(buf.data(), bytes - 4096, 4096), -1);
    EXPECT_TRUE(AllZero(buf.data() + 4096, 4096));

    // A deep-scan style pass through the cache with blocks of 4 MiB.
    CStorageDeviceWithCache cache(disk.get());
    cache.SetBlockSize(1024);
    cache.BeginCache();
    std::vector<uint8_t> block(1024 * 4096);
    for (long long k = 0; k < 3; ++k) {
        ASSERT_EQ(cache.SetCurCacheBlock(k), 1);
        // The last block is cut to the sectors left: 2304 - 2048 = 256.
        long long n = std::min<long long>(1024, bytes / 4096 - k * 1024);
        ASSERT_EQ(cache.ReadSector(block.data(), k * 1024, n), 1);
        EXPECT_EQ(PatternMismatch(block.data(), k * 1024 * 4096, static_cast<size_t>(n * 4096)),
                  -1);
    }
    // Block 3 would start at sector 3072, past the 2304 sectors, so it is refused.
    EXPECT_EQ(cache.SetCurCacheBlock(3), 0);
    cache.EndCache();
}

TEST_F(LoopDeviceTest, PartitionWindowOnAFourKiBDisk) {
    // 4 MiB is 1024 sectors of 4096 bytes; the window below covers disk sectors 256 to 767.
    Attach(4LL << 20, 4096);
    SKIP_WITHOUT_LOOP();
    std::unique_ptr<IStorageDevice> disk(CreateDiskDevice(loop->node().c_str()));
    ASSERT_EQ(disk->Open(nullptr), 1);
    auto* rec = new CCollectDiskDeviceInfoStruct{};
    rec->sectorSize = disk->GetSectorSize();
    rec->totalSectors = disk->GetTotalSectors();
    // The disk gets a record with its real geometry before the window is made over it.
    disk->SetPrivateData(CreateDiskDeviceData(rec));
    std::unique_ptr<IStorageDevice> window(CreatePartitionDevice(disk.get(), 256, 512));
    ASSERT_EQ(window->Open(nullptr), 1);
    EXPECT_EQ(window->GetSectorSize(), 4096);
    std::vector<uint8_t> buf(100 * 4096, 0xAA);
    // Window sectors 502 to 601 are asked for, and only 502 to 511 lie inside the 512-sector
    // window. Those 10 match the pattern from disk sector 758, the other 90 are zeroed, and the
    // call still returns 1.
    ASSERT_EQ(window->ReadSector(buf.data(), 502, 100), 1);
    EXPECT_EQ(PatternMismatch(buf.data(), (256 + 502) * 4096LL, 10 * 4096), -1);
    EXPECT_TRUE(AllZero(buf.data() + 10 * 4096, 90 * 4096));
}

}  // namespace
