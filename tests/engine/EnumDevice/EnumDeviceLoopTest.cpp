// The machine's own catalogue with a loop device attached to a partitioned
// image: the loop shows up as a disk whose partitions our own table reader
// finds (loop devices here scan no partitions of their own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "EngineTypes.h"
#include "EnumDevice.h"
#include "EnumTestSupport.h"
#include "support/TestSupport.h"

namespace {

TEST(EnumDeviceLoop, AttachedImageIsADiskWithItsPartitions) {
    if (!velmora::test::IsRoot())
        GTEST_SKIP() << "needs root to attach a loop device";
    velmora::test::TempDir dir;
    std::string script =
        velmora::test::SourceDir() + "/tests/fixtures/enumeration/make_enum_disks.sh";
    VELMORA_REQUIRE_FIXTURE_MADE(
        enumtest::RunProgram({"bash", script, dir.path()}),
        "make_enum_disks.sh failed (needs sfdisk, sgdisk, mkfs.fat, python3)");
    velmora::test::LoopDevice loop(dir / "usb.img", {"-r"});
    if (loop.node().empty())
        GTEST_SKIP() << "cannot attach a loop device (losetup failed)";
    const std::string name = loop.name();

    CEnumDeviceEx e;
    ASSERT_EQ(e.Init(), VK_OK);
    int n = 0;
    ASSERT_EQ(e.EnumDiskDevice(nullptr, n), VK_OK);
    std::vector<IStorageDevice*> disks(static_cast<size_t>(n));
    ASSERT_EQ(e.EnumDiskDevice(disks.data(), n), VK_OK);
    IStorageDevice* disk = nullptr;
    for (IStorageDevice* d : disks)
        if (name == GetDiskDevName(d))
            disk = d;
    // Whether this sandbox lets the device be read is asked of the system,
    // not of the code under test.
    const int probe = ::open(loop.node().c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << name << " cannot be opened for reading in this sandbox";
    ::close(probe);
    ASSERT_NE(disk, nullptr) << name << " not in the catalogue";
    EXPECT_NE(disk->IsPermitted(), 0);
    EXPECT_EQ(GetDiskInfo(disk)->partitionScheme, kSchemeMBR);
    EXPECT_EQ(GetDiskInfo(disk)->totalSectors, 131072);
    EXPECT_EQ(GetDiskInfo(disk)->writable, 0);

    ASSERT_EQ(e.EnumPartitionDevice(disk, nullptr, n), VK_OK);
    EXPECT_EQ(n, 3);
    // Live or converted, the three partitions are volumes, in table order.
    ASSERT_EQ(e.EnumVolumeDevice(disk, nullptr, n), VK_OK);
    std::vector<IStorageDevice*> volumes(static_cast<size_t>(n));
    ASSERT_EQ(e.EnumVolumeDevice(disk, volumes.data(), n), VK_OK);
    ASSERT_EQ(volumes.size(), 3u);
    const long long starts[] = {2048, 34816, 67584};
    for (size_t i = 0; i < 3; ++i) {
        auto* h = dynamic_cast<IVolumeDeviceData*>(volumes[i]->GetPrivateData());
        ASSERT_TRUE(h && h->GetVolumeInfo());
        EXPECT_EQ(h->GetVolumeInfo()->partitionNumber, static_cast<int>(i) + 1);
        EXPECT_EQ(h->GetVolumeInfo()->startSector, starts[i]);
    }
    EXPECT_EQ(e.Uninit(), VK_OK);
}

}  // namespace
