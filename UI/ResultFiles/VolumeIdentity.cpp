/*
 * Reads, compares and stores what a device says of itself, so that a loaded result can be bound to
 * the disk it was made from. ReadVolumeIdentity reads up to kLookBytes at a byte offset, and
 * Recognise names the file system or partition table found there, with its serial. IdentityPlaces
 * picks the offsets (0 plus each found partition's start), and ReadIdentities reads them all or
 * fails. CompareDiskIdentity weighs the whole disk's recorded tags (from DiskIdentityOfBlock or
 * ImageFileTag) against the tags read now. The Write/Read pairs lay both lists into a frame; the
 * readers refuse counts or lengths past their limits, offsets out of ascending order, and any
 * bytes left over.
 */
#include "VolumeIdentity.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "EngineTypes.h"
#include "IStorageDevice.h"
#include "ResultFrames.h"
#include "SearchedPartitionInfo.h"
#include "platform/DiskSelf.h"

namespace SaveRestoreResult {

namespace {

// Where each structure keeps what it is and what it calls itself, from the
// place the volume begins (the published layouts of each format).
namespace layout {
constexpr size_t kBootSignature = 510;  // 0x55 0xAA
constexpr size_t kOemName = 3;          // "EXFAT   ", "NTFS    "
constexpr size_t kOemNameLength = 8;
constexpr size_t kBytesPerSector = 0x0B;
constexpr size_t kSectorsPerCluster = 0x0D;
constexpr size_t kReservedSectors = 0x0E;
constexpr size_t kFatCount = 0x10;
constexpr size_t kSectorsPerFat16 = 0x16;
constexpr size_t kFat16ExtendedSignature = 0x26;  // 0x28 or 0x29
constexpr size_t kFat16VolumeId = 0x27;
constexpr size_t kFat32ExtendedSignature = 0x42;
constexpr size_t kFat32VolumeId = 0x43;
constexpr size_t kFatVolumeIdLength = 4;
constexpr size_t kExFatSerial = 0x64;
constexpr size_t kExFatSerialLength = 4;
constexpr size_t kNtfsSerial = 0x48;
constexpr size_t kNtfsSerialLength = 8;
constexpr size_t kHfsHeader = 1024;
constexpr size_t kHfsVersion = 2;             // in the header, big-endian
constexpr size_t kHfsVolumeUuid = 0x50 + 24;  // finder information words 6 and 7
constexpr size_t kHfsVolumeUuidLength = 8;
constexpr size_t kApfsMagic = 32;  // "NXSB" after the object header
constexpr size_t kApfsUuid = 72;
constexpr size_t kApfsUuidLength = 16;
constexpr size_t kMbrSignature = 440;
constexpr size_t kMbrSignatureLength = 4;
constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntryLength = 16;
constexpr size_t kGptDiskGuid = 56;  // in the header at the second sector
constexpr size_t kGptDiskGuidLength = 16;
// Enough for every structure above at any sector size up to 4096.
constexpr size_t kLookBytes = 8192;
// The HFS+ header begins at 1024, so its UUID must end by 1024 + 104 + 8 = 1136; the GPT header
// begins one sector in, at most at 4096.
static_assert(kHfsHeader + kHfsVolumeUuid + kHfsVolumeUuidLength <= kLookBytes);
static_assert(4096 + kGptDiskGuid + kGptDiskGuidLength <= kLookBytes);
// These fields are read only after BootSigned has checked 512 bytes, so they must fall inside the
// first 512.
static_assert(kBootSignature + 2 <= 512 && kExFatSerial + kExFatSerialLength <= 512);
}  // namespace layout

// The sizes accepted both for the device's sectors and for a FAT volume's own bytes-per-sector
// field.
bool IsSectorSize(unsigned v) {
    return v == 512 || v == 1024 || v == 2048 || v == 4096;
}

// True only when the whole text fits inside b at `at` and matches byte for byte; a place beyond
// the bytes read is simply not named.
bool Named(const std::vector<uint8_t>& b, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return vk::RangeInside(b.size(), at, n) && std::memcmp(b.data() + at, text, n) == 0;
}

// Copies n bytes at `at`, or nothing when they would overrun b.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& b, size_t at, size_t n) {
    if (!vk::RangeInside(b.size(), at, n))
        return {};
    std::vector<uint8_t> out(b.begin() + static_cast<long>(at),
                             b.begin() + static_cast<long>(at + n));
    // A number of zeros is no number: the structure was left without one.
    if (std::all_of(out.begin(), out.end(), [](uint8_t c) { return c == 0; }))
        out.clear();
    return out;
}

// Needs a full first sector, so every test that follows it may index b below 512.
bool BootSigned(const std::vector<uint8_t>& b) {
    return b.size() >= 512 && b[layout::kBootSignature] == 0x55 &&
           b[layout::kBootSignature + 1] == 0xAA;
}

// A FAT boot sector's parameter block, as every FAT volume has it.
bool FatParameters(const std::vector<uint8_t>& b) {
    // The first byte must be 0xEB or 0xE9, and the parameter block must look sane before the
    // volume is called FAT.
    if (!BootSigned(b) || (b[0] != 0xEB && b[0] != 0xE9))
        return false;
    const unsigned perSector = vk::LoadLE<uint16_t>(b.data() + layout::kBytesPerSector);
    const unsigned perCluster = b[layout::kSectorsPerCluster];
    // The cluster size must be a nonzero power of two: n & (n - 1) clears the lowest set bit, so 8
    // & 7 = 0 passes and 6 & 5 = 4 fails.
    return IsSectorSize(perSector) && perCluster != 0 && (perCluster & (perCluster - 1)) == 0 &&
           vk::LoadLE<uint16_t>(b.data() + layout::kReservedSectors) != 0 &&
           b[layout::kFatCount] != 0;
}

bool ExtendedSignature(uint8_t v) {
    return v == 0x28 || v == 0x29;
}

// A partition table's entries: each boot flag is 0 or 0x80, at least one
// entry is used.
bool MbrEntries(const std::vector<uint8_t>& b) {
    // Reads bytes 446 to 509, inside the 512 bytes that the caller's BootSigned check guarantees;
    // a table with all four entries' byte 4 zero is not taken as a table.
    bool used = false;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* e = b.data() + layout::kMbrEntries + i * layout::kMbrEntryLength;
        if (e[0] != 0 && e[0] != 0x80)
            return false;
        used = used || e[4] != 0;
    }
    return used;
}

