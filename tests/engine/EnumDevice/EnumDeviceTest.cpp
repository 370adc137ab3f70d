// The device catalogue over fake sysfs trees whose device nodes are image
// files made by sfdisk, sgdisk and mkfs.fat, so the partition tables are
// really read; and over the machine's own /sys and /proc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DiskDevice.h"
#include "EngineTypes.h"
#include "EnumDevice.h"
#include "EnumTestSupport.h"
#include "PartitionDevice.h"
#include "StorageDevices.h"
#include "platform/RawIo.h"
#include "support/FakeSysfs.h"
#include "support/TestSupport.h"

using velmora::test::FakeBlockEntry;
using velmora::test::FakeSysfsTree;
using velmora::test::TempDir;

namespace {

namespace fs = std::filesystem;

// Sysfs device path for the fake USB stick: SetUp writes its vendor and model files under it, and
// the catalogue test expects the registry name "Generic Flash Disk" built from them and a bus type
// different from the NVMe and loop disks.
constexpr const char* kUsbPath =
    "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr const char* kNvmePath = "sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
constexpr const char* kDvdPath =
    "sys/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";

// Reaches the disk record through the shared GetDiskInfo helper, so these tests read disks the
// same way the loop-device test does.
CCollectDiskDeviceInfoStruct* DiskRecord(IStorageDevice* d) {
    return GetDiskInfo(d);
}

CCollectedVolumeDeviceInfoStruct* VolumeRecord(IStorageDevice* d) {
    // A device whose private data is not volume data (a disk, a partition, or none) gives null
    // here, and so does the record lookup.
    auto* h = dynamic_cast<IVolumeDeviceData*>(d->GetPrivateData());
    return h ? h->GetVolumeInfo() : nullptr;
}

CCollectedPartitionDeviceInfoStruct* PartitionRecord(IStorageDevice* d) {
    // Same pattern as VolumeRecord, but for partition data; volume and partition devices answer
    // only their own lookup.
    auto* h = dynamic_cast<IPartitionDeviceData*>(d->GetPrivateData());
    return h ? h->GetPartitionInfo() : nullptr;
}

// Asks for the number, then for that many devices.
template <typename Query>
std::vector<IStorageDevice*> Listed(Query query) {
    // First call passes a null array, which only reports the count in n.
    int n = 0;
    EXPECT_EQ(query(nullptr, n), VK_OK);
    std::vector<IStorageDevice*> out(static_cast<size_t>(n));
    EXPECT_EQ(query(out.data(), n), VK_OK);
    // Trims to the count the second call wrote back, so the vector never keeps trailing null slots
    // if that count came out smaller than the first one.
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<IStorageDevice*> Disks(IEnumDeviceEx& e) {
    // The lambdas bind the enumerator (and the disk) by reference, so Listed can run the same
    // query twice, once for the count and once to fill.
    return Listed([&](IStorageDevice** out, int& n) { return e.EnumDiskDevice(out, n); });
}
std::vector<IStorageDevice*> Volumes(IEnumDeviceEx& e, IStorageDevice* disk) {
    return Listed([&](IStorageDevice** out, int& n) { return e.EnumVolumeDevice(disk, out, n); });
}
std::vector<IStorageDevice*> Partitions(IEnumDeviceEx& e, IStorageDevice* disk) {
    return Listed(
        [&](IStorageDevice** out, int& n) { return e.EnumPartitionDevice(disk, out, n); });
}

std::string Guid(const _GUID& g) {
    // Holds the 36 characters of the standard 8-4-4-4-12 GUID text plus its terminator, with room
    // to spare.
    char text[40];
    // Data1, Data2 and Data3 print as whole numbers; Data4's eight bytes print one by one, the
    // first two before the last dash. The result is upper case so it can be compared with the
    // strings the tests expect.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Refuses opens of chosen node paths with a chosen error, fails every read
// of chosen paths, and counts reads per path.
class DenyingRawIo : public velmora::platform::IRawIo {
public:
    // Paths are compared as whole strings against what the code under test passes to Open, so
    // callers must use the exact node path (dir_/dev/<name>).
    void Deny(const std::string& path, int error) { denied_.push_back({path, error}); }
    void FailReads(const std::string& path) { failing_.push_back(path); }
    // A path never read gives 0 rather than adding an entry to the map.
    int Reads(const std::string& path) const {
        auto it = reads_.find(path);
        return it == reads_.end() ? 0 : it->second;
    }
    // Clears only the counts; denied and failing paths stay in force.
    void ResetCounts() { reads_.clear(); }

    // Denied paths are refused before the real device is touched, so the error code the caller
    // sees is exactly the one chosen by Deny.
    int Open(const char* path, int* error) override {
        for (const auto& [p, e] : denied_)
            if (p == path) {
                *error = e;
                return -1;
            }
        // Only successful opens are mapped from descriptor to path; ReadAt needs this map to count
        // reads and fail them by path.
        int fd = real_.Open(path, error);
        if (fd >= 0)
            paths_[fd] = path;
        return fd;
    }
    // Geometry is passed through, so a disk whose reads all fail still reports its real size.
    bool Geometry(int fd, int* s, long long* n) override { return real_.Geometry(fd, s, n); }
    ssize_t ReadAt(int fd, void* b, size_t l, long long o) override {
        // Looks the path up by descriptor; operator[] gives an empty path for a descriptor this
        // wrapper did not open.
        const std::string& path = paths_[fd];
        // Counted before the failure check, so reads that are made to fail are counted as well;
        // the single-read test depends on this.
        ++reads_[path];
        for (const auto& f : failing_)
            if (f == path) {
                // Sets errno as a real failing read would, for callers that check it after the -1.
                errno = EIO;
                return -1;
            }
        return real_.ReadAt(fd, b, l, o);
    }
    void Close(int fd) override {
        // The mapping is dropped before the real close, so a descriptor number the system hands
        // out again never inherits this path.
        paths_.erase(fd);
        real_.Close(fd);
    }

private:
    // Every call that is neither denied nor failed goes through the real Linux raw I/O, so the
    // images are really read.
    velmora::platform::LinuxRawIo real_;
    std::vector<std::pair<std::string, int>> denied_;
    std::vector<std::string> failing_;
    std::map<int, std::string> paths_;
    std::map<std::string, int> reads_;
};

class EnumDeviceTest : public testing::Test {
protected:
    // The images are built once for the whole suite and shared by every test; each test builds its
    // own sysfs tree and /dev folder over them in SetUp.
    static void SetUpTestSuite() {
        images_ = new TempDir();
        std::string script =
            velmora::test::SourceDir() + "/tests/fixtures/enumeration/make_enum_disks.sh";
        // A missing tool only sets skip_; SetUp then skips every test with this message instead of
        // failing.
        if (!enumtest::RunProgram({"bash", script, images_->path()})) {
            skip_ = "make_enum_disks.sh failed (needs sfdisk, sgdisk, mkfs.fat, python3)";
            return;
        }
        // Volume nodes hold their partition's bytes only.
        const std::string& d = images_->path();
        // Start and count match the partition geometry given to AddPartition in SetUp, so each
        // partition node begins with the partition's own first sector. Example: sdb2 is cut from
        // sector 34816 of usb.img for 32768 sectors, and nvme0n1p2 from 34816 for 49152.
        bool ok = enumtest::CopySectors(d + "/usb.img", d + "/sdb1.img", 2048, 32768) &&
                  enumtest::CopySectors(d + "/usb.img", d + "/sdb2.img", 34816, 32768) &&
                  enumtest::CopySectors(d + "/nvme.img", d + "/nvme0n1p1.img", 2048, 32768) &&
                  enumtest::CopySectors(d + "/nvme.img", d + "/nvme0n1p2.img", 34816, 49152);
        if (!ok)
            skip_ = "cannot cut partition images";
    }
    // The images are deleted once the last test in the suite has run; the pointer is reset so
    // nothing can use a freed TempDir.
    static void TearDownTestSuite() {
        delete images_;
        images_ = nullptr;
    }

    void SetUp() override {
        // Skips every test if the suite-level image build or cutting failed.
        VELMORA_REQUIRE_FIXTURE_MADE(skip_.empty(), skip_);
        tree_ = std::make_unique<FakeSysfsTree>(dir_ / "root");
        fs::create_directories(dir_ / "dev");
        // A USB stick showing two of its three partitions, an NVMe disk with
        // GPT, a loop device without partition scanning, a loop device too
        // small to list, an idle loop device and a DVD drive.
        tree_->AddDisk({"sdb", "8:16", 131072, false, true, 512, kUsbPath, ""});
        tree_->AddPartition("sdb", "sdb1", "8:17", 1, 2048, 32768);
        tree_->AddPartition("sdb", "sdb2", "8:18", 2, 34816, 32768);
        velmora::test::WriteFile(dir_ / "root" + "/" + kUsbPath + "/vendor",
                                 std::string("Generic\n"));
        velmora::test::WriteFile(dir_ / "root" + "/" + kUsbPath + "/model",
                                 std::string("Flash Disk\n"));
        tree_->AddDisk({"nvme0n1", "259:0", 131072, false, false, 512, kNvmePath, ""});
        tree_->AddPartition("nvme0n1", "nvme0n1p1", "259:1", 1, 2048, 32768);
        tree_->AddPartition("nvme0n1", "nvme0n1p2", "259:2", 2, 34816, 49152);
        // loop0 is backed by loop.img and gets no partition entries, so all of its volumes have to
        // come from reading the table.
        tree_->AddDisk({"loop0", "7:0", 65536, true, false, 512, "", Image("loop.img")});
        // 8192 × 512 bytes is 4 MiB, which the catalogue test expects to be too small to list.
        tree_->AddDisk({"loop1", "7:1", 8192, false, false, 512, "", Image("tiny.img")});
        // Size 0 and no backing file: an idle loop device, expected to be left out.
        tree_->AddDisk({"loop2", "7:2", 0, false, false, 512, "", ""});
        // The DVD reports 2048-byte sectors; 9180416 is its size in the 512-byte units sysfs
        // always uses.
        tree_->AddDisk({"sr0", "11:0", 9180416, true, true, 2048, kDvdPath, ""});
        velmora::test::WriteFile(dir_ / "root" + "/" + kDvdPath + "/type", std::string("5\n"));

        // Each /dev entry is a symlink to an image, so opening the node reads the image's bytes.
        Node("sdb", "usb.img");
        Node("sdb1", "sdb1.img");
        Node("sdb2", "sdb2.img");
        Node("nvme0n1", "nvme.img");
        Node("nvme0n1p1", "nvme0n1p1.img");
        Node("nvme0n1p2", "nvme0n1p2.img");
        Node("loop0", "loop.img");
        Node("loop1", "tiny.img");
        // loop1 and sr0 both point at tiny.img; they are left out of the listing all the same.
        Node("sr0", "tiny.img");

        // Only 8:17 (sdb1) is mounted, so sdb1 alone is expected to report mounted=1. Its mount
        // point escapes a space as \040, as mountinfo does.
        velmora::test::WriteFile(
            dir_ / "mountinfo",
            std::string("28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                        "61 28 8:17 / /media/user/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"));
        // Restricts the recognisers to FAT for as long as the fixture lives, so file-system
        // results depend only on the FAT images.
        factories_ = std::make_unique<velmora::test::ScopedSearcherRows>(enumtest::FatOnlyRows());
    }

    static std::string Image(const std::string& name) { return images_->path() + "/" + name; }
    void Node(const std::string& bsd, const std::string& image) {
        fs::create_symlink(Image(image), dir_ / "dev" + "/" + bsd);
    }

    // Points the catalogue at the fake tree, mountinfo and /dev folder instead of the machine's
    // /sys, /proc and /dev.
    EnumDeviceEnvironment Env() const {
        EnumDeviceEnvironment env;
        env.sysfsRoot = dir_ / "root";
        env.mountInfoPath = dir_ / "mountinfo";
        env.devFolder = dir_ / "dev";
        return env;
    }

    // Static so the images outlive each test's fixture object; it is created in SetUpTestSuite and
    // deleted in TearDownTestSuite.
    static TempDir* images_;
    static std::string skip_;
    // Each test gets its own directory for the sysfs tree, the node symlinks and mountinfo, so
    // Remove and AddDisk calls never leak into another test.
    TempDir dir_;
    std::unique_ptr<FakeSysfsTree> tree_;
    std::unique_ptr<velmora::test::ScopedSearcherRows> factories_;
};

TempDir* EnumDeviceTest::images_ = nullptr;
std::string EnumDeviceTest::skip_;

TEST_F(EnumDeviceTest, CatalogueListsDisksVolumesAndPartitionsInOrder) {
    // Env() is fixed at construction; Init reads the fake tree from it.
    CEnumDeviceEx e(Env());
    ASSERT_EQ(e.Init(), VK_OK);

    // Disks by name; the 4 MiB loop, the idle loop and the DVD are left out.
    auto disks = Disks(e);
    // Disks are sorted by name: loop0, nvme0n1, sdb.
    ASSERT_EQ(disks.size(), 3u);
    struct DiskWant {
        const char* name;
        int bus, scheme, writable;
        long long sectors;
        unsigned major, minor;
        const char* registry;
    };
    // The scheme column has MBR for loop0 and sdb and a different value for the GPT nvme image.
    // loop0's registry name is its backing file's name, and nvme0n1 has no vendor or model files,
    // so its name is empty.
    const DiskWant want[] = {{"loop0", 5, 1, 0, 65536, 7, 0, "loop.img"},
                             {"nvme0n1", 0, 2, 1, 131072, 259, 0, ""},
                             {"sdb", 4, 1, 1, 131072, 8, 16, "Generic Flash Disk"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(disks[i]->GetType(), kDeviceDisk);
        EXPECT_EQ(disks[i]->IsPermitted(), 1);
        auto* r = DiskRecord(disks[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->bsdName, want[i].name);
        EXPECT_EQ(r->flag, 0);
        EXPECT_EQ(r->busType, want[i].bus);
        EXPECT_EQ(r->partitionScheme, want[i].scheme);
        EXPECT_EQ(r->writable, want[i].writable);
        EXPECT_EQ(r->sectorSize, 512);
        EXPECT_EQ(r->totalSectors, want[i].sectors);
        // The geometry is synthetic: 255 heads × 63 sectors makes 16065 sectors a cylinder, so
        // 131072 sectors give 8 cylinders and 65536 give 4.
        EXPECT_EQ(r->cylinders, want[i].sectors / 16065);
        EXPECT_EQ(r->heads, 255);
        EXPECT_EQ(r->sectorsPerTrack, 63);
        // deviceId holds the major:minor from sysfs, compared here as a dev_t built with makedev.
        EXPECT_EQ(static_cast<dev_t>(r->deviceId), makedev(want[i].major, want[i].minor));
        EXPECT_STREQ(r->registryName, want[i].registry);
    }
    IStorageDevice* loop = disks[0];
    IStorageDevice* nvme = disks[1];
    IStorageDevice* usb = disks[2];

    // USB: the two live volumes, then the third partition, which the kernel
    // does not show, converted. It is as large as sdb2 but starts elsewhere.
    auto usbVolumes = Volumes(e, usb);
    ASSERT_EQ(usbVolumes.size(), 3u);
    auto* v1 = VolumeRecord(usbVolumes[0]);
    auto* v2 = VolumeRecord(usbVolumes[1]);
    auto* v3 = VolumeRecord(usbVolumes[2]);
    ASSERT_TRUE(v1 && v2 && v3);
    // Live volumes are CVolumeDevice; the converted third one below is
    // CPartitionVirtualVolumeDevice.
    EXPECT_NE(dynamic_cast<CVolumeDevice*>(usbVolumes[0]), nullptr);
    EXPECT_STREQ(v1->bsdName, "sdb1");
    EXPECT_EQ(v1->partitionNumber, 1);
    EXPECT_EQ(v1->startSector, 2048);
    EXPECT_EQ(v1->totalSectors, 32768);
    EXPECT_EQ(v1->sectorSize, 512);
    // sdb1 is recognised from its own node image (sdb1.img), through the FAT-only recogniser rows.
    EXPECT_EQ(v1->fileSystemType, FS_FAT16);
    EXPECT_STREQ(v1->label, "USBSTICK");
    EXPECT_STREQ(v1->volumeName, "USBSTICK");
    EXPECT_EQ(v1->mounted, 1);
    EXPECT_EQ(v1->disk, usb);
    EXPECT_EQ(static_cast<dev_t>(v1->deviceId), makedev(8, 17));
    EXPECT_STREQ(v2->bsdName, "sdb2");
    EXPECT_EQ(v2->partitionNumber, 2);
    EXPECT_EQ(v2->startSector, 34816);
    EXPECT_EQ(v2->fileSystemType, FS_UNKNOWN);
    EXPECT_STREQ(v2->label, "");
    EXPECT_STREQ(v2->volumeName, "sdb2");  // no label, not mounted: the kernel name
    EXPECT_EQ(v2->mounted, 0);
    EXPECT_NE(dynamic_cast<CPartitionVirtualVolumeDevice*>(usbVolumes[2]), nullptr);
    EXPECT_EQ(usbVolumes[2]->GetType(), kDeviceVolume);
    EXPECT_EQ(v3->partitionNumber, 3);
    // Partition 3 starts at 67584 = 34816 + 32768, right after sdb2, with the same 32768-sector
    // size.
    EXPECT_EQ(v3->startSector, 67584);
    EXPECT_EQ(v3->totalSectors, 32768);
    // A converted volume has no kernel node, so its bsd name is empty. With no label it also has
    // no volume name, unlike sdb2, which falls back to its kernel name.
    EXPECT_STREQ(v3->bsdName, "");
    EXPECT_STREQ(v3->volumeName, "");
    EXPECT_EQ(v3->mounted, 0);
    EXPECT_EQ(v3->disk, usb);
    // The disk keeps copies of its live volumes' records.
    std::vector<CCollectedVolumeDeviceInfoStruct> kept;
    // GetVolumes counts only the live volumes (sdb1, sdb2), not the converted third one.
    ASSERT_EQ(dynamic_cast<CDiskDevice*>(usb)->GetVolumes(kept), 2);
    EXPECT_STREQ(kept[1].bsdName, "sdb2");

    auto usbParts = Partitions(e, usb);
    ASSERT_EQ(usbParts.size(), 3u);
    const long long starts[] = {2048, 34816, 67584};
    for (int i = 0; i < 3; ++i) {
        auto* p = PartitionRecord(usbParts[static_cast<size_t>(i)]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->partitionIndex, i + 1);
        EXPECT_EQ(p->startSector, starts[i]);
        EXPECT_EQ(p->sectorCount, 32768);
        EXPECT_EQ(p->sectorSize, 512);
        EXPECT_EQ(p->disk, usb);
        // Partitions carry their disk's device id, not one of their own.
        EXPECT_EQ(p->deviceId, DiskRecord(usb)->deviceId);
        EXPECT_EQ(p->fileSystemType, i == 0 ? FS_FAT16 : FS_UNKNOWN);
    }

    // NVMe: both partitions live, with the GUIDs sgdisk was given; nothing
    // converted.
    auto nvmeVolumes = Volumes(e, nvme);
    ASSERT_EQ(nvmeVolumes.size(), 2u);
    auto* n1 = VolumeRecord(nvmeVolumes[0]);
    auto* n2 = VolumeRecord(nvmeVolumes[1]);
    ASSERT_TRUE(n1 && n2);
    EXPECT_STREQ(n1->bsdName, "nvme0n1p1");
    // These are the type and unique GUIDs the fixture script gave sgdisk; Guid() turns them back
    // into text to compare.
    EXPECT_EQ(Guid(n1->gptType), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(Guid(n1->gptPartition), "A1A1A1A1-0000-4000-8000-000000000001");
    EXPECT_EQ(n2->startSector, 34816);
    EXPECT_EQ(n2->totalSectors, 49152);
    EXPECT_EQ(Guid(n2->gptType), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    EXPECT_EQ(Guid(n2->gptPartition), "A1A1A1A1-0000-4000-8000-000000000002");
    auto nvmeParts = Partitions(e, nvme);
    ASSERT_EQ(nvmeParts.size(), 2u);
    EXPECT_EQ(Guid(PartitionRecord(nvmeParts[1])->gptPartition),
              "A1A1A1A1-0000-4000-8000-000000000002");

    // Loop: no partition the kernel shows, so both table entries arrive as
    // converted volumes, the file system named through the window.
    auto loopVolumes = Volumes(e, loop);
    ASSERT_EQ(loopVolumes.size(), 2u);
    auto* l1 = VolumeRecord(loopVolumes[0]);
    auto* l2 = VolumeRecord(loopVolumes[1]);
    ASSERT_TRUE(l1 && l2);
    EXPECT_EQ(l1->partitionNumber, 1);
    EXPECT_EQ(l1->fileSystemType, FS_FAT16);
    EXPECT_STREQ(l1->label, "LOOPVOL");
    // Named by its label as a live volume is, not left untitled.
    EXPECT_STREQ(l1->volumeName, "LOOPVOL");
    EXPECT_EQ(l1->startSector, 2048);
    // Loop partition 1 covers 20480 sectors, so partition 2 starts at 2048 + 20480 = 22528.
    EXPECT_EQ(l1->totalSectors, 20480);
    EXPECT_EQ(l2->partitionNumber, 2);
    EXPECT_EQ(l2->startSector, 22528);
    // The converted volume reads its partition: sector 0 is the FAT boot sector.
    std::vector<uint8_t> sector(512);
    // Sector 0 of the converted volume is the partition's first sector, so reads go through an
    // offset window on the disk.
    ASSERT_EQ(loopVolumes[0]->ReadSector(sector.data(), 0, 1), 1);
    // In a FAT12/16 boot sector the file-system type text sits at byte offset 54.
    EXPECT_EQ(std::memcmp(sector.data() + 54, "FAT16   ", 8), 0);

    // Converted volumes belong to the enumerator: asking again gives the
    // same devices (the sanitizer build sees a leak otherwise).
    EXPECT_EQ(Volumes(e, loop), loopVolumes);
    EXPECT_EQ(Volumes(e, usb), usbVolumes);
    EXPECT_EQ(e.Uninit(), VK_OK);
}

TEST_F(EnumDeviceTest, ArrayProtocolAndStates) {
    CEnumDeviceEx e(Env());
    // n starts nonzero to show that the refused calls are judged on state alone.
    int n = 5;
    IStorageDevice* slots[8] = {};
    // Before Init every query is refused.
    EXPECT_TRUE(ResultIs(e.EnumDiskDevice(nullptr, n), kModuleEnumDevice, kErrNotInitialised));
    EXPECT_TRUE(
        ResultIs(e.EnumVolumeDevice(slots[0], slots, n), kModuleEnumDevice, kErrNotInitialised));
    EXPECT_TRUE(
        ResultIs(e.EnumPartitionDevice(slots[0], slots, n), kModuleEnumDevice, kErrNotInitialised));
    EXPECT_TRUE(ResultIs(e.Uninit(), kModuleEnumDevice, kErrNotInitialised));

    ASSERT_EQ(e.Init(), VK_OK);
    auto disks = Disks(e);
    // The same three disks as in the catalogue test; sdb is last, and it has three volumes (two
    // live, one converted).
    ASSERT_EQ(disks.size(), 3u);
    IStorageDevice* usb = disks[2];

    struct Case {
        const char* what;
        bool nullOut;
        int count;
        uint32_t error;  // 0: success
        int countAfter;
    };
    // For sdb's three volumes: a null array reports 3, too small an array fails and leaves n as it
    // was, an exact or larger array gets n set to 3, and a count of 0 with an array succeeds and
    // fills nothing.
    const Case cases[] = {
        {"null array asks for the number", true, 0, 0, 3},
        {"array one too small", false, 2, kErrArrayTooSmall, 2},
        {"array of the right size", false, 3, 0, 3},
        {"larger array", false, 8, 0, 3},
        {"count 0 fills nothing", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(std::begin(slots), std::end(slots), nullptr);
        n = c.count;
        VKRESULT r = e.EnumVolumeDevice(usb, c.nullOut ? nullptr : slots, n);
        if (c.error) {
            EXPECT_TRUE(ResultIs(r, kModuleEnumDevice, c.error));
            // A too-small array is left untouched; slots were cleared before each case.
            EXPECT_EQ(slots[0], nullptr) << "nothing filled";
        } else {
            EXPECT_EQ(r, VK_OK);
        }
        EXPECT_EQ(n, c.countAfter);
        // Where the call succeeded with a real array and room, slot 2 (the third volume) must be
        // filled.
        if (!c.nullOut && !c.error && c.count) {
            EXPECT_NE(slots[2], nullptr);
        }
    }
    n = 0;
    // A null disk gives kErrNoInformation rather than kErrBadArgument.
    EXPECT_TRUE(
        ResultIs(e.EnumVolumeDevice(nullptr, nullptr, n), kModuleEnumDevice, kErrNoInformation));
    EXPECT_TRUE(
        ResultIs(e.EnumPartitionDevice(nullptr, nullptr, n), kModuleEnumDevice, kErrNoInformation));
    // A disk object this enumerator did not produce, so both queries reject it as a bad argument.
    IStorageDevice* stranger = CreateDiskDevice("/nonexistent");
    EXPECT_TRUE(
        ResultIs(e.EnumVolumeDevice(stranger, nullptr, n), kModuleEnumDevice, kErrBadArgument));
    EXPECT_TRUE(
        ResultIs(e.EnumPartitionDevice(stranger, nullptr, n), kModuleEnumDevice, kErrBadArgument));
    delete stranger;

    // Re-enumeration after a disk left.
    EXPECT_EQ(e.Uninit(), VK_OK);
    // Init reads the tree afresh, so a disk removed between Uninit and Init is gone from the next
    // listing.
    tree_->Remove("nvme0n1");
    ASSERT_EQ(e.Init(), VK_OK);
    EXPECT_EQ(Disks(e).size(), 2u);
    EXPECT_EQ(e.Uninit(), VK_OK);
    EXPECT_TRUE(ResultIs(e.EnumDiskDevice(nullptr, n), kModuleEnumDevice, kErrNotInitialised));
}

TEST_F(EnumDeviceTest, NoDiskLeavesTheEnumeratorUninitialised) {
    // Of the entries left, loop1 is too small, loop2 is idle and sr0 is a DVD, so none of them is
    // listed.
    for (const char* name : {"sdb", "nvme0n1", "loop0"})
        tree_->Remove(name);
    CEnumDeviceEx e(Env());
    // Init fails when no disk is listed, and the enumerator stays uninitialised, so queries are
    // refused.
    EXPECT_TRUE(ResultIs(e.Init(), kModuleEnumDevice, kErrFailed));
    int n = 0;
    EXPECT_TRUE(ResultIs(e.EnumDiskDevice(nullptr, n), kModuleEnumDevice, kErrNotInitialised));
}

TEST_F(EnumDeviceTest, BadEntriesAreListedOrSkippedNeverFatal) {
    // sdb2's size vanished between reads; nvme0n1's node is gone; loop0 is
    // not ours to read; a disk whose table lies.
    tree_->Remove("sdb/sdb2/size");
    // Without its node, nvme0n1 disappears from the listing, which is why only three disks remain
    // below.
    fs::remove(dir_ / "dev" + "/nvme0n1");
    // liar.img's partition table names partitions that run past the 32768 sectors this disk
    // reports.
    tree_->AddDisk({"loop3", "7:3", 32768, false, false, 512, "", Image("liar.img")});
    Node("loop3", "liar.img");
    // A card reader without a card, and the kernel's view of an extended
    // partition (two sectors, no entry of that number in the table).
    tree_->AddDisk({"sdz", "65:144", 0, false, true, 512, kUsbPath, ""});
    Node("sdz", "tiny.img");
    // Two sectors at 100352, index 4; usb.img's table has no fourth entry, and the listing below
    // shows that this entry becomes no volume.
    tree_->AddPartition("sdb", "sdb4", "8:20", 4, 100352, 2);
    Node("sdb4", "tiny.img");
    DenyingRawIo io;
    // Opening loop0's node fails with EACCES, standing in for a device the process may not read.
    io.Deny(dir_ / "dev" + "/loop0", EACCES);
    // Installs io as the raw I/O for this scope, so the code under test opens and reads through
    // it.
    velmora::platform::ScopedRawIo scoped(&io);

    CEnumDeviceEx e(Env());
    ASSERT_EQ(e.Init(), VK_OK);
    auto disks = Disks(e);
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_STREQ(DiskRecord(disks[0])->bsdName, "loop0");
    EXPECT_STREQ(DiskRecord(disks[1])->bsdName, "loop3");
    EXPECT_STREQ(DiskRecord(disks[2])->bsdName, "sdb");

    // Listed with its record, marked as not readable; nothing inside it known.
    IStorageDevice* denied = disks[0];
    EXPECT_EQ(denied->IsPermitted(), 0);
    // The size still comes from sysfs even though the node could not be opened.
    EXPECT_EQ(DiskRecord(denied)->totalSectors, 65536);
    EXPECT_EQ(DiskRecord(denied)->partitionScheme, 0);
    EXPECT_TRUE(Partitions(e, denied).empty());
    auto deniedVolumes = Volumes(e, denied);
    // A disk that cannot be read still gives one whole-disk volume, numbered -1, with an unknown
    // file system.
    ASSERT_EQ(deniedVolumes.size(), 1u);
    EXPECT_EQ(deniedVolumes[0]->IsPermitted(), 0);
    EXPECT_EQ(VolumeRecord(deniedVolumes[0])->partitionNumber, -1);
    EXPECT_EQ(VolumeRecord(deniedVolumes[0])->fileSystemType, FS_UNKNOWN);

    // The lying table: the first entry is cut at the disk's end, the one
    // starting beyond it is left out.
    auto liar = Partitions(e, disks[1]);
    ASSERT_EQ(liar.size(), 1u);
    EXPECT_EQ(PartitionRecord(liar[0])->startSector, 2048);
    // The first entry is cut to end at the disk's last sector: 32768 - 2048 = 30720 sectors.
    EXPECT_EQ(PartitionRecord(liar[0])->sectorCount, 32768 - 2048);
    EXPECT_EQ(Volumes(e, disks[1]).size(), 1u);

    // sdb2 is no longer a live volume, so its table entry is offered as one.
    auto usbVolumes = Volumes(e, disks[2]);
    // sdb1 is live; table entries 2 and 3 are converted, with empty bsd names.
    ASSERT_EQ(usbVolumes.size(), 3u);
    EXPECT_STREQ(VolumeRecord(usbVolumes[0])->bsdName, "sdb1");
    EXPECT_EQ(VolumeRecord(usbVolumes[1])->partitionNumber, 2);
    EXPECT_STREQ(VolumeRecord(usbVolumes[1])->bsdName, "");
    EXPECT_EQ(VolumeRecord(usbVolumes[2])->partitionNumber, 3);
}

TEST_F(EnumDeviceTest, DiskThatFailsEveryReadIsListedAndItsTableReadOnce) {
    const std::string node = dir_ / "dev" + "/sdb";
    DenyingRawIo io;
    io.FailReads(node);
    velmora::platform::ScopedRawIo scoped(&io);
    CEnumDeviceEx e(Env());
    ASSERT_EQ(e.Init(), VK_OK);
    // Taken right after Init, before any query runs.
    const int readsDuringInit = io.Reads(node);
    auto disks = Disks(e);
    ASSERT_EQ(disks.size(), 3u);
    IStorageDevice* usb = disks[2];
    // Scheme 0 means no table was read, so no partitions are listed.
    EXPECT_EQ(DiskRecord(usb)->partitionScheme, 0);
    EXPECT_TRUE(Partitions(e, usb).empty());
    // Its kernel partitions are still offered: their own nodes read fine.
    auto volumes = Volumes(e, usb);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(VolumeRecord(volumes[0])->fileSystemType, FS_FAT16);

    // A dying disk may take long to fail each read: enumeration reads its
    // table once, not once per disk, volume and partition pass.
    io.ResetCounts();
    // A fresh ReadDiskTable on the same disk makes one full table read; the count it leaves must
    // equal Init's count, which shows Init read the table once.
    DiskTable again = ReadDiskTable(usb);
    EXPECT_FALSE(again.read);
    EXPECT_GT(readsDuringInit, 0);
    EXPECT_EQ(readsDuringInit, io.Reads(node));
}

TEST_F(EnumDeviceTest, UnpartitionedDiskIsItsOwnVolume) {
    // A FAT file system straight on a loop device, cut out of loop.img.
    ASSERT_TRUE(enumtest::CopySectors(Image("loop.img"), dir_ / "plain.img", 2048, 20480));
    for (const char* name : {"sdb", "nvme0n1", "loop0"})
        tree_->Remove(name);
    // The backing file is given as a full path into dir_, not through Image(), since plain.img
    // lives in this test's own directory.
    tree_->AddDisk({"loop4", "7:4", 20480, false, false, 512, "", dir_ / "plain.img"});
    fs::create_symlink(dir_ / "plain.img", dir_ / "dev" + "/loop4");
    CEnumDeviceEx e(Env());
    ASSERT_EQ(e.Init(), VK_OK);
    auto disks = Disks(e);
    ASSERT_EQ(disks.size(), 1u);
    auto volumes = Volumes(e, disks[0]);
    ASSERT_EQ(volumes.size(), 1u);
    auto* v = VolumeRecord(volumes[0]);
    // A volume that is the whole disk is numbered -1 and starts at sector 0.
    EXPECT_EQ(v->partitionNumber, -1);
    EXPECT_STREQ(v->bsdName, "loop4");
    EXPECT_EQ(v->startSector, 0);
    EXPECT_EQ(v->totalSectors, 20480);
    EXPECT_EQ(v->fileSystemType, FS_FAT16);
    // Named by its FAT label, as a live volume is.
    EXPECT_STREQ(v->volumeName, "LOOPVOL");
}

TEST_F(EnumDeviceTest, FourKiBSectorDiskCountsInItsOwnSectors) {
    // sysfs gives starts and sizes in 512-byte units whatever the sector size.
    ASSERT_TRUE(enumtest::CopySectors(Image("disk4k.img"), dir_ / "sdc1.img", 2048, 16384));
    for (const char* name : {"sdb", "nvme0n1", "loop0"})
        tree_->Remove(name);
    // Size 32768 in 512-byte units with 4096-byte sectors: 32768 / 8 = 4096 sectors.
    tree_->AddDisk({"sdc", "8:32", 32768, false, false, 4096, kUsbPath, ""});
    tree_->AddPartition("sdc", "sdc1", "8:33", 1, 2048, 16384);
    Node("sdc", "disk4k.img");
    fs::create_symlink(dir_ / "sdc1.img", dir_ / "dev" + "/sdc1");
    CEnumDeviceEx e(Env());
    ASSERT_EQ(e.Init(), VK_OK);
    auto disks = Disks(e);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(DiskRecord(disks[0])->sectorSize, 4096);
    EXPECT_EQ(DiskRecord(disks[0])->totalSectors, 4096);
    EXPECT_EQ(DiskRecord(disks[0])->partitionScheme, 1);

    auto parts = Partitions(e, disks[0]);
    ASSERT_EQ(parts.size(), 2u);
    // sysfs start 2048 / 8 = 256 and size 16384 / 8 = 2048, in 4096-byte sectors.
    EXPECT_EQ(PartitionRecord(parts[0])->startSector, 256);
    EXPECT_EQ(PartitionRecord(parts[0])->sectorCount, 2048);
    EXPECT_EQ(PartitionRecord(parts[0])->sectorSize, 4096);

    // The live sdc1 covers table entry 1; entry 2 is converted.
    auto volumes = Volumes(e, disks[0]);
    ASSERT_EQ(volumes.size(), 2u);
    auto* v1 = VolumeRecord(volumes[0]);
    EXPECT_STREQ(v1->bsdName, "sdc1");
    EXPECT_EQ(v1->sectorSize, 4096);
    EXPECT_EQ(v1->startSector, 256);
    EXPECT_EQ(v1->totalSectors, 2048);
    auto* v2 = VolumeRecord(volumes[1]);
    EXPECT_EQ(v2->partitionNumber, 2);
    // Entry 2 follows entry 1: 256 + 2048 = 2304, and its 1024 sectors come from the table.
    EXPECT_EQ(v2->startSector, 2304);
    EXPECT_EQ(v2->totalSectors, 1024);
    std::vector<char> sector(4096);
    ASSERT_EQ(volumes[0]->GetSectorSize(), 4096);
    // One 4096-byte sector is read, and the first five bytes hold the marker the fixture put at
    // each partition's start. This shows that both the live and the converted volume read at the
    // right offset.
    ASSERT_EQ(volumes[0]->ReadSector(sector.data(), 0, 1), 1);
    EXPECT_EQ(std::string(sector.data(), 5), "P1-4K");
    ASSERT_EQ(volumes[1]->GetSectorSize(), 4096);
    ASSERT_EQ(volumes[1]->ReadSector(sector.data(), 0, 1), 1);
    EXPECT_EQ(std::string(sector.data(), 5), "P2-4K");
}

// Uses the fake FAT recogniser only to decide. Where FAT is found it reports APFS with the label
// "container", so sdb1 is treated as an APFS volume and every other volume as unknown.
IVolumeAnalyze* FatAsApfs(IStorageDevice* device, unsigned long long start) {
    IVolumeAnalyze* fat = enumtest::CreateFakeFat(device, start);
    const bool known = fat->GetFileSystemType() != FS_UNKNOWN;
    delete fat;
    return new enumtest::FakeFatAnalyze(known ? FS_APFS : FS_UNKNOWN, known ? "container" : "");
}

TEST_F(EnumDeviceTest, ApfsVolumeTakesTheNameOfItsContainersFirstVolume) {
    // The row says which volumes the container listing names and how the
    // listed volume's device reaches the volume device: the planned APFS row
    // does both; a row that does not name from the listing leaves the
    // recogniser's label, one without a device setter only the names.
    struct Case {
        const char* what;
        bool rowNamesFromListing;
        bool rowSetsDevice;
    };
    for (const Case& c :
         {Case{"planned row", true, true}, Case{"row without the listing", false, true},
          Case{"row without a device setter", true, false}}) {
        SCOPED_TRACE(c.what);
        SearcherRow apfs = velmora::test::PlannedRow(SEARCHER_APFS);
        // The row's recogniser is swapped for FatAsApfs, so the APFS path runs over the FAT
        // images.
        apfs.createVolumeAnalyze = &FatAsApfs;
        if (!c.rowNamesFromListing)
            apfs.namedByContainerListing = 0;
        if (!c.rowSetsDevice)
            apfs.setContainerDevice = nullptr;
        // Only the APFS row is installed for this case, in place of the FAT-only rows.
        velmora::test::ScopedSearcherRows apfsOnly({apfs});
        auto listing = std::make_shared<velmora::platform::FixedContainerListing>();
        // 150 characters, longer than the label field, to check that the copy into the label is
        // cut.
        const std::string longName(150, 'N');
        // The listing is keyed by the upper-case node name; the second value is the device that
        // the row's setter copies to the volume.
        listing->Add("SDB1", {longName, "disk3s1"});
        EnumDeviceEnvironment env = Env();
        env.containers = listing;
        CEnumDeviceEx e(env);
        ASSERT_EQ(e.Init(), VK_OK);
        auto disks = Disks(e);
        ASSERT_EQ(disks.size(), 3u);
        auto volumes = Volumes(e, disks[2]);
        // Only the first volume (sdb1) is checked; it is the one FatAsApfs turns into APFS.
        ASSERT_GE(volumes.size(), 1u);
        auto* v = VolumeRecord(volumes[0]);
        EXPECT_EQ(v->fileSystemType, FS_APFS);
        const char* devicePath = dynamic_cast<CVolumeDevice*>(volumes[0])->GetApfsDevicePath();
        // Without naming from the listing, the recogniser's own label stays and no device path is
        // set.
        if (!c.rowNamesFromListing) {
            EXPECT_EQ(std::string(v->label), "container");
            EXPECT_STREQ(devicePath, "");
            continue;
        }
        // The name is cut to the label field, never written past it.
        EXPECT_EQ(std::string(v->label), longName.substr(0, sizeof(v->label) - 1));
        EXPECT_EQ(std::string(v->volumeName), longName);
        EXPECT_STREQ(devicePath, c.rowSetsDevice ? "disk3s1" : "");
    }
}

// ---- the merge rule on records alone ----

struct Geometry {
    // Sector size, start sector and sector count, in the record order that FakePartition and
    // FakeVolume fill.
    long long ssz, start, count;
};

std::unique_ptr<IStorageDevice> FakeDisk() {
    auto* disk = new CDiskDevice("/nonexistent");
    auto* info = new CCollectDiskDeviceInfoStruct{};
    info->sectorSize = 512;
    // 1 << 22 = 4194304 sectors, large enough for every geometry used below.
    info->totalSectors = 1 << 22;
    disk->SetPrivateData(CreateDiskDeviceData(info));
    return std::unique_ptr<IStorageDevice>(disk);
}

std::unique_ptr<IStorageDevice> FakePartition(IStorageDevice* disk, Geometry g, int index) {
    // CreatePartitionDevice gets the same start and count as the record.
    auto* p = CreatePartitionDevice(disk, g.start, g.count);
    auto* info = new CCollectedPartitionDeviceInfoStruct{};
    info->sectorSize = g.ssz;
    info->sectorCount = g.count;
    info->startSector = g.start;
    info->partitionIndex = index;
    info->disk = disk;
    info->fileSystemType = FS_UNKNOWN;
    p->SetPrivateData(CreatePartitionDeviceData(info));
    return std::unique_ptr<IStorageDevice>(p);
}

std::unique_ptr<IStorageDevice> FakeVolume(IStorageDevice* disk, Geometry g, int number) {
    auto* v = CreateVolumeDevice("/nonexistent");
    auto* info = new CCollectedVolumeDeviceInfoStruct{};
    info->sectorSize = g.ssz;
    info->totalSectors = g.count;
    info->startSector = g.start;
    info->partitionNumber = number;
    info->disk = disk;
    v->SetPrivateData(CreateVolumeDeviceData(info));
    return std::unique_ptr<IStorageDevice>(v);
}

// 10 MiB is 20480 sectors of 512 bytes, so 20480 more sectors still counts as the same device and
// 20481 does not. The 4096-byte case covers the same bytes (256 × 8 = 2048, 5120 × 8 = 40960) but
// differs in sector size. A volume start of 0 is not compared with the partition's start.
TEST(MergeVolumeAndPartition, SameDeviceNeedsSameStartSectorSizeAndSizeWithinTenMiB) {
    auto disk = FakeDisk();
    struct Case {
        const char* what;
        Geometry partition, volume;
        int same;
    };
    const Case cases[] = {
        {"identical", {512, 2048, 40960}, {512, 2048, 40960}, 1},
        {"exactly 10 MiB larger", {512, 2048, 40960 + 20480}, {512, 2048, 40960}, 1},
        {"10 MiB and one sector larger", {512, 2048, 40960 + 20481}, {512, 2048, 40960}, 0},
        {"10 MiB smaller", {512, 2048, 40960}, {512, 2048, 40960 + 20480}, 1},
        {"other sector size", {512, 2048, 40960}, {4096, 256, 5120}, 0},
        {"same size, other start", {512, 43008, 40960}, {512, 2048, 40960}, 0},
        {"volume start not known", {512, 43008, 40960}, {512, 0, 40960}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = FakePartition(disk.get(), c.partition, 1);
        auto v = FakeVolume(disk.get(), c.volume, 1);
        int same = -1;
        EXPECT_EQ(CMergeVolumeAndPartition::IsSameDevice(p.get(), v.get(), same), VK_OK);
        EXPECT_EQ(same, c.same);
    }
}

// The volume matches p1; p2 has the same size but another start, so it is converted into a volume
// placed after the live one.
TEST(MergeVolumeAndPartition, OneVolumeDoesNotHideTwoPartitionsOfItsSize) {
    auto disk = FakeDisk();
    auto v = FakeVolume(disk.get(), {512, 2048, 40960}, 1);
    auto p1 = FakePartition(disk.get(), {512, 2048, 40960}, 1);
    auto p2 = FakePartition(disk.get(), {512, 43008, 40960}, 2);
    IStorageDevice* volumes[] = {v.get()};
    IStorageDevice* parts[] = {p1.get(), p2.get()};
    DevList out;
    ASSERT_EQ(CMergeVolumeAndPartition::MergeAsVolume(out, volumes, 1, parts, 2), VK_OK);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], v.get());
    auto* converted = VolumeRecord(out[1]);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->partitionNumber, 2);
    EXPECT_EQ(converted->startSector, 43008);
    EXPECT_EQ(converted->mounted, 0);
    // A converted volume from MergeAsVolume is owned by the caller here, so the test deletes it.
    delete out[1];
}

TEST(VolumePartitionConverter, RefusesWhatIsNotAPartitionWithARecord) {
    auto disk = FakeDisk();
    IStorageDevice* out = nullptr;
    // A disk is not a partition, so it is a bad argument.
    EXPECT_TRUE(ResultIs(CVolumePartitionConverter::ConvertPartition2Volume(&out, disk.get()),
                         kModuleEnumDevice, kErrBadArgument));
    std::unique_ptr<IStorageDevice> bare(CreatePartitionDevice(disk.get(), 0, 10));
    // A partition device with no record attached gives kErrNoInformation, and the output is left
    // null.
    EXPECT_TRUE(ResultIs(CVolumePartitionConverter::ConvertPartition2Volume(&out, bare.get()),
                         kModuleEnumDevice, kErrNoInformation));
    EXPECT_EQ(out, nullptr);

    CCollectedPartitionDeviceInfoStruct p{};
    CCollectedVolumeDeviceInfoStruct v{};
    // The target volume record comes in with a nonzero flag, which the conversion refuses as not
    // supported.
    v.flag = 1;
    EXPECT_TRUE(ResultIs(CVolumePartitionConverter::PartitionInfo2VolumeInfo(&v, &p),
                         kModuleEnumDevice, kErrNotSupported));
}

// A converted partition is named by its file system's label, as a live
// volume is; without a label it stays unnamed. A label that fills its whole
// field (no terminator) is cut, never read past.
TEST(VolumePartitionConverter, NamesTheVolumeByItsLabel) {
    // Fills the label field completely, leaving no room for a terminator.
    const std::string full(sizeof(CCollectedPartitionDeviceInfoStruct{}.label), 'L');
    const struct {
        std::string label;
        std::string name;
    } cases[] = {
        {"PHOTOS", "PHOTOS"},
        {"", ""},
        {full, full.substr(0, full.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CCollectedPartitionDeviceInfoStruct p{};
        std::memcpy(p.label, c.label.data(), c.label.size());
        p.sectorSize = 512;
        p.sectorCount = 2048;
        p.partitionIndex = 1;
        CCollectedVolumeDeviceInfoStruct v{};
        // The names are filled with 'x' first, so the checks show that the converter writes them
        // and clears the bsd name.
        std::memset(v.volumeName, 'x', sizeof(v.volumeName));
        std::memset(v.bsdName, 'x', sizeof(v.bsdName));
        ASSERT_EQ(CVolumePartitionConverter::PartitionInfo2VolumeInfo(&v, &p), VK_OK);
        // strnlen keeps the read inside the field even where no terminator was written.
        EXPECT_EQ(std::string(v.volumeName, strnlen(v.volumeName, sizeof(v.volumeName))), c.name);
        EXPECT_EQ(std::string(v.label), c.name);
        EXPECT_STREQ(v.bsdName, "");
        EXPECT_EQ(v.partitionNumber, 1);
    }
}

// Partitions come first, ordered by index; then volumes, with the whole-disk -1 before 3; a null
// entry goes last.
TEST(DevListSort, OrdersEachKindByItsKeyAndGroupsKinds) {
    auto disk = FakeDisk();
    auto v3 = FakeVolume(disk.get(), {512, 0, 1}, 3);
    auto vWhole = FakeVolume(disk.get(), {512, 0, 1}, -1);
    auto p2 = FakePartition(disk.get(), {512, 0, 1}, 2);
    auto p1 = FakePartition(disk.get(), {512, 0, 1}, 1);
    DevList list = {v3.get(), p2.get(), nullptr, vWhole.get(), p1.get()};
    CDevListSortAlgorithm::Sort(list);
    EXPECT_EQ(list, (DevList{p1.get(), p2.get(), vWhole.get(), v3.get(), nullptr}));
    // The list only borrows these devices; the unique_ptrs free them.
    list.clear();
}

// ---- the machine's own devices ----

// Whether the kernel shows a disk of its own (not a loop, RAM or swap device)
// with sectors: read from sysfs, not from the code under test, so a listing
// that lost every disk fails rather than skips.
bool KernelShowsADisk() {
    std::error_code ec;
    // The error_code form makes a missing /sys/block yield no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
        const std::string name = entry.path().filename();
        // rfind(prefix, 0) == 0 is a prefix test.
        if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0)
            continue;
        const std::string size = velmora::test::ReadText(entry.path() / "size");
        // A disk with size 0 (an empty reader) does not count.
        if (!size.empty() && std::strtoll(size.c_str(), nullptr, 10) > 0)
            return true;
    }
    return false;
}

TEST(EnumDeviceRealMachine, EnumeratesWithoutErrorWhateverItFinds) {
    if (!KernelShowsADisk())
        GTEST_SKIP() << "the kernel shows no disk on this machine";
    // The default environment reads the machine's own /sys, /proc/self/mountinfo and /dev.
    CEnumDeviceEx e;
    VKRESULT r = e.Init();
    ASSERT_EQ(r, VK_OK);
    for (IStorageDevice* disk : Disks(e)) {
        auto* record = DiskRecord(disk);
        ASSERT_NE(record, nullptr);
        EXPECT_GT(record->totalSectors, 0);
        for (IStorageDevice* v : Volumes(e, disk))
            EXPECT_NE(VolumeRecord(v), nullptr) << record->bsdName;
        for (IStorageDevice* p : Partitions(e, disk))
            EXPECT_EQ(p->GetType(), kDevicePartition);
    }
    EXPECT_EQ(e.Uninit(), VK_OK);
    // The process-wide one is the same kind of object and starts uninitialised.
    int n = 0;
    IEnumDeviceEx* shared = CreateEnumDeviceEx();
    // Every call returns the same process-wide object.
    EXPECT_EQ(shared, CreateEnumDeviceEx());
    EXPECT_TRUE(
        ResultIs(shared->EnumDiskDevice(nullptr, n), kModuleEnumDevice, kErrNotInitialised));
    // Left initialised on purpose: it is torn down at exit, after which the
    // sanitizer build would see any device freed twice or touched late.
    EXPECT_EQ(shared->Init(), r);
}

}  // namespace
