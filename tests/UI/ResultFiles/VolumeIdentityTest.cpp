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

std::string Tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        if (std::filesystem::exists(dir + name))
            return dir + name;
    }
    return {};
}

std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

// A serial as blkid prints it: the little-endian number in hex, the four
// bytes of FAT and exFAT split in two.
std::string AsBlkidPrints(const VolumeIdentity& id) {
    std::string hex;
    for (auto it = id.serial.rbegin(); it != id.serial.rend(); ++it) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", *it);
        hex += two;
    }
    if (id.serial.size() == 4 && id.kind != kPartitionTableMbr)
        hex.insert(4, "-");
    return hex;
}

// A GUID's 16 bytes (first three groups little-endian) as blkid prints it.
std::string GuidText(const std::vector<uint8_t>& b) {
    if (b.size() != 16)
        return "?";
    char out[40];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// A file of zeros of `megabytes`.
void Zeros(const std::string& path, long long megabytes) {
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, static_cast<uintmax_t>(megabytes) << 20);
}

std::string Blkid(const std::string& image, const std::string& tag) {
    std::string out;
    velmora::test::RunProgram({Tool("blkid"), "-p", "-o", "value", "-s", tag, image}, &out);
    return Trimmed(out);
}

TEST(VolumeIdentity, WhatEachVolumeSaysIsWhatBlkidReads) {
    for (const char* tool : {"blkid", "mkfs.fat", "mkfs.exfat", "mkntfs", "sgdisk", "sfdisk"})
        VELMORA_REQUIRE_TOOL(!Tool(tool).empty(), std::string(tool) +
                                                      " (util-linux, dosfstools, exfatprogs, "
                                                      "ntfs-3g, gdisk)");
    struct Case {
        const char* what;
        long long megabytes;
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
        argv[0] = Tool(argv[0]);
        std::replace(argv.begin(), argv.end(), std::string("IMAGE"), image);
        ASSERT_TRUE(velmora::test::RunProgram(argv));
        auto device = MemoryStorageDevice::FromFile(image, 512);
        const std::optional<VolumeIdentity> id = ReadVolumeIdentity(device.get(), 0);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->kind, c.kind);
        ASSERT_FALSE(id->serial.empty());
        const std::string blkid = Blkid(image, c.tag);
        EXPECT_EQ(c.kind == kPartitionTableGpt ? GuidText(id->serial) : AsBlkidPrints(*id), blkid);
    }
    // An MBR with a disk signature, and a disk of zeros (nothing to tell).
    TempDir dir;
    const std::string image = dir / "mbr.img";
    Zeros(image, 8);
    std::string table = "label: dos\nlabel-id: 0x5eed1e55\nstart=2048, size=4096, type=83\n";
    velmora::test::WriteFile(dir / "table", table);
    ASSERT_TRUE(velmora::test::RunProgram(
        {"/bin/sh", "-c", Tool("sfdisk") + " -q '" + image + "' < '" + (dir / "table") + "'"}));
    auto mbr = MemoryStorageDevice::FromFile(image, 512);
    const std::optional<VolumeIdentity> table_ = ReadVolumeIdentity(mbr.get(), 0);
    ASSERT_TRUE(table_.has_value());
    EXPECT_EQ(table_->kind, kPartitionTableMbr);
    EXPECT_EQ(
        "0x" +
            [&] {
                std::string s = AsBlkidPrints(*table_);
                std::transform(s.begin(), s.end(), s.begin(), ::tolower);
                return s;
            }(),
        "0x" + Blkid(image, "PTUUID"));
    MemoryStorageDevice zeros(std::vector<uint8_t>(1 << 20, 0), 512);
    const std::optional<VolumeIdentity> none = ReadVolumeIdentity(&zeros, 0);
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
    std::memcpy(apfs.data() + 4096 + 32, "NXSB", 4);
    for (int i = 0; i < 16; ++i)
        apfs[4096 + 72 + i] = static_cast<uint8_t>(i + 1);
    MemoryStorageDevice apfsDevice(apfs, 512);
    const std::optional<VolumeIdentity> a = ReadVolumeIdentity(&apfsDevice, 4096);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->kind, FS_APFS);
    EXPECT_EQ(a->offset, 4096);
    EXPECT_EQ(a->serial.size(), 16u);
    EXPECT_EQ(a->serial[0], 1);
}

