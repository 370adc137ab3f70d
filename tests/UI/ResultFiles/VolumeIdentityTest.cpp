// What a volume says of itself (VolumeIdentity.h), read from volumes and
// partition tables the system's own tools made and checked against what
// blkid reads from them; the frame that keeps it; and how a load binds a
// result to one of several devices of one name, file system and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineTypes.h"
#include "RSData.h"
#include "ResultFrames.h"
#include "SaveRestore.h"
#include "SearchedPartitionInfo.h"
#include "VolumeIdentity.h"
#include "support/MemoryStorageDevice.h"
#include "support/TestSupport.h"

namespace {

using namespace SaveRestoreResult;
using velmora::test::MemoryStorageDevice;
using velmora::test::TempDir;

// Tries three fixed directories in order and returns the first full path that exists. An empty
// string means the tool is missing, which the test at the top of the first TEST turns into a skip.
std::string Tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        if (std::filesystem::exists(dir + name))
            return dir + name;
    }
    return {};
}

// Strips only trailing whitespace, such as the newline blkid ends its value with; leading
// characters are kept. The cast to unsigned char keeps std::isspace defined for bytes above 0x7F.
std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

// Writes one frame through `fill` into a fresh result file at `path`, then
// reads it back with `read` as a load does; what `read` says of it.
template <class Out>
bool FrameRoundTrip(const std::string& path, const tagGUIDSIGN& frame,
                    const std::function<void(FrameWriter&)>& fill, bool (*read)(FrameReader&, Out*),
                    Out* out) {
    // The same path is reused by every case of a test, so the file is removed to make each round
    // trip start from nothing.
    std::filesystem::remove(path);
    {
        // The writing archive lives in its own scope, so it is destroyed after EndRS and before a
        // second archive opens the same path for reading.
        CRSData archive(kRSWrite);
        EXPECT_TRUE(archive.StartRS(path.c_str(), 1));
        FILEHEADER header;
        header.status = 1;
        archive.WriteFileHeader(header);
        archive.OpenFrame(frame);
        FrameWriter w(&archive);
        fill(w);
        // Flush comes before CloseFrame, so whatever the writer still holds is written while the
        // frame is open.
        w.Flush();
        archive.CloseFrame();
        archive.EndRS();
    }
    CRSData archive(kRSRead);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(archive.StartRS(path.c_str(), 0));
    FILEHEADER header;
    archive.ReadFileHeader(header);
    EXPECT_TRUE(archive.OpenFrame(frame));
    FrameReader r(&archive);
    // The damaged-frame cases depend on this value being false. The frame is still closed and the
    // archive ended either way.
    const bool ok = read(r, out);
    archive.CloseFrame();
    archive.EndRS();
    return ok;
}

// A serial as blkid prints it: the little-endian number in hex, the four
// bytes of FAT and exFAT split in two.
std::string AsBlkidPrints(const VolumeIdentity& id) {
    // Walks the serial from its last byte to its first, so the little-endian number prints most
    // significant first. For example, {CD AB 34 12} becomes "1234ABCD", and then "1234-ABCD" for
    // FAT.
    std::string hex;
    for (auto it = id.serial.rbegin(); it != id.serial.rend(); ++it) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", *it);
        hex += two;
    }
    // An MBR disk signature is also four bytes, but blkid prints it as one plain hex number, so it
    // gets no dash. Eight-byte NTFS serials never get one.
    if (id.serial.size() == 4 && id.kind != kPartitionTableMbr)
        hex.insert(4, "-");
    return hex;
}