// Tries the formats in a fixed order and takes the first that fits. A volume's boot sector carries
// the same signature as a partition table, so the GPT and MBR tests come only after every file
// system has failed. With no match, the identity keeps FS_UNKNOWN and no serial.
VolumeIdentity Recognise(const std::vector<uint8_t>& b, int64_t offset, unsigned sectorSize) {
    VolumeIdentity id;
    id.offset = offset;
    id.kind = FS_UNKNOWN;
    if (BootSigned(b) && Named(b, layout::kOemName, "EXFAT   ")) {
        id.kind = FS_EXFAT;
        id.serial = Bytes(b, layout::kExFatSerial, layout::kExFatSerialLength);
        return id;
    }
    if (BootSigned(b) && Named(b, layout::kOemName, "NTFS    ")) {
        id.kind = FS_NTFS;
        id.serial = Bytes(b, layout::kNtfsSerial, layout::kNtfsSerialLength);
        return id;
    }
    if (FatParameters(b)) {
        // A zero 16-bit sectors-per-FAT field means FAT32; any other value is called FAT16, FAT12
        // included, which Family counts as the same family.
        if (vk::LoadLE<uint16_t>(b.data() + layout::kSectorsPerFat16) == 0) {
            id.kind = FS_FAT32;
            // Without the extended signature, the serial stays empty.
            if (ExtendedSignature(b[layout::kFat32ExtendedSignature]))
                id.serial = Bytes(b, layout::kFat32VolumeId, layout::kFatVolumeIdLength);
        } else {
            id.kind = FS_FAT16;
            if (ExtendedSignature(b[layout::kFat16ExtendedSignature]))
                id.serial = Bytes(b, layout::kFat16VolumeId, layout::kFatVolumeIdLength);
        }
        return id;
    }
    // The two-byte signature at 1024 must be followed by version 4 or 5; other versions fall
    // through to the later tests.
    if ((Named(b, layout::kHfsHeader, "H+") || Named(b, layout::kHfsHeader, "HX")) &&
        vk::RangeInside(b.size(), layout::kHfsHeader + layout::kHfsVersion, 2)) {
        const unsigned version =
            vk::LoadBE<uint16_t>(b.data() + layout::kHfsHeader + layout::kHfsVersion);
        if (version == 4 || version == 5) {
            id.kind = FS_HFSPLUS;
            id.serial =
                Bytes(b, layout::kHfsHeader + layout::kHfsVolumeUuid, layout::kHfsVolumeUuidLength);
            return id;
        }
    }
    if (Named(b, layout::kApfsMagic, "NXSB")) {
        id.kind = FS_APFS;
        id.serial = Bytes(b, layout::kApfsUuid, layout::kApfsUuidLength);
        return id;
    }
    // Looks at the device's sector size, the second sector: with 4096-byte sectors, "EFI PART" is
    // sought at byte 4096, still inside kLookBytes.
    if (Named(b, sectorSize, "EFI PART")) {
        id.kind = kPartitionTableGpt;
        id.serial = Bytes(b, sectorSize + layout::kGptDiskGuid, layout::kGptDiskGuidLength);
        return id;
    }
    if (BootSigned(b) && MbrEntries(b)) {
        id.kind = kPartitionTableMbr;
        id.serial = Bytes(b, layout::kMbrSignature, layout::kMbrSignatureLength);
    }
    return id;
}