TEST(VolumeIdentity, TheFrameKeepsAnOrderedListOrNothing) {
    TempDir dir;
    const std::vector<VolumeIdentity> ids = {
        {0, kPartitionTableGpt, std::vector<uint8_t>(16, 7)},
        {1 << 20, FS_FAT32, {1, 2, 3, 4}},
        {64 << 20, FS_UNKNOWN, {}},
    };
    auto roundTrip = [&](const std::function<void(FrameWriter&)>& fill,
                         std::vector<VolumeIdentity>* out) {
        const std::string path = dir / "f.bin";
        std::filesystem::remove(path);
        {
            CRSData archive(kRSWrite);
            EXPECT_TRUE(archive.StartRS(path.c_str(), 1));
            FILEHEADER header;
            header.status = 1;
            archive.WriteFileHeader(header);
            archive.OpenFrame(frVolumeIdentities);
            FrameWriter w(&archive);
            fill(w);
            w.Flush();
            archive.CloseFrame();
            archive.EndRS();
        }
        CRSData archive(kRSRead);
        EXPECT_TRUE(archive.StartRS(path.c_str(), 0));
        FILEHEADER header;
        archive.ReadFileHeader(header);
        EXPECT_TRUE(archive.OpenFrame(frVolumeIdentities));
        FrameReader r(&archive);
        const bool ok = ReadVolumeIdentities(r, out);
        archive.CloseFrame();
        archive.EndRS();
        return ok;
    };
    std::vector<VolumeIdentity> back;
    ASSERT_TRUE(roundTrip([&](FrameWriter& w) { WriteVolumeIdentities(w, ids); }, &back));
    EXPECT_EQ(back, ids);
    const struct {
        const char* what;
        std::function<void(FrameWriter&)> fill;
    } damaged[] = {
        {"places out of order",
         [&](FrameWriter& w) {
             WriteVolumeIdentities(w, {ids[1], ids[0]});
         }},
        {"a serial of 17 bytes",
         [&](FrameWriter& w) {
             w.I64(1);
             w.I64(0);
             w.I32(FS_FAT32);
             w.I32(17);
             w.Bytes(std::string(17, 'x').data(), 17);
         }},
        {"more than the frame holds",
         [&](FrameWriter& w) {
             w.I64(3);
             w.I64(0);
             w.I32(FS_FAT32);
             w.I32(0);
         }},
        {"bytes after the list",
         [&](FrameWriter& w) {
             WriteVolumeIdentities(w, ids);
             w.I32(0);
         }},
        {"a negative count", [&](FrameWriter& w) { w.I64(-1); }},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        EXPECT_FALSE(roundTrip(d.fill, &back));
    }
}

// A catalogue of several volumes of one name, file system and size, each
// its own bytes.
class Twins : public IResultDeviceCatalogue {
public:
    void Add(std::vector<uint8_t> bytes, const std::string& where) {
        auto device = std::make_unique<MemoryStorageDevice>(std::move(bytes), 512, false);
        device->SetType(kDeviceVolume);
        CatalogueEntry e;
        e.diskIndex = static_cast<int32_t>(devices_.size());
        e.volumeIndex = 0;
        e.name = "TWINSTICK";
        e.fileSystem = FS_FAT32;
        e.size = device->GetTotalSectors() * 512;
        e.where = where;
        entries_.push_back(e);
        devices_.push_back(std::move(device));
    }
    std::vector<CatalogueEntry> Entries() override { return entries_; }
    IStorageDevice* StorageAt(int32_t disk, int32_t volume) override {
        return volume == 0 && disk >= 0 && disk < static_cast<int32_t>(devices_.size())
                   ? devices_[static_cast<size_t>(disk)].get()
                   : nullptr;
    }
    IStorageDevice* StorageByDmgInfo(const CDMGDeviceInfoStruct&, const std::string&) override {
        return nullptr;
    }
    IStorageDevice* StorageByEdiInfo(const CEDIDeviceInfoStruct&, const std::string&) override {
        return nullptr;
    }

private:
    std::vector<CatalogueEntry> entries_;
    std::vector<std::unique_ptr<MemoryStorageDevice>> devices_;
};