// A GUID's 16 bytes (first three groups little-endian) as blkid prints it.
std::string GuidText(const std::vector<uint8_t>& b) {
    // A serial of any other length yields "?" so the comparison fails instead of indexing past the
    // vector.
    if (b.size() != 16)
        return "?";
    char out[40];
    // The first three groups are reversed and the last two are kept in order. For example, bytes
    // 00..0F print as "03020100-0504-0706-0809-0a0b0c0d0e0f", in lowercase as blkid prints it.
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// A file of zeros of `megabytes`.
void Zeros(const std::string& path, long long megabytes) {
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    // resize_file grows the empty file with zero bytes. For example, 32 becomes 32 << 20 =
    // 33554432 bytes.
    std::filesystem::resize_file(path, static_cast<uintmax_t>(megabytes) << 20);
}

// -p makes blkid probe the image itself, -o value prints only the value, and -s picks the one tag.
// RunProgram's result is not checked, so a failed run just gives whatever was captured.
std::string Blkid(const std::string& image, const std::string& tag) {
    std::string out;
    velmora::test::RunProgram({Tool("blkid"), "-p", "-o", "value", "-s", tag, image}, &out);
    return Trimmed(out);
}

TEST(VolumeIdentity, WhatEachVolumeSaysIsWhatBlkidReads) {
    // Any of the six tools missing skips the whole test, with the packages that carry them named
    // in the message.
    for (const char* tool : {"blkid", "mkfs.fat", "mkfs.exfat", "mkntfs", "sgdisk", "sfdisk"})
        VELMORA_REQUIRE_TOOL(!Tool(tool).empty(), std::string(tool) +
                                                      " (util-linux, dosfstools, exfatprogs, "
                                                      "ntfs-3g, gdisk)");
    // Each case formats a zeroed image with a real tool and says which kind ReadVolumeIdentity
    // must report and which blkid tag holds the matching serial.
    struct Case {
        const char* what;
        long long megabytes;
        // Every "IMAGE" element is replaced with the image path before the program runs.
        std::vector<std::string> make;  // IMAGE stands for the image
        int kind;
        const char* tag;  // blkid's tag for the serial
    } const cases[] = {
        {"FAT16", 32, {"mkfs.fat", "-F", "16", "-i", "0A1B2C3D", "IMAGE"}, FS_FAT16, "UUID"},
        {"FAT32", 64, {"mkfs.fat", "-F", "32", "-i", "1234ABCD", "IMAGE"}, FS_FAT32, "UUID"},
        {"exFAT", 32, {"mkfs.exfat", "IMAGE"}, FS_EXFAT, "UUID"},
        {"NTFS", 16, {"mkntfs", "-F", "-Q", "-q", "IMAGE"}, FS_NTFS, "UUID"},
        {"GPT",
         8,
         {"sgdisk", "-U", "R", "-n", "1:2048:4095", "IMAGE"},
         kPartitionTableGpt,
         "PTUUID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string image = dir / "v.img";
        Zeros(image, c.megabytes);
        std::vector<std::string> argv = c.make;
        // The bare tool name becomes the full path that Tool found, since the first loop made sure
        // it exists.
        argv[0] = Tool(argv[0]);
        std::replace(argv.begin(), argv.end(), std::string("IMAGE"), image);
        ASSERT_TRUE(velmora::test::RunProgram(argv));
        auto device = MemoryStorageDevice::FromFile(image, 512);
        // Offset 0 is the start of the image. For the GPT case the expected kind is the partition
        // table, not the partition inside it.
        const std::optional<VolumeIdentity> id = ReadVolumeIdentity(device.get(), 0);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->kind, c.kind);
        ASSERT_FALSE(id->serial.empty());
        const std::string blkid = Blkid(image, c.tag);
        // A GPT identity is a 16-byte GUID compared with blkid's PTUUID. Every other serial is
        // formatted the way blkid prints a UUID. For example, mkfs.fat -i 0A1B2C3D must come back
        // as "0A1B-2C3D".
        EXPECT_EQ(c.kind == kPartitionTableGpt ? GuidText(id->serial) : AsBlkidPrints(*id), blkid);
    }
    // An MBR with a disk signature, and a disk of zeros (nothing to tell).
    TempDir dir;
    const std::string image = dir / "mbr.img";
    Zeros(image, 8);
    // An sfdisk script: a dos label with the given disk signature and one type-83 partition of
    // 4096 sectors starting at sector 2048.
    std::string table = "label: dos\nlabel-id: 0x5eed1e55\nstart=2048, size=4096, type=83\n";
    velmora::test::WriteFile(dir / "table", table);
    // sfdisk reads its script from standard input, so it runs through /bin/sh with a redirect. The
    // single quotes keep the temporary paths one word each.
    ASSERT_TRUE(velmora::test::RunProgram(
        {"/bin/sh", "-c", Tool("sfdisk") + " -q '" + image + "' < '" + (dir / "table") + "'"}));
    auto mbr = MemoryStorageDevice::FromFile(image, 512);
    const std::optional<VolumeIdentity> table_ = ReadVolumeIdentity(mbr.get(), 0);
    ASSERT_TRUE(table_.has_value());
    EXPECT_EQ(table_->kind, kPartitionTableMbr);
    // AsBlkidPrints uses uppercase and gives an MBR no dash, so lowercasing it is all that is
    // needed to equal blkid's PTUUID for a dos label.
    EXPECT_EQ(
        "0x" +
            [&] {
                std::string s = AsBlkidPrints(*table_);
                std::transform(s.begin(), s.end(), s.begin(), ::tolower);
                return s;
            }(),
        "0x" + Blkid(image, "PTUUID"));
    // A 1 MiB device of zeros, as 2048 sectors of 512 bytes.
    MemoryStorageDevice zeros(std::vector<uint8_t>(1 << 20, 0), 512);
    const std::optional<VolumeIdentity> none = ReadVolumeIdentity(&zeros, 0);
    // A readable place where nothing is recognised still gives a value, with kind FS_UNKNOWN and
    // no serial. This differs from nullopt, which means nothing could be read.
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->kind, FS_UNKNOWN);
    EXPECT_TRUE(none->serial.empty());
    // Past the end, or not on a sector: nothing can be read there.
    EXPECT_FALSE(ReadVolumeIdentity(&zeros, 1 << 20).has_value());
    EXPECT_FALSE(ReadVolumeIdentity(&zeros, 100).has_value());
}

