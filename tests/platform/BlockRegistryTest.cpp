/*
 * Tests the sysfs-backed block device listing. Each test lays out a sysfs tree in a TempDir,
 * either materialised from the shipped sample or built with FakeSysfsTree. It then points
 * SysfsBlockRegistry at that root, calls List() and checks the resulting BlockListing: the devices
 * in their listed order and the skipped entries with their reasons. Names and SkipReason reduce a
 * listing to values that are easy to compare. The last test calls ProtocolFromDevicePath and
 * BusTypeFromProtocol directly, with no tree at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/BlockRegistry.h"
#include "support/FakeSysfs.h"
#include "support/TestSupport.h"

using namespace velmora::platform;
using velmora::test::FakeBlockEntry;
using velmora::test::FakeSysfsTree;
using velmora::test::TempDir;

namespace {

// The sample lives in the source folder, so each test materialises it into a TempDir first and can
// rename or add entries there without touching the source.
std::string ShippedTree() {
    return velmora::test::SourceDir() + "/tests/platform/data/sysfs";
}

// Keeps the listing's order, so comparing against an expected vector also checks the order List()
// gives, e.g. each partition right after its disk.
std::vector<std::string> Names(const BlockListing& l) {
    std::vector<std::string> names;
    for (const auto& d : l.devices)
        names.push_back(d.bsdName);
    return names;
}

// An empty result means no skip under that name; the caller's find of a non-empty reason in "" is
// then npos, so the expectation fails instead of passing.
std::string SkipReason(const BlockListing& l, const std::string& name) {
    for (const auto& s : l.skipped)
        if (s.name == name)
            return s.reason;
    return {};
}

// One table row per device; whole disks carry -1 as number and 0 as start, as the rows below show.
struct Expected {
    std::string name, parent;
    bool whole, writable, optical, virtualLogical;
    uint64_t size;
    uint32_t blockSize;
    int number;
    uint64_t start;
    uint32_t major, minor;
    std::string protocol;
    BusType bus;
};

}  // namespace

TEST(BlockRegistry, ListsTheShippedTreeWithEveryField) {
    TempDir tmp;
    velmora::test::MaterialiseSysfsTree(ShippedTree(), tmp.path());
    BlockListing l = SysfsBlockRegistry(tmp.path()).List();

    // loop1 is in the sample but appears only among the skipped entries, not here.
    ASSERT_EQ(Names(l), (std::vector<std::string>{"dm-0", "loop0", "nvme0n1", "nvme0n1p1",
                                                  "nvme0n1p2", "sdb", "sdb1", "sdb2", "sr0"}));
    ASSERT_EQ(l.skipped.size(), 1u);
    EXPECT_EQ(l.skipped[0].name, "loop1");
    EXPECT_EQ(l.skipped[0].reason, "loop device without a backing file");

    const BusType O = BusType::Other;
    // Partition starts are byte offsets: nvme0n1p2 starts at 210763776 = 1048576 + 209715200, the
    // end of nvme0n1p1 (start 1048576, size 209715200).
    const std::vector<Expected> table = {
        {"dm-0", "", true, true, false, true, 209715200, 512, -1, 0, 253, 0, "", O},
        {"loop0", "", true, false, false, false, 4194304, 512, -1, 0, 7, 0, kProtocolVirtual,
         BusType::VirtualInterface},
        {"nvme0n1", "", true, true, false, false, 1073741824, 4096, -1, 0, 259, 0, kProtocolNvme,
         O},
        {"nvme0n1p1", "nvme0n1", false, true, false, false, 209715200, 4096, 1, 1048576, 259, 1,
         kProtocolNvme, O},
        {"nvme0n1p2", "nvme0n1", false, true, false, false, 862953472, 4096, 2, 210763776, 259, 2,
         kProtocolNvme, O},
        {"sdb", "", true, true, false, false, 67108864, 512, -1, 0, 8, 16, kProtocolUsb,
         BusType::Usb},
        {"sdb1", "sdb", false, true, false, false, 33554432, 512, 1, 1048576, 8, 17, kProtocolUsb,
         BusType::Usb},
        {"sdb2", "sdb", false, true, false, false, 32505856, 512, 2, 34603008, 8, 18, kProtocolUsb,
         BusType::Usb},
        {"sr0", "", true, false, true, false, 4700372992, 2048, -1, 0, 11, 0, kProtocolSata,
         BusType::Sata},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.name);
        const BlockDevice* d = FindBlockDevice(l, e.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->parentBsd, e.parent);
        EXPECT_EQ(d->whole, e.whole);
        EXPECT_EQ(d->writable, e.writable);
        EXPECT_EQ(d->optical, e.optical);
        EXPECT_EQ(d->virtualLogical, e.virtualLogical);
        EXPECT_EQ(d->sizeBytes, e.size);
        EXPECT_EQ(d->logicalBlockSize, e.blockSize);
        EXPECT_EQ(d->partitionNumber, e.number);
        EXPECT_EQ(d->startBytes, e.start);
        EXPECT_EQ(d->major, e.major);
        EXPECT_EQ(d->minor, e.minor);
        // deviceId must agree with the major and minor numbers packed by makedev, e.g. makedev(8,
        // 17) for sdb1.
        EXPECT_EQ(d->deviceId, makedev(e.major, e.minor));
        EXPECT_EQ(d->protocol, e.protocol);
        EXPECT_EQ(d->bus, e.bus);
    }
    // The expected path contains a blank, so this also checks that the backing file is read whole.
    EXPECT_EQ(FindBlockDevice(l, "loop0")->backingFile, "/var/tmp/disk image.img");
    EXPECT_EQ(FindBlockDevice(l, "sdb")->model, "Generic Flash Disk");
    EXPECT_TRUE(FindBlockDevice(l, "sdb")->removable);
    EXPECT_EQ(FindBlockDevice(l, "sr0")->model, "DVD-RW DRIVE");
    // nvme0n1p1 comes first among the partitions, ahead of nvme0n1p2.
    auto parts = PartitionsOf(l, "nvme0n1");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->bsdName, "nvme0n1p1");
}

// Some systems only offer /sys/class/block, where partitions also sit flat
// beside their disks: each must be listed once, under its disk.
TEST(BlockRegistry, ClassBlockLayoutGivesTheSameListing) {
    TempDir tmp;
    velmora::test::MaterialiseSysfsTree(ShippedTree(), tmp.path());
    // The listing of the untouched layout is the reference for the rearranged one.
    auto expected = Names(SysfsBlockRegistry(tmp.path()).List());
    namespace fs = std::filesystem;
    fs::create_directories(tmp / "sys/class");
    // Renaming keeps each partition folder nested under its disk; the two links then add flat
    // entries for sdb1 and nvme0n1p2, which must not be listed a second time.
    fs::rename(tmp / "sys/block", tmp / "sys/class/block");
    fs::create_directory_symlink(tmp / "sys/class/block/sdb/sdb1", tmp / "sys/class/block/sdb1");
    fs::create_directory_symlink(tmp / "sys/class/block/nvme0n1/nvme0n1p2",
                                 tmp / "sys/class/block/nvme0n1p2");
    EXPECT_EQ(Names(SysfsBlockRegistry(tmp.path()).List()), expected);
}

TEST(BlockRegistry, PartitionOfAReadOnlyDiskIsReadOnlyAndPartitionsSortByNumber) {
    TempDir tmp;
    FakeSysfsTree tree(tmp.path());
    // The device path runs through an ata folder, which is why the disk is expected on the Sata
    // bus below.
    tree.AddDisk({"sdc", "8:32", 40960, true, false, 512,
                  "sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", ""});
    tree.AddPartition("sdc", "sdc5", "8:37", 5, 8192, 2048);
    tree.AddPartition("sdc", "sdc10", "8:42", 10, 12288, 2048);
    tree.AddPartition("sdc", "sdc2", "8:34", 2, 2048, 4096);
    BlockListing l = SysfsBlockRegistry(tmp.path()).List();
    // The order is by partition number, not by name: sdc10 sorts after sdc5 although "sdc10" sorts
    // before "sdc5" as text.
    EXPECT_EQ(Names(l), (std::vector<std::string>{"sdc", "sdc2", "sdc5", "sdc10"}));
    // Every entry here, partitions included, is expected to be read-only, since the disk is.
    for (const auto& d : l.devices)
        EXPECT_FALSE(d.writable) << d.bsdName;
    EXPECT_EQ(FindBlockDevice(l, "sdc")->bus, BusType::Sata);
}

// The disk's name comes from its model; a vendor only ever precedes a model
// and is left out when it is a bus number (virtio gives "0x1af4" and no
// model: the disk then has no name rather than a number for one).
TEST(BlockRegistry, DiskNameIsTheModelNeverAVendorNumber) {
    // The vendor "0x1AF4" is dropped like "0x1af4", so upper-case hex digits count too. "DEC" is
    // kept because it has no 0x prefix. Padding is trimmed, and a vendor without a model gives no
    // name.
    struct Case {
        const char* what;
        const char* vendor;  // null: no such file
        const char* model;
        std::string name;
    } cases[] = {
        {"virtio: vendor number, no model", "0x1af4", nullptr, ""},
        {"vendor number before a model", "0x1AF4", "QEMU HARDDISK", "QEMU HARDDISK"},
        {"vendor word of hex letters", "DEC", "RZ26", "DEC RZ26"},
        {"word vendor and padded model", "ATA     ", "Samsung SSD 860 ", "ATA Samsung SSD 860"},
        {"model alone", nullptr, "Fake NVMe 1GB", "Fake NVMe 1GB"},
        {"vendor word alone", "Kingston", nullptr, ""},
        {"blank model", "SanDisk", "   ", ""},
        {"control characters become blanks", nullptr, "Card\tReader", "Card Reader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        FakeSysfsTree tree(tmp.path());
        // The vendor and model files are written under this device folder, which AddDisk is given
        // as the disk's device path.
        const std::string device = "sys/devices/pci0000:00/0000:00:04.0/virtio1";
        tree.AddDisk({"vda", "252:0", 40960, false, false, 512, device, ""});
        if (c.vendor)
            velmora::test::fake_sysfs_detail::Write(tmp / (device + "/vendor"), c.vendor);
        if (c.model)
            velmora::test::fake_sysfs_detail::Write(tmp / (device + "/model"), c.model);
        BlockListing l = SysfsBlockRegistry(tmp.path()).List();
        const BlockDevice* vda = FindBlockDevice(l, "vda");
        ASSERT_NE(vda, nullptr);
        EXPECT_EQ(vda->model, c.name);
    }
}

// Damaged, half-written or vanishing entries: each is skipped with a reason
// (or listed with a safe value), never fatal, and the rest is still listed.
TEST(BlockRegistry, DamagedEntriesAreSkippedWithAReasonOrGivenSafeValues) {
    // Each case damages a fresh tree of disk sdc (with partition sdc1) and disk sdd. listed is the
    // exact expected order, and skipped maps each name to a substring of its reason.
    struct Case {
        const char* what;
        std::function<void(FakeSysfsTree&, const std::string& root)> damage;
        std::vector<std::string> listed;
        std::map<std::string, std::string> skipped;  // name → part of the reason
        std::function<void(const BlockListing&)> check;
    };
    // Used by cases whose damage only changes a value, so every device is still listed.
    const std::vector<std::string> all = {"sdc", "sdc1", "sdd"};
    // "18446744073709551615" is the largest uint64, so the size in bytes cannot fit and is
    // reported out of range. A removed partition folder leaves no skip entry: sdc1 is simply not
    // listed.
    const std::vector<Case> cases = {
        {"no dev file",
         [](FakeSysfsTree& t, auto&) { t.Remove("sdc/dev"); },
         {"sdd"},
         {{"sdc", "dev unreadable"}},
         {}},
        {"dev not numbers",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdc", "dev", "eight"); },
         {"sdd"},
         {{"sdc", "major:minor"}},
         {}},
        {"minor too large",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdc/sdc1", "dev", "8:99999999"); },
         {"sdc", "sdd"},
         {{"sdc1", "major:minor"}},
         {}},
        {"size not a number",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdc", "size", "12x"); },
         {"sdd"},
         {{"sdc", "size unreadable"}},
         {}},
        {"size overflows bytes",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdc", "size", "18446744073709551615"); },
         {"sdd"},
         {{"sdc", "out of range"}},
         {}},
        {"size is a folder",
         [](FakeSysfsTree& t, auto& root) {
             // The file is swapped for a folder of the same name, so a read of size fails.
             t.Remove("sdc/size");
             std::filesystem::create_directories(root + "/sys/block/sdc/size");
         },
         {"sdd"},
         {{"sdc", "size unreadable"}},
         {}},
        {"size is a FIFO",
         [](FakeSysfsTree& t, auto& root) {
             t.Remove("sdc/size");
             // An open for reading on a FIFO with no writer waits for one; the case expects the
             // entry skipped as unreadable, not the listing stalled.
             ASSERT_EQ(mkfifo((root + "/sys/block/sdc/size").c_str(), 0600), 0);
         },
         {"sdd"},
         {{"sdc", "size unreadable"}},
         {}},
        {"empty medium",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdd", "size", "0"); },
         all,
         {},
         [](const BlockListing& l) { EXPECT_EQ(FindBlockDevice(l, "sdd")->sizeBytes, 0u); }},
        {"block size 0, odd or missing",
         [](FakeSysfsTree& t, auto&) {
             // Both a zero block size on sdc and a missing queue folder on sdd are expected to
             // fall back to 512.
             t.SetAttribute("sdc", "queue/logical_block_size", "0");
             t.Remove("sdd/queue");
         },
         all,
         {},
         [](const BlockListing& l) {
             EXPECT_EQ(FindBlockDevice(l, "sdc")->logicalBlockSize, 512u);
             EXPECT_EQ(FindBlockDevice(l, "sdd")->logicalBlockSize, 512u);
         }},
        {"block size not a power of two",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdc", "queue/logical_block_size", "3000"); },
         all,
         {},
         [](const BlockListing& l) {
             // The partition is checked, so it must also get the 512 fallback when its disk's
             // block size is 3000.
             EXPECT_EQ(FindBlockDevice(l, "sdc1")->logicalBlockSize, 512u);
         }},
        {"unreadable ro means read-only",
         [](FakeSysfsTree& t, auto&) { t.Remove("sdc/ro"); },
         all,
         {},
         [](const BlockListing& l) {
             // A missing ro file on the disk makes its partition read-only too, while the other
             // disk stays writable.
             EXPECT_FALSE(FindBlockDevice(l, "sdc")->writable);
             EXPECT_FALSE(FindBlockDevice(l, "sdc1")->writable);
             EXPECT_TRUE(FindBlockDevice(l, "sdd")->writable);
         }},
        {"partition without start",
         [](FakeSysfsTree& t, auto&) { t.Remove("sdc/sdc1/start"); },
         {"sdc", "sdd"},
         {{"sdc1", "start unreadable"}},
         {}},
        {"partition number 0",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdc/sdc1", "partition", "0"); },
         {"sdc", "sdd"},
         {{"sdc1", "out of range"}},
         {}},
        {"disk gone between listing and reading",
         [](FakeSysfsTree&, auto& root) {
             // The link points into a folder that does not exist, so sdb appears by name but
             // cannot be read. It is skipped as vanished while all three real devices are still
             // listed.
             std::filesystem::create_directory_symlink(root + "/sys/devices/gone/block/sdb",
                                                       root + "/sys/block/sdb");
         },
         all,
         {{"sdb", "vanished"}},
         {}},
        {"hidden namespace",
         [](FakeSysfsTree& t, auto&) { t.SetAttribute("sdd", "hidden", "1"); },
         {"sdc", "sdc1"},
         {{"sdd", "hidden"}},
         {}},
        {"partition gone",
         [](FakeSysfsTree& t, auto&) { t.Remove("sdc/sdc1"); },
         {"sdc", "sdd"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        FakeSysfsTree tree(tmp.path());
        tree.AddDisk({"sdc", "8:32", 40960, false, false, 512, "", ""});
        tree.AddPartition("sdc", "sdc1", "8:33", 1, 2048, 20480);
        tree.AddDisk({"sdd", "8:48", 40960, false, false, 512, "", ""});
        // The healthy tree is built first and damage applied after, so each case changes one thing
        // against the same baseline.
        c.damage(tree, tmp.path());
        BlockListing l = SysfsBlockRegistry(tmp.path()).List();
        EXPECT_EQ(Names(l), c.listed);
        // Comparing counts catches skips the case did not name, which the substring loop alone
        // would miss.
        EXPECT_EQ(l.skipped.size(), c.skipped.size());
        for (const auto& [name, reason] : c.skipped)
            EXPECT_NE(SkipReason(l, name).find(reason), std::string::npos)
                << name << ": " << SkipReason(l, name);
        if (c.check)
            c.check(l);
    }
}

TEST(BlockRegistry, MissingRootListsNothing) {
    // A root with no sysfs beneath it gives empty devices and no skipped entries, not a skip for
    // the root itself.
    BlockListing l = SysfsBlockRegistry("/nonexistent/velmora-root").List();
    EXPECT_TRUE(l.devices.empty());
    EXPECT_TRUE(l.skipped.empty());
}

TEST(BlockRegistry, BusFromDevicePath) {
    struct Case {
        const char* path;
        const char* name;
        const char* protocol;
        BusType bus;
    };
    // A virtio path with host and target folders below it gives SCSI, while a bare virtio path
    // gives virtio. dm-0 gets an empty protocol and the Other bus.
    const Case cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb",
         kProtocolUsb, BusType::Usb},
        {"/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", "sda",
         kProtocolSata, BusType::Sata},
        {"/sys/devices/pci0000:00/0000:00:10.0/host0/target0:0:1/0:0:1:0", "sda", kProtocolScsi,
         BusType::Scsi},
        // A virtual machine's disks are disks; loop and nbd devices serve images.
        {"/sys/devices/pci0000:00/0000:00:02.0/virtio1", "vda", kProtocolVirtio, BusType::Other},
        {"/sys/devices/pci0000:00/0000:00:02.0/virtio0/host0/target0:0:0/0:0:0:0", "sda",
         kProtocolScsi, BusType::Scsi},
        {"/sys/devices/virtual/block/loop3", "loop3", kProtocolVirtual, BusType::VirtualInterface},
        {"/sys/devices/virtual/block/nbd0", "nbd0", kProtocolVirtual, BusType::VirtualInterface},
        {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", kProtocolNvme,
         BusType::Other},
        {"/sys/devices/platform/soc/mmc0/mmc0:0001", "mmcblk0", kProtocolSd, BusType::Other},
        {"/sys/devices/virtual/block/dm-0", "dm-0", "", BusType::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProtocolFromDevicePath(c.path, c.name), c.protocol) << c.path;
        // The bus is derived only from the protocol string, so the two functions are checked in a
        // chain.
        EXPECT_EQ(BusTypeFromProtocol(ProtocolFromDevicePath(c.path, c.name)), c.bus) << c.path;
    }
    // BusTypeFromProtocol also maps protocol strings that ProtocolFromDevicePath never returns in
    // the cases above.
    EXPECT_EQ(BusTypeFromProtocol("ATA"), BusType::Ata);
    EXPECT_EQ(BusTypeFromProtocol("SCSI-RAID"), BusType::Scsi);
}