// A FAT32 boot sector with volume ID `id` (little-endian), 4 MiB.
std::vector<uint8_t> Fat32Stick(uint32_t id) {
    std::vector<uint8_t> b(4 << 20, 0);
    b[0] = 0xEB;
    b[11] = 0x00;
    b[12] = 0x02;  // 512 bytes a sector
    b[13] = 8;
    b[14] = 32;
    b[16] = 2;
    b[0x42] = 0x29;
    std::memcpy(b.data() + 0x43, &id, 4);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

std::vector<uint8_t> ExFatStick() {
    std::vector<uint8_t> b(4 << 20, 0);
    b[0] = 0xEB;
    std::memcpy(b.data() + 3, "EXFAT   ", 8);
    b[0x64] = 0x42;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(VolumeIdentity, ALoadBindsOnlyTheDiskThatSaysTheSame) {
    const VolumeIdentity scanned{0, FS_FAT32, {0xCD, 0xAB, 0x34, 0x12}};
    DiskVolumeRecord record;
    record.diskIndex = 0;
    record.volumeIndex = 0;
    record.name = "TWINSTICK";
    record.fileSystem = FS_FAT32;
    record.size = 4 << 20;
    const std::vector<PartitionPlace> fatAtZero = {{0, FS_FAT32}};
    const std::vector<PartitionPlace> exfatAtZero = {{0, FS_EXFAT}};
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> attached;  // in catalogue order
        std::vector<VolumeIdentity> identities;      // empty: an earlier version's file
        std::vector<PartitionPlace> partitions;
        int bound;  // the index taken, or -1
        LoadReport::Mismatch mismatch;
        std::vector<std::string> candidates;
    } cases[] = {
        {"the twin at the place, the scanned one after it",
         {Fat32Stick(0x5678EF01), Fat32Stick(0x1234ABCD)},
         {scanned},
         fatAtZero,
         1,
         LoadReport::Mismatch::kNone,
         {}},
        {"only the twin",
         {Fat32Stick(0x5678EF01)},
         {scanned},
         fatAtZero,
         -1,
         LoadReport::Mismatch::kAnotherDisk,
         {"d0"}},
        {"two copies of the scanned one",
         {Fat32Stick(0x1234ABCD), Fat32Stick(0x1234ABCD)},
         {scanned},
         fatAtZero,
         -1,
         LoadReport::Mismatch::kCannotTell,
         {"d0", "d1"}},
        {"an earlier version's file, two twins",
         {Fat32Stick(0x5678EF01), Fat32Stick(0x1234ABCD)},
         {},
         fatAtZero,
         -1,
         LoadReport::Mismatch::kCannotTell,
         {"d0", "d1"}},
        {"an earlier version's file, one stick",
         {Fat32Stick(0x1234ABCD)},
         {},
         fatAtZero,
         0,
         LoadReport::Mismatch::kNone,
         {}},
        {"an earlier version's file, exFAT where it found FAT",
         {ExFatStick(), Fat32Stick(0x1234ABCD)},
         {},
         fatAtZero,
         1,
         LoadReport::Mismatch::kNone,
         {}},
        {"an earlier version's file, FAT where it found exFAT",
         {Fat32Stick(0x1234ABCD)},
         {},
         exfatAtZero,
         -1,
         LoadReport::Mismatch::kAnotherDisk,
         {"d0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Twins twins;
        for (size_t i = 0; i < c.attached.size(); ++i)
            twins.Add(c.attached[i], "d" + std::to_string(i));
        const DeviceBinding b =
            BindStoredDevice(record, c.identities, c.partitions, "", "", &twins);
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

}  // namespace