// HFS+ keeps its 64-bit volume UUID in the finder information of the
// volume header at 1024; an APFS container its UUID at 72 of block 0.
TEST(VolumeIdentity, HfsPlusAndApfsHeaders) {
    // The HFS+ header starts at 1024 with "H+" and version 4. The eight ID bytes go at 1024 + 0x50
    // + 24, and the test expects them back in the order they lie on disk, with no reversal.
    std::vector<uint8_t> hfs(1 << 20, 0);
    std::memcpy(hfs.data() + 1024, "H+\0\x04", 4);
    for (int i = 0; i < 8; ++i)
        hfs[1024 + 0x50 + 24 + i] = static_cast<uint8_t>(0xA0 + i);
    MemoryStorageDevice hfsDevice(hfs, 512);
    const std::optional<VolumeIdentity> h = ReadVolumeIdentity(&hfsDevice, 0);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->kind, FS_HFSPLUS);
    EXPECT_EQ(h->serial, std::vector<uint8_t>({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    std::vector<uint8_t> apfs(1 << 20, 0);
    // The container superblock is placed at 4096 and read at that offset, which is sector 8. Its
    // magic is at 32 of the block and its UUID bytes 1..16 at 72.
    std::memcpy(apfs.data() + 4096 + 32, "NXSB", 4);
    for (int i = 0; i < 16; ++i)
        apfs[4096 + 72 + i] = static_cast<uint8_t>(i + 1);
    MemoryStorageDevice apfsDevice(apfs, 512);
    const std::optional<VolumeIdentity> a = ReadVolumeIdentity(&apfsDevice, 4096);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->kind, FS_APFS);
    // The identity records the offset it was read at, not an offset found inside the superblock.
    EXPECT_EQ(a->offset, 4096);
    EXPECT_EQ(a->serial.size(), 16u);
    EXPECT_EQ(a->serial[0], 1);
}

TEST(VolumeIdentity, TheFrameKeepsAnOrderedListOrNothing) {
    TempDir dir;
    // The offsets rise as 0, 1 MiB and 64 MiB. The last entry has an empty serial, which must
    // survive the round trip as empty.
    const std::vector<VolumeIdentity> ids = {
        {0, kPartitionTableGpt, std::vector<uint8_t>(16, 7)},
        {1 << 20, FS_FAT32, {1, 2, 3, 4}},
        {64 << 20, FS_UNKNOWN, {}},
    };
    auto roundTrip = [&](const std::function<void(FrameWriter&)>& fill,
                         std::vector<VolumeIdentity>* out) {
        return FrameRoundTrip(dir / "f.bin", frVolumeIdentities, fill, ReadVolumeIdentities, out);
    };
    std::vector<VolumeIdentity> back;
    ASSERT_TRUE(roundTrip([&](FrameWriter& w) { WriteVolumeIdentities(w, ids); }, &back));
    EXPECT_EQ(back, ids);
    // Each of these fills must make ReadVolumeIdentities fail as a whole.
    const struct {
        const char* what;
        std::function<void(FrameWriter&)> fill;
    } damaged[] = {
        {"places out of order",
         [&](FrameWriter& w) {
             // Offsets of 1 MiB then 0: a list that does not rise is refused.
             WriteVolumeIdentities(w, {ids[1], ids[0]});
         }},
        {"a serial of 17 bytes",
         [&](FrameWriter& w) {
             // The encoding written by hand is an I64 count, then for each entry an I64 offset, an
             // I32 kind, an I32 serial length and the bytes. A length of 17 is refused, while the
             // 16-byte GPT serial above is read.
             w.I64(1);
             w.I64(0);
             w.I32(FS_FAT32);
             w.I32(17);
             w.Bytes(std::string(17, 'x').data(), 17);
         }},
        {"more than the frame holds",
         [&](FrameWriter& w) {
             // A count of 3 with only one entry written: the reader runs out of frame and must
             // fail, not stop short.
             w.I64(3);
             w.I64(0);
             w.I32(FS_FAT32);
             w.I32(0);
         }},
        {"bytes after the list",
         [&](FrameWriter& w) {
             // A valid list followed by four extra bytes is refused, so the list must fill the
             // frame exactly.
             WriteVolumeIdentities(w, ids);
             w.I32(0);
         }},
        {"a negative count", [&](FrameWriter& w) { w.I64(-1); }},
    };
    // The same `back` is reused across cases. Only the return value is checked, not what a failed
    // read leaves in it.
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        EXPECT_FALSE(roundTrip(d.fill, &back));
    }
}