// The file-system family of a code: the FAT variants are one (a deep
// search may call a volume by another of them).
int Family(int32_t code) {
    // Codes outside these give 0, which ContradictsFileSystem takes as saying nothing.
    switch (code) {
        case FS_FAT12:
        case FS_FAT16:
        case FS_FAT32:
            return 1;
        case FS_NTFS:
        case FS_EXFAT:
        case FS_HFSPLUS:
        case FS_APFS:
            return code;
        default:
            return 0;
    }
}

}  // namespace

// Null when the device is null, the offset is negative, not a whole number of sectors, or past the
// end, or when the first sector cannot be read. A failed read of the later sectors still yields an
// identity. A sector size of 0 or less is taken as 512.
std::optional<VolumeIdentity> ReadVolumeIdentity(IStorageDevice* device, int64_t offset) {
    if (device == nullptr || offset < 0)
        return std::nullopt;
    const int size = device->GetSectorSize();
    const unsigned sectorSize = size > 0 ? static_cast<unsigned>(size) : 512;
    if (!IsSectorSize(sectorSize) || offset % sectorSize != 0)
        return std::nullopt;
    const long long first = offset / sectorSize;
    const long long total = device->GetTotalSectors();
    if (first >= total)
        return std::nullopt;
    // Rounds kLookBytes up to whole sectors and stops at the device's end: (8192 + 511) / 512 = 16
    // sectors of 512 bytes, or 2 of 4096.
    const long long count = std::min<long long>(
        total - first, static_cast<long long>((layout::kLookBytes + sectorSize - 1) / sectorSize));
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * sectorSize);
    // What lies past a read that fails in its later sectors (a bad sector
    // after the boot sector) stays zero, as read the same way each time.
    if (device->ReadSector(bytes.data(), first, 1) == 0)
        return std::nullopt;
    // A partly failed tail is wiped to zero, so the same device gives the same identity on every
    // read.
    if (count > 1 && device->ReadSector(bytes.data() + sectorSize, first + 1, count - 1) == 0)
        std::fill(bytes.begin() + sectorSize, bytes.end(), 0);
    return Recognise(bytes, offset, sectorSize);
}

