// Who a volume says it is. A result file replays a tree onto whatever
// device it is bound to, and its files are then read from the places the
// tree names: a tree bound to another disk of the same name and size
// recovers that disk's bytes. So a save records, for each place where a
// found volume begins, what the volume there says of itself in its own
// boot sector or header (its file system and its serial number or UUID),
// and a load binds the result only to a device that still says the same
// at every one of those places, and a recovery checks it again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class IStorageDevice;
class CSearchedPartitionInfo;

namespace SaveRestoreResult {

class FrameReader;
class FrameWriter;

// What stands at one place of a device. `kind` is the file-system code of
// the volume that begins there (FS_FAT16 for FAT12 and FAT16, FS_FAT32,
// FS_NTFS, FS_EXFAT, FS_HFSPLUS, FS_APFS), kPartitionTableMbr or
// kPartitionTableGpt for a disk's partition table, or FS_UNKNOWN when
// nothing there is recognised. `serial` holds what the volume or table
// calls its own number: the FAT volume ID (4 bytes), the exFAT serial (4),
// the NTFS serial (8), the HFS+ volume UUID (8), the APFS container UUID
// (16), the MBR disk signature (4), the GPT disk GUID (16); empty where
// the structure has none.
struct VolumeIdentity {
    int64_t offset = 0;  // bytes from the device's first byte
    int32_t kind = 0;
    std::vector<uint8_t> serial;

    bool operator==(const VolumeIdentity& o) const {
        return offset == o.offset && kind == o.kind && serial == o.serial;
    }
    bool operator!=(const VolumeIdentity& o) const { return !(*this == o); }
};

inline constexpr int32_t kPartitionTableMbr = 100;
inline constexpr int32_t kPartitionTableGpt = 101;

// The most places one result records; a deep scan finds a few volumes, and
// each costs a read at load and at recovery.
inline constexpr size_t kMaxIdentityPlaces = 256;

// What the volume at byte `offset` of the open `device` says it is; null
// when the device cannot be read there (a place past its end counts as
// unreadable too).
std::optional<VolumeIdentity> ReadVolumeIdentity(IStorageDevice* device, int64_t offset);

// The places a result names on its device: the device's first byte and
// the first byte of every found partition (its start sector, in the
// device's sectors), each once, in increasing order, at most
// kMaxIdentityPlaces.
std::vector<int64_t> IdentityPlaces(const std::vector<const CSearchedPartitionInfo*>& partitions,
                                    int deviceSectorSize);

// The identities at `places` of `device`; false when one cannot be read.
bool ReadIdentities(IStorageDevice* device, const std::vector<int64_t>& places,
                    std::vector<VolumeIdentity>* out);

// Whether a volume found by a scan as file-system code `fileSystem` and
// what now stands at its place are of different file systems. Only a
// recognised volume of another family contradicts: a place where nothing
// is recognised (a volume the deep search rebuilt without its boot sector)
// says nothing either way.
bool ContradictsFileSystem(int32_t fileSystem, const VolumeIdentity& now);

// The frame: count, then each identity as int64 offset, int32 kind, int32
// serial length (0 to 16) and the serial's bytes; offsets strictly
// increasing.
void WriteVolumeIdentities(FrameWriter& out, const std::vector<VolumeIdentity>& identities);
// False for a frame that is not exactly such a list.
bool ReadVolumeIdentities(FrameReader& in, std::vector<VolumeIdentity>* identities);

// What a device says of itself apart from its volumes. A place where
// nothing is recognised, or a volume without a number, says the same on
// every disk: a damaged stick (its start wiped) says nothing through its
// volumes, and only the disk itself can then tell it from another of its
// size. Each tag is one thing a disk or image file says; a tag one side
// lacks is not compared.
enum DiskTagKind : int32_t {
    kDiskModel = 1,       // vendor and model text: compared, never proof alone
    kDiskSerial = 2,      // sysfs device/serial
    kDiskVpdSerial = 3,   // sysfs device/vpd_pg80
    kDiskWwid = 4,        // sysfs device/wwid
    kDiskUdevSerial = 5,  // udev ID_SERIAL_SHORT (or ID_SERIAL)
    kDiskUdevWwn = 6,     // udev ID_WWN
    // A loop device's backing file, "<st_dev>:<st_ino>", or the block
    // device it reads, "dev <number>".
    kDiskLoopBacking = 7,
    // An image file, "<st_dev>:<st_ino>:<size>:<mtime in ns>": a file
    // written over in place keeps its inode but not its modification time.
    kDiskImageFile = 8,
    // "1": the medium can be taken out of the device (sysfs removable). A
    // card reader keeps its serial whatever card is in it: the device's own
    // words then only rule a disk out, never show that it is the one.
    kDiskRemovable = 9,
};

struct DiskTag {
    int32_t kind = 0;
    std::string value;
    bool operator==(const DiskTag& o) const { return kind == o.kind && value == o.value; }
};
using DiskIdentity = std::vector<DiskTag>;

// The most tags and the longest value a file may hold.
inline constexpr size_t kMaxDiskTags = 16;
inline constexpr size_t kMaxDiskTagBytes = 256;

enum class DiskVerdict {
    kSaysNothing,  // nothing both sides name, or nothing that proves
    kSame,         // a tag that names this one disk is the same, none differs
    kOther,        // the device's own serial, world-wide name or model differs
};
// How what a device says now compares with what was recorded. A backing
// file or image file that differs is no proof of another disk (a copy the
// user made of an image holds the same bytes), only no proof of this one.
DiskVerdict CompareDiskIdentity(const DiskIdentity& recorded, const DiskIdentity& now);

// What the disk of block device `bsdName` says of itself (sysfs and udev
// below `root`, and a loop device's backing); empty when nothing.
DiskIdentity DiskIdentityOfBlock(const std::string& bsdName, const std::string& root = "/");
// The tag of an image file of status `st`.
DiskTag ImageFileTag(const struct stat& st);

// The frame: int32 count, then each tag as int32 kind, int32 length (1 to
// kMaxDiskTagBytes) and its bytes.
void WriteDiskIdentity(FrameWriter& out, const DiskIdentity& identity);
// False for a frame that is not exactly such a list.
bool ReadDiskIdentity(FrameReader& in, DiskIdentity* identity);

}  // namespace SaveRestoreResult