// A catalogue of several volumes of one name, file system and size, each
// its own bytes, and what each one's disk says of itself.
class Twins : public IResultDeviceCatalogue {
public:
    // Every entry gets the same name and FAT32 whatever its bytes hold. Its size comes from the
    // sector count, so sticks of equal length are indistinguishable by catalogue fields alone.
    void Add(std::vector<uint8_t> bytes, const std::string& where, DiskIdentity disk = {},
             const std::string& name = "TWINSTICK") {
        auto device = std::make_unique<MemoryStorageDevice>(std::move(bytes), 512, false);
        device->SetType(kDeviceVolume);
        CatalogueEntry e;
        // The index is taken before the push, so diskIndex equals the device's position in
        // devices_ and disks_.
        e.diskIndex = static_cast<int32_t>(devices_.size());
        e.volumeIndex = 0;
        e.name = name;
        e.fileSystem = FS_FAT32;
        // For example, a 4 MiB stick has 8192 sectors, giving 4194304, which matches record.size =
        // 4 << 20 in the tests.
        e.size = device->GetTotalSectors() * 512;
        e.where = where;
        entries_.push_back(e);
        devices_.push_back(std::move(device));
        // entries_, devices_ and disks_ are always pushed together, keeping the three vectors
        // parallel by disk index.
        disks_.push_back(std::move(disk));
    }
    std::vector<CatalogueEntry> Entries() override { return entries_; }
    // Each disk has only volume 0. Any other volume or an out-of-range disk yields nullptr, which
    // the tests also use as the expected device when nothing is bound.
    IStorageDevice* StorageAt(int32_t disk, int32_t volume) override {
        return volume == 0 && disk >= 0 && disk < static_cast<int32_t>(devices_.size())
                   ? devices_[static_cast<size_t>(disk)].get()
                   : nullptr;
    }
    // No device here can be found by its DMG information.
    IStorageDevice* StorageByDmgInfo(const CDMGDeviceInfoStruct&, const std::string&) override {
        return nullptr;
    }
    // No device here can be found by its EDI information either.
    IStorageDevice* StorageByEdiInfo(const CEDIDeviceInfoStruct&, const std::string&) override {
        return nullptr;
    }
    // An empty DiskIdentity gives an empty std::function, meaning the disk has no reader.
    // Otherwise the lambda reads disks_[i] when called, so SetDisk changes what a reader handed
    // out earlier returns. The lambda captures this, so Twins must outlive it.
    std::function<DiskIdentity()> DiskIdentityReader(const CatalogueEntry& e) override {
        const auto i = static_cast<size_t>(e.diskIndex);
        if (i >= disks_.size() || disks_[i].empty())
            return {};
        return [this, i] { return disks_[i]; };
    }
    // What disk `i` says from now on (a loop device given another file).
    void SetDisk(size_t i, DiskIdentity disk) { disks_[i] = std::move(disk); }
    MemoryStorageDevice* Device(size_t i) { return devices_[i].get(); }

private:
    std::vector<CatalogueEntry> entries_;
    std::vector<std::unique_ptr<MemoryStorageDevice>> devices_;
    std::vector<DiskIdentity> disks_;
};