std::vector<int64_t> IdentityPlaces(const std::vector<const CSearchedPartitionInfo*>& partitions,
                                    int deviceSectorSize) {
    // Place 0, the disk's start, is always present. A partition starting at sector 0 or below, or
    // whose byte offset would overflow, adds nothing. Sorting and removing duplicates gives the
    // ascending order that ReadVolumeIdentities demands, and the cut keeps the lowest
    // kMaxIdentityPlaces offsets, 0 among them.
    const int64_t sector = deviceSectorSize > 0 ? deviceSectorSize : 512;
    std::vector<int64_t> places{0};
    for (const CSearchedPartitionInfo* p : partitions) {
        int64_t at = 0;
        if (p != nullptr && p->startSector > 0 &&
            !__builtin_mul_overflow(p->startSector, sector, &at))
            places.push_back(at);
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    if (places.size() > kMaxIdentityPlaces)
        places.resize(kMaxIdentityPlaces);
    return places;
}

// All or nothing: the first place that cannot be read fails the call, leaving out holding only the
// places read before it.
bool ReadIdentities(IStorageDevice* device, const std::vector<int64_t>& places,
                    std::vector<VolumeIdentity>* out) {
    out->clear();
    for (int64_t place : places) {
        std::optional<VolumeIdentity> id = ReadVolumeIdentity(device, place);
        if (!id)
            return false;
        out->push_back(std::move(*id));
    }
    return true;
}

// Only two known and different families contradict: an unknown volume now, or an unrecognised
// recorded code, rules nothing out. FAT16 recorded and FAT32 now are one family and agree.
bool ContradictsFileSystem(int32_t fileSystem, const VolumeIdentity& now) {
    const int was = Family(fileSystem);
    const int is = Family(now.kind);
    return was != 0 && is != 0 && was != is;
}

// Each entry is written as offset, kind, serial length and serial bytes; the reader accepts
// serials of at most 16 bytes and strictly rising offsets.
void WriteVolumeIdentities(FrameWriter& out, const std::vector<VolumeIdentity>& identities) {
    out.I64(static_cast<int64_t>(identities.size()));
    for (const VolumeIdentity& id : identities) {
        out.I64(id.offset);
        out.I32(id.kind);
        out.I32(static_cast<int32_t>(id.serial.size()));
        out.Bytes(id.serial.data(), id.serial.size());
    }
}

// A short read, a count past kMaxIdentityPlaces, a negative offset, an offset not above the one
// before, a serial longer than 16 bytes, or bytes left after the list fails the read; identities
// may then hold the entries read before it. A serial of length 0 is accepted.
bool ReadVolumeIdentities(FrameReader& in, std::vector<VolumeIdentity>* identities) {
    identities->clear();
    int64_t count = 0;
    if (!in.I64(&count) || count < 0 || static_cast<uint64_t>(count) > kMaxIdentityPlaces)
        return false;
    for (int64_t i = 0; i < count; ++i) {
        VolumeIdentity id;
        int32_t length = 0;
        if (!in.I64(&id.offset) || !in.I32(&id.kind) || !in.I32(&length) || id.offset < 0 ||
            length < 0 || length > 16)
            return false;
        if (!identities->empty() && id.offset <= identities->back().offset)
            return false;
        id.serial.resize(static_cast<size_t>(length));
        if (length > 0 && !in.Bytes(id.serial.data(), id.serial.size()))
            return false;
        identities->push_back(std::move(id));
    }
    return in.Remaining() == 0;
}

namespace {

// Tags that name one disk. A model is shared by every stick of its make.
bool Proves(int32_t kind) {
    // Both tests are ranges over the tag codes, so any kind whose code lies inside a range counts
    // as part of it.
    return kind >= kDiskSerial && kind <= kDiskImageFile;
}

// Tags whose difference shows another device: the device's own words.
// A backing file or image file of other numbers may hold the same bytes.
bool Contradicts(int32_t kind) {
    return kind >= kDiskModel && kind <= kDiskUdevWwn;
}

}  // namespace

// Compares every recorded tag with every current tag of the same kind; a kind that only one side
// has is ignored. A contradicting kind with a different value ends the comparison at kOther at
// once. A matching proving tag sets proved, but a tag that is also a contradicting kind proves
// only where neither side is marked removable. Any other difference turns a proof into
// kSaysNothing, as does an empty list.
DiskVerdict CompareDiskIdentity(const DiskIdentity& recorded, const DiskIdentity& now) {
    auto removable = [](const DiskIdentity& identity) {
        return std::any_of(identity.begin(), identity.end(),
                           [](const DiskTag& t) { return t.kind == kDiskRemovable; });
    };
    // What the device says names the medium only where it cannot be taken out.
    const bool mediumNamed = !removable(recorded) && !removable(now);
    bool proved = false;
    bool differs = false;
    for (const DiskTag& was : recorded) {
        for (const DiskTag& is : now) {
            if (is.kind != was.kind)
                continue;
            if (is.value == was.value)
                proved = proved || (Proves(was.kind) && (mediumNamed || !Contradicts(was.kind)));
            else if (Contradicts(was.kind))
                return DiskVerdict::kOther;
            else
                differs = true;
        }
    }
    // A backing file that differs where the serial agrees: another file
    // under the same name of a disk says nothing sure either way.
    return proved && !differs ? DiskVerdict::kSame : DiskVerdict::kSaysNothing;
}

// Each nonempty attribute becomes one tag, cut to kMaxDiskTagBytes; when nothing can be read, the
// identity is empty. A loop device backed by a device gives "dev N", one backed by a file gives
// "device:inode", and one with neither adds no backing tag.
DiskIdentity DiskIdentityOfBlock(const std::string& bsdName, const std::string& root) {
    DiskIdentity out;
    const std::optional<velmora::platform::DiskSelf> self =
        velmora::platform::ReadDiskSelf(bsdName, root);
    if (!self)
        return out;
    auto add = [&](int32_t kind, const std::string& value) {
        if (!value.empty())
            out.push_back({kind, value.substr(0, kMaxDiskTagBytes)});
    };
    add(kDiskModel, self->model);
    add(kDiskSerial, self->serial);
    add(kDiskVpdSerial, self->vpdSerial);
    add(kDiskWwid, self->wwid);
    add(kDiskUdevSerial, self->udevSerial);
    add(kDiskUdevWwn, self->udevWwn);
    if (self->removable)
        add(kDiskRemovable, "1");
    if (self->loop) {
        if (self->loop->device != 0)
            add(kDiskLoopBacking, "dev " + std::to_string(self->loop->device));
        else if (self->loop->file.device != 0 || self->loop->file.inode != 0)
            add(kDiskLoopBacking, std::to_string(self->loop->file.device) + ":" +
                                      std::to_string(self->loop->file.inode));
    }
    return out;
}

DiskTag ImageFileTag(const struct stat& st) {
    // Joins the image file's device, inode, size and modification time in nanoseconds with colons:
    // st_mtim of 2 s and 5 ns gives 2000000005. Rewriting the file changes the tag.
    const long long ns =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return {kDiskImageFile, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                                std::to_string(st.st_size) + ":" + std::to_string(ns)};
}

void WriteDiskIdentity(FrameWriter& out, const DiskIdentity& identity) {
    // Writes at most kMaxDiskTags tags, each value cut to kMaxDiskTagBytes, the same limits
    // ReadDiskIdentity enforces.
    const size_t count = std::min(identity.size(), kMaxDiskTags);
    out.I32(static_cast<int32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const std::string value = identity[i].value.substr(0, kMaxDiskTagBytes);
        out.I32(identity[i].kind);
        out.I32(static_cast<int32_t>(value.size()));
        out.Bytes(value.data(), value.size());
    }
}

// Each tag needs a value of 1 to kMaxDiskTagBytes bytes. A short read, a bad count or length, or
// bytes left after the list fails the whole read.
bool ReadDiskIdentity(FrameReader& in, DiskIdentity* identity) {
    identity->clear();
    int32_t count = 0;
    if (!in.I32(&count) || count < 0 || static_cast<size_t>(count) > kMaxDiskTags)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        DiskTag tag;
        int32_t length = 0;
        if (!in.I32(&tag.kind) || !in.I32(&length) || length < 1 ||
            static_cast<size_t>(length) > kMaxDiskTagBytes)
            return false;
        tag.value.resize(static_cast<size_t>(length));
        if (!in.Bytes(tag.value.data(), tag.value.size()))
            return false;
        identity->push_back(std::move(tag));
    }
    return in.Remaining() == 0;
}

}  // namespace SaveRestoreResult
