// What a disk says of itself, read from a fake sysfs tree and udev database
// laid out as the kernel and udev lay them out: a partition answers for its
// disk, padding is taken off, the unit serial number page is read by its
// own length, and a name that is no device's is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/DiskSelf.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using velmora::platform::ReadDiskSelf;

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A USB stick "sdc" (8:32) with its partition "sdc1" (8:33).
void MakeStick(const fs::path& root, const std::string& vpd) {
    const fs::path disk =
        root / "sys/devices/pci0000:00/usb1/1-1/host6/target6:0:0/6:0:0:0/block/sdc";
    Put(disk / "dev", "8:32\n");
    Put(disk / "removable", "1\n");
    Put(disk / "sdc1/dev", "8:33\n");
    Put(disk / "sdc1/partition", "1\n");
    const fs::path device = disk.parent_path().parent_path();
    Put(device / "model", "Cruzer Blade    \n");
    Put(device / "vpd_pg80", vpd);
    fs::create_directory_symlink(device, disk / "device");
    fs::create_directories(root / "sys/class/block");
    fs::create_directory_symlink(disk, root / "sys/class/block/sdc");
    fs::create_directory_symlink(disk / "sdc1", root / "sys/class/block/sdc1");
    Put(root / "run/udev/data/b8:32",
        "S:disk/by-id/usb-SanDisk\nE:ID_SERIAL=SanDisk_Cruzer_4C530001\n"
        "E:ID_SERIAL_SHORT=4C530001\nE:ID_WWN=0x5000000000000001\n");
}

TEST(DiskSelf, ADiskAndItsPartitionSayWhatTheDiskSays) {
    velmora::test::TempDir dir;
    const std::string serial = "  4C530001  ";
    std::string vpd = {0, static_cast<char>(0x80), 0, static_cast<char>(serial.size())};
    MakeStick(dir.path(), vpd + serial + "trailing bytes past the page");
    for (const char* name : {"sdc", "sdc1"}) {
        SCOPED_TRACE(name);
        const auto self = ReadDiskSelf(name, dir.path());
        ASSERT_TRUE(self.has_value());
        EXPECT_EQ(self->model, "Cruzer Blade");
        EXPECT_EQ(self->vpdSerial, "4C530001");
        EXPECT_EQ(self->udevSerial, "4C530001");
        EXPECT_EQ(self->udevWwn, "0x5000000000000001");
        EXPECT_TRUE(self->serial.empty());
        EXPECT_TRUE(self->removable);
        EXPECT_FALSE(self->loop.has_value());
    }
    for (const char* name : {"sdd", "", "..", "../sdc", "sdc/sdc1"})
        EXPECT_FALSE(ReadDiskSelf(name, dir.path()).has_value()) << name;
}

TEST(DiskSelf, APageOfAnotherCodeOrNothingButPaddingIsNoSerial) {
    for (const std::string& vpd : {std::string{0, static_cast<char>(0x83), 0, 4} + "ABCD",
                                   std::string{0, static_cast<char>(0x80), 0, 4} + "    ",
                                   std::string{0, static_cast<char>(0x80)}}) {
        velmora::test::TempDir dir;
        MakeStick(dir.path(), vpd);
        const auto self = ReadDiskSelf("sdc", dir.path());
        ASSERT_TRUE(self.has_value());
        EXPECT_TRUE(self->vpdSerial.empty()) << self->vpdSerial;
    }
}

}  // namespace