// A FAT32 boot sector with volume ID `id` (little-endian) at `at`, on a
// device of `megabytes`.
std::vector<uint8_t> Fat32Stick(uint32_t id, size_t at = 0, size_t megabytes = 4) {
    // Fills the FAT boot sector fields at `at`: the jump byte 0xEB, 512 bytes a sector at 11–12, 8
    // sectors a cluster at 13, 32 reserved sectors at 14, two FATs at 16, the extended boot
    // signature 0x29 at 0x42, the volume ID at 0x43, and 55 AA at 510. `at` must leave 512 bytes
    // inside the buffer.
    std::vector<uint8_t> b(megabytes << 20, 0);
    uint8_t* s = b.data() + at;
    s[0] = 0xEB;
    s[11] = 0x00;
    s[12] = 0x02;  // 512 bytes a sector
    s[13] = 8;
    s[14] = 32;
    s[16] = 2;
    s[0x42] = 0x29;
    // memcpy copies the integer in host byte order. On a little-endian host, 0x1234ABCD lands as
    // CD AB 34 12, the serial the later tests record as scanned.
    std::memcpy(s + 0x43, &id, 4);
    s[510] = 0x55;
    s[511] = 0xAA;
    return b;
}

// An MBR of disk signature `signature` with one entry, over `disk`.
std::vector<uint8_t> WithMbr(std::vector<uint8_t> disk, uint32_t signature) {
    // The disk signature goes at 440, and the first partition entry at 446 gets type 0x0C at its
    // byte 4. The entry's start and size stay zero, so the volume at kSecond is not described by
    // this table.
    std::memcpy(disk.data() + 440, &signature, 4);
    disk[446 + 4] = 0x0C;
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

std::vector<uint8_t> ExFatStick() {
    // The OEM name "EXFAT   " sits at 3 and the volume serial number field at 0x64, whose first
    // byte is set to 0x42 and the rest left zero.
    std::vector<uint8_t> b(4 << 20, 0);
    b[0] = 0xEB;
    std::memcpy(b.data() + 3, "EXFAT   ", 8);
    b[0x64] = 0x42;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// A stick whose start was wiped: nothing is recognised anywhere.
std::vector<uint8_t> Wiped() {
    return std::vector<uint8_t>(4 << 20, 0);
}

// Reads from a copy of `bytes` and dereferences the optional without a check. `at` must therefore
// lie inside the bytes and on a 512-byte boundary.
VolumeIdentity Read(const std::vector<uint8_t>& bytes, int64_t at) {
    MemoryStorageDevice device(std::vector<uint8_t>(bytes), 512, false);
    return *ReadVolumeIdentity(&device, at);
}

TEST(VolumeIdentity, ALoadBindsOnlyTheDiskThatIsShownToBeIt) {
    // These bytes are what Fat32Stick(0x1234ABCD) reads as on a little-endian host.
    // Fat32Stick(0x5678EF01) plays the twin that is not it.
    const VolumeIdentity scanned{0, FS_FAT32, {0xCD, 0xAB, 0x34, 0x12}};
    // The record matches every Twins entry by name, FAT32 and 4 MiB, so only identities can tell
    // the sticks apart.
    DiskVolumeRecord record;
    record.diskIndex = 0;
    record.volumeIndex = 0;
    record.name = "TWINSTICK";
    record.fileSystem = FS_FAT32;
    record.size = 4 << 20;
    const std::vector<PartitionPlace> fatAtZero = {{0, FS_FAT32}};
    const std::vector<PartitionPlace> exfatAtZero = {{0, FS_EXFAT}};
    // Default-constructed, unlike the others whose first field is true. For this case the expected
    // bindings below rest on the partition places alone.
    const RecordedIdentity earlier;  // a file of an earlier version
    const RecordedIdentity byVolume{true, {scanned}, {}};
    const RecordedIdentity nothing{true, {}, {}};
    const DiskTag fileA{kDiskLoopBacking, "2049:12"};
    const DiskTag fileB{kDiskLoopBacking, "2049:13"};
    const DiskTag serialA{kDiskUdevSerial, "AA01"};
    const DiskTag serialB{kDiskUdevSerial, "BB02"};
    // blank is what a wiped stick reads as at 0. noNumber is a FAT32 volume with an empty serial,
    // the identity the "volume ID of 0 on both" case records.
    const VolumeIdentity blank{0, FS_UNKNOWN, {}};
    const VolumeIdentity noNumber{0, FS_FAT32, {}};
    // Per the expectations: exactly one matching volume binds it. No match gives kAnotherDisk with
    // every entry listed as a candidate. Two matches give kCannotTell, unless a recorded disk tag
    // picks one. A record that holds nothing usable gives kNothingTells.
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> attached;  // in catalogue order
        std::vector<DiskIdentity> disks;             // what each disk says
        RecordedIdentity recorded;
        std::vector<PartitionPlace> partitions;
        int bound;  // the index taken, or -1
        LoadReport::Mismatch mismatch;
        std::vector<std::string> candidates;
    } cases[] = {
        {"the twin at the place, the scanned one after it",
         {Fat32Stick(0x5678EF01), Fat32Stick(0x1234ABCD)},
         {},
         byVolume,
         fatAtZero,
         1,
         LoadReport::Mismatch::kNone,
         {}},
        {"only the twin",
         {Fat32Stick(0x5678EF01)},
         {},
         byVolume,
         fatAtZero,
         -1,
         LoadReport::Mismatch::kAnotherDisk,
         {"d0"}},
        {"two copies of the scanned one",
         {Fat32Stick(0x1234ABCD), Fat32Stick(0x1234ABCD)},
         {},
         byVolume,
         fatAtZero,
         -1,
         LoadReport::Mismatch::kCannotTell,
         {"d0", "d1"}},
        {"two copies told apart by their serial numbers",
         {Fat32Stick(0x1234ABCD), Fat32Stick(0x1234ABCD)},
         {{serialB}, {serialA}},
         {true, {scanned}, {serialA}},
         fatAtZero,
         1,
         LoadReport::Mismatch::kNone,
         {}},
        {"the same volume on a disk of another serial number",
         {Fat32Stick(0x1234ABCD)},
         {{serialB}},
         {true, {scanned}, {serialA}},
         fatAtZero,
         -1,
         LoadReport::Mismatch::kAnotherDisk,
         {"d0"}},
        {"an identity frame that records nothing",
         {Fat32Stick(0x1234ABCD)},
         {},
         nothing,
         fatAtZero,
         -1,
         LoadReport::Mismatch::kNothingTells,
         {"d0"}},
        {"a volume ID of 0 on both",
         {Fat32Stick(0), Fat32Stick(0)},
         {},
         {true, {noNumber}, {}},
         fatAtZero,
         -1,
         LoadReport::Mismatch::kNothingTells,
         {"d0", "d1"}},
        {"two wiped sticks, nothing of the disk recorded",
         {Wiped(), Wiped()},
         {{fileB}, {fileA}},
         {true, {blank}, {}},
         {},
         -1,
         LoadReport::Mismatch::kNothingTells,
         {"d0", "d1"}},
        {"two wiped sticks told apart by their backing files",
         {Wiped(), Wiped()},
         {{fileB}, {fileA}},
         {true, {blank}, {fileA}},
         {},
         1,
         LoadReport::Mismatch::kNone,
         {}},
        {"a wiped stick whose backing file is another",
         {Wiped()},
         {{fileB}},
         {true, {blank}, {fileA}},
         {},
         -1,
         LoadReport::Mismatch::kNothingTells,
         {"d0"}},
        {"a wiped stick formatted since",
         {Fat32Stick(0x1234ABCD)},
         {{fileB}},
         {true, {blank}, {fileA}},
         {},
         -1,
         LoadReport::Mismatch::kAnotherDisk,
         {"d0"}},
        {"an earlier version's file, two twins",
         {Fat32Stick(0x5678EF01), Fat32Stick(0x1234ABCD)},
         {},
         earlier,
         fatAtZero,
         -1,
         LoadReport::Mismatch::kCannotTell,
         {"d0", "d1"}},
        {"an earlier version's file, one stick",
         {Fat32Stick(0x1234ABCD)},
         {},
         earlier,
         fatAtZero,
         0,
         LoadReport::Mismatch::kNone,
         {}},
        {"an earlier version's file, exFAT where it found FAT",
         {ExFatStick(), Fat32Stick(0x1234ABCD)},
         {},
         earlier,
         fatAtZero,
         1,
         LoadReport::Mismatch::kNone,
         {}},
        {"an earlier version's file, FAT where it found exFAT",
         {Fat32Stick(0x1234ABCD)},
         {},
         earlier,
         exfatAtZero,
         -1,
         LoadReport::Mismatch::kAnotherDisk,
         {"d0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Twins twins;
        // Sticks past the end of c.disks get an empty DiskIdentity and so no reader.
        for (size_t i = 0; i < c.attached.size(); ++i)
            twins.Add(c.attached[i], "d" + std::to_string(i),
                      i < c.disks.size() ? c.disks[i] : DiskIdentity{});
        const DeviceBinding b = BindStoredDevice(record, c.recorded, c.partitions, "", "", &twins);
        // Compared as pointers, so the binding must hand back the catalogue's own device, not a
        // copy.
        EXPECT_EQ(b.device, c.bound >= 0 ? twins.StorageAt(c.bound, 0) : nullptr);
        EXPECT_EQ(b.mismatch, c.mismatch);
        EXPECT_EQ(b.candidates, c.candidates);
        if (c.bound >= 0) {
            // What it said is kept for the recovery to ask again.
            ASSERT_FALSE(b.seen.empty());
            EXPECT_EQ(b.seen[0].offset, 0);
        }
    }
}

// The one at the stored place under another name is called the scanned
// disk, renamed, only when something shows that it is.
TEST(VolumeIdentity, ARenamedVolumeIsSaidOnlyOfTheScannedDisk) {
    DiskVolumeRecord record;
    record.diskIndex = 0;
    record.volumeIndex = 0;
    record.name = "TWINSTICK";
    record.fileSystem = FS_FAT32;
    record.size = 4 << 20;
    // The only recorded volume is the FAT32 at 0 with the scanned serial. No disk tags are
    // recorded.
    const RecordedIdentity recorded{true, {{0, FS_FAT32, {0xCD, 0xAB, 0x34, 0x12}}}, {}};
    // 0x1234ABCD matches the recorded serial and must be reported as renamed. 0x5678EF01 does not,
    // so the other name alone says nothing. Neither is bound, because the name differs.
    for (const auto& [id, renamed] : {std::pair{0x1234ABCDu, true}, {0x5678EF01u, false}}) {
        Twins twins;
        twins.Add(Fat32Stick(id), "d0", {}, "OTHERNAME");
        const DeviceBinding b = BindStoredDevice(record, recorded, {}, "", "", &twins);
        EXPECT_EQ(b.device, nullptr);
        // The id is streamed in hex so a failure names the case.
        EXPECT_EQ(b.renamed, renamed) << std::hex << id;
    }
}

// A disk only part of which changed since the scan is taken: what still is
// what was scanned is loaded, what changed is named.
TEST(VolumeIdentity, APartlyChangedDiskIsTakenWithWhatChanged) {
    constexpr size_t kFirst = 1 << 20, kSecond = 2 << 20;
    // The base disk is an MBR with signature A1B2C3D4 over a 4 MiB buffer whose only volume sits
    // at 2 MiB.
    const std::vector<uint8_t> scanned = WithMbr(Fat32Stick(0x22222222, kSecond, 4), 0xA1B2C3D4);
    std::vector<uint8_t> disk = scanned;
    const std::vector<uint8_t> first = Fat32Stick(0x11111111, kFirst, 4);
    // Only the 512-byte boot sector of a second FAT32 at 1 MiB is copied in. The disk then has
    // three identities: the table at 0 and volumes at 1 MiB and 2 MiB.
    std::copy(first.begin() + kFirst, first.begin() + kFirst + 512, disk.begin() + kFirst);
    // The record is read from the same unchanged disk, so "nothing" must find all three again.
    const RecordedIdentity recorded{
        true, {Read(disk, 0), Read(disk, kFirst), Read(disk, kSecond)}, {}};
    DiskVolumeRecord record;
    record.diskIndex = 0;
    record.volumeIndex = 0;
    record.name = "TWINSTICK";
    record.fileSystem = FS_FAT32;
    record.size = 4 << 20;
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        std::vector<int64_t> changedVolumes;
        bool tableChanged;
        size_t unchanged;
    } cases[] = {
        {"nothing", [](std::vector<uint8_t>&) {}, {}, false, 3},
        {"a new disk signature", [](std::vector<uint8_t>& d) { d[440] ^= 0xFF; }, {}, true, 2},
        {"the second volume formatted again",
         [](std::vector<uint8_t>& d) { d[kSecond + 0x43] ^= 0xFF; },
         {kSecond},
         false,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> now = disk;
        c.change(now);
        Twins twins;
        twins.Add(now, "d0");
        const DeviceBinding b = BindStoredDevice(record, recorded, {}, "", "", &twins);
        // ASSERT, because the other fields only mean something when the disk was taken.
        ASSERT_EQ(b.device, twins.StorageAt(0, 0));
        EXPECT_EQ(b.changedVolumes, c.changedVolumes);
        EXPECT_EQ(b.tableChanged, c.tableChanged);
        EXPECT_EQ(b.seen.size(), c.unchanged);
    }
}

// The disk identity frame keeps a bounded list; what the disk says is
// compared tag by tag.
TEST(VolumeIdentity, TheDiskIdentityFrameAndItsComparison) {
    const DiskIdentity stick = {{kDiskModel, "Cruzer"}, {kDiskUdevSerial, "4C53000"}};
    // Identical lists are kSame. A list missing the serial says nothing. A differing serial is
    // kOther. An empty record also says nothing.
    EXPECT_EQ(CompareDiskIdentity(stick, stick), DiskVerdict::kSame);
    EXPECT_EQ(CompareDiskIdentity(stick, {{kDiskModel, "Cruzer"}}), DiskVerdict::kSaysNothing);
    EXPECT_EQ(CompareDiskIdentity(stick, {{kDiskModel, "Cruzer"}, {kDiskUdevSerial, "4C53001"}}),
              DiskVerdict::kOther);
    EXPECT_EQ(CompareDiskIdentity({}, stick), DiskVerdict::kSaysNothing);
    // A card reader's serial is the reader's, whatever card is in it: it
    // rules a disk out, never shows it to be the one.
    DiskIdentity reader = stick;
    reader.push_back({kDiskRemovable, "1"});
    // With the removable tag, an equal serial gives kSaysNothing while a differing one still gives
    // kOther.
    EXPECT_EQ(CompareDiskIdentity(reader, reader), DiskVerdict::kSaysNothing);
    EXPECT_EQ(CompareDiskIdentity(reader, {{kDiskUdevSerial, "4C53001"}, {kDiskRemovable, "1"}}),
              DiskVerdict::kOther);
    // A matching loop backing with the removable tag is still kSame, because the removable rule
    // shown here concerns the serial.
    EXPECT_EQ(CompareDiskIdentity({{kDiskLoopBacking, "1:2"}, {kDiskRemovable, "1"}},
                                  {{kDiskLoopBacking, "1:2"}, {kDiskRemovable, "1"}}),
              DiskVerdict::kSame);
    // Another backing file may hold a copy of the same bytes.
    EXPECT_EQ(CompareDiskIdentity({{kDiskLoopBacking, "1:2"}}, {{kDiskLoopBacking, "1:3"}}),
              DiskVerdict::kSaysNothing);

    TempDir dir;
    auto roundTrip = [&](const std::function<void(FrameWriter&)>& fill, DiskIdentity* out) {
        return FrameRoundTrip(dir / "disk.bin", frDiskIdentity, fill, ReadDiskIdentity, out);
    };
    DiskIdentity back;
    // The tag order must come back as written, since the comparison is on the whole vector.
    ASSERT_TRUE(roundTrip([&](FrameWriter& w) { WriteDiskIdentity(w, stick); }, &back));
    EXPECT_EQ(back, stick);
    const struct {
        const char* what;
        // The hand-written layout is an I32 count, then for each tag an I32 kind, an I32 length
        // and the bytes. Each of these fills must make ReadDiskIdentity fail.
        std::function<void(FrameWriter&)> fill;
    } damaged[] = {
        {"a count past the bound", [](FrameWriter& w) { w.I32(kMaxDiskTags + 1); }},
        {"a negative count", [](FrameWriter& w) { w.I32(-1); }},
        {"a value past the bound",
         [](FrameWriter& w) {
             w.I32(1);
             w.I32(kDiskSerial);
             // One byte over kMaxDiskTagBytes, with the bytes really present, so only the bound
             // can refuse it.
             w.I32(kMaxDiskTagBytes + 1);
             w.Bytes(std::string(kMaxDiskTagBytes + 1, 'x').data(), kMaxDiskTagBytes + 1);
         }},
        {"an empty value",
         [](FrameWriter& w) {
             w.I32(1);
             w.I32(kDiskSerial);
             // A length of zero is refused, so every kept tag has a value.
             w.I32(0);
         }},
        {"more than the frame holds",
         [](FrameWriter& w) {
             // A count of 2 with only one tag in the frame.
             w.I32(2);
             w.I32(kDiskSerial);
             w.I32(1);
             w.Bytes("x", 1);
         }},
        {"bytes after the list",
         [&](FrameWriter& w) {
             WriteDiskIdentity(w, stick);
             // A valid list followed by extra bytes is refused here too, as it is for the volume
             // frame.
             w.I32(0);
         }},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        EXPECT_FALSE(roundTrip(d.fill, &back));
    }
}

}  // namespace
