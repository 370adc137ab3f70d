// Saving a finished scan into a result file and loading one back: the two
// detached operations, their shared progress and error code, the search for
// the live device a file was made of, and the replay that the scan
// controllers run instead of reading the device.
//
// One save or load runs at a time, and no scan starts while a save reads
// the result trees: all three go through one busy flag (ResultFilesGate).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RestoreScanSink.h"
#include "ResultFrames.h"
#include "VolumeIdentity.h"

class IFilesystemNode;
class IProgress;
class IRSData;
class IStorageDevice;
class CSearchedPartitionInfo;

namespace SaveRestoreResult {

// ---------------------------------------------------------------------------
// What a save reads and what a load drives; the bridge provides them.

struct SavedRoot {
    IFilesystemNode* root = nullptr;
    // The found partitions of the root's searcher; not owned.
    std::vector<CSearchedPartitionInfo*> partitions;
};

// The finished scan. Read on the save's thread while the save runs; the
// busy flag keeps a new scan from freeing it meanwhile.
class IScanResultSource {
public:
    virtual ~IScanResultSource() = default;
    virtual ScanKindRecord ScanKind() = 0;
    virtual DiskVolumeRecord DeviceRecord() = 0;
    virtual std::vector<SavedRoot> Roots() = 0;
    // The lock under which another thread may change or read the roots'
    // nodes (the scan's tree lock); null when nobody else touches them.
    // The save holds it only while it copies one folder's records, never
    // while it writes.
    virtual std::mutex* NodeLock() { return nullptr; }
    // The scanned device, open for reading while `hold` lives, from which
    // the save reads what its volumes say of themselves (VolumeIdentity.h);
    // null when it cannot be read.
    virtual IStorageDevice* ScannedDevice(std::shared_ptr<void>* hold) {
        hold->reset();
        return nullptr;
    }
    // What the scanned disk says of itself (its serial, a loop device's
    // backing file); empty when nothing. An image's own file is asked by
    // the save itself.
    virtual DiskIdentity ScannedDiskIdentity() { return {}; }
    // Whether the result was made of a device, whose identities its file
    // must record: a save that can read none fails (kResultNoDiskIdentity)
    // rather than write a file that a load would bind to any disk. Only a
    // result made without a device (a generated tree) says no.
    virtual bool MadeOfADevice() { return true; }
};

// Reads what the scanned device's places say of themselves and keeps it
// with the result of `source`, for a save later. Called at the end of a
// scan, on its thread (as root) while the scan still holds the device and
// the busy flag: a save after the disk was pulled, or after another disk
// was put in its place, then records the disk that was scanned. A new
// scan or load forgets it.
void KeepScannedIdentities(IScanResultSource* source);

// One disk or volume of the device catalogue.
struct CatalogueEntry {
    int32_t diskIndex = -1;
    int32_t volumeIndex = -1;  // -1 for the disk itself
    std::string name;
    int32_t fileSystem = 10;
    int64_t size = 0;  // bytes
    // The system's name of the device ("sdb1", "loop3"), for the user.
    std::string where;
};

// The live devices. Devices handed out stay the catalogue's.
class IResultDeviceCatalogue {
public:
    virtual ~IResultDeviceCatalogue() = default;
    // Every disk followed by its volumes, in the catalogue's order (the
    // catalogue is built first when it is not yet).
    virtual std::vector<CatalogueEntry> Entries() = 0;
    virtual IStorageDevice* StorageAt(int32_t diskIndex, int32_t volumeIndex) = 0;
    // The same, open for reading while `hold` lives (a catalogue may keep
    // its devices closed while nobody holds them).
    virtual IStorageDevice* OpenAt(int32_t diskIndex, int32_t volumeIndex,
                                   std::shared_ptr<void>* hold) {
        hold->reset();
        return StorageAt(diskIndex, volumeIndex);
    }
    // Re-creates an image device from its stored record; the record has
    // passed CheckStoredDmgRecord / CheckStoredEdiRecord.
    virtual IStorageDevice* StorageByDmgInfo(const CDMGDeviceInfoStruct& info,
                                             const std::string& resultPath) = 0;
    virtual IStorageDevice* StorageByEdiInfo(const CEDIDeviceInfoStruct& info,
                                             const std::string& ediPath) = 0;
    // Gives back an image device those made that the load does not take
    // (not shown to be the scanned image): freed, so that the file it
    // opened is held no longer.
    virtual void DropImageDevice(IStorageDevice* device);
    // What the disk of `entry` says of itself, asked anew each time the
    // answer is called (a recovery asks again); null when the catalogue
    // cannot tell. The answer holds nothing of the catalogue's.
    virtual std::function<DiskIdentity()> DiskIdentityReader(const CatalogueEntry& entry) {
        (void)entry;
        return {};
    }
};

class CRestoreScanSink;

// The scan operation a load replays through.
class IResultScanRunner {
public:
    virtual ~IResultScanRunner() = default;
    // Forgets the previous scan's result.
    virtual void ClearData() = 0;
    // Whether the result came from a disk image or an edi image.
    virtual void SetImageResult(int diskImage, int edi) = 0;
    // Runs the scan controller of `kind` over `device` with the sink in
    // place of reading the device, then marks the result trees finished.
    virtual void Replay(IStorageDevice* device, const ScanKindRecord& kind,
                        CRestoreScanSink* sink) = 0;
};

// ---------------------------------------------------------------------------
// Progress and the busy flag

class ResultFilesGate {
public:
    enum Operation { kIdle, kSaving, kLoading, kScanning };
    // False when another operation holds the flag.
    static bool TryBegin(Operation op);
    static void End(Operation op);
    static Operation Current();
};

// The shared progress record: state 2 while running (done from 5, stopping
// at 98), 3 when finished with the result code. Reports less than 100 ms
// apart are skipped for steps.
int IncProgress(IProgress* sink, bool finish, bool start);
// Reports a failure at once and makes it the operation's result.
void TipError(IProgress* sink, int code);
// The error code of the operation under way.
int CurrentErrorCode();

// Why a file could not be read as a scan result at all (kResultCannotOpen,
// kResultBadHeader), in the terms the windows put into words.
enum class UnreadableResult : int {
    kNone = 0,
    kMissing,        // no file of that name
    kNotAllowed,     // the system refused to open it
    kFolder,         // a folder, not a file
    kSpecialFile,    // a pipe, a socket or a device, not a file
    kEmpty,          // 0 bytes
    kNotAResult,     // shorter than a header, or not opening as a result file does
    kOtherVersion,   // a result file of a format version this program does not read
    kDamagedHeader,  // a result file whose header fails its own check
    kReadFailed,     // the system reported an error reading it
};

// What the last load came to, for the windows to tell the user: set before
// its finishing progress record is handed on.
struct LoadReport {
    int code = kResultOk;
    UnreadableResult unreadable = UnreadableResult::kNone;
    // kResultNoDevice although the device the file names is attached (and
    // named below): none of the volumes the result holds is found on it
    // under its name, as after the volume was renamed.
    bool deviceConnected = false;
    // kResultNoDevice although devices of the stored name, file system and
    // size are attached (`candidates`, by the system's names of them):
    enum class Mismatch {
        kNone,
        // none of them is the disk the result was made from: what their
        // volumes say of themselves (file system, serial number) differs
        // from what the result recorded, or cannot be read;
        kAnotherDisk,
        // more than one of them could be it, and nothing the result holds
        // tells them apart (a result of an earlier version, or two copies
        // of one disk): none is taken rather than the wrong one.
        kCannotTell,
        // one or more of them could be it, but nothing shows that one is:
        // what the result recorded names nothing (a start that was wiped,
        // volumes without numbers, a result that recorded nothing) and the
        // disk itself says nothing the result recorded. An image file: it
        // is not the file the scan read, and its volumes do not show that
        // it holds the same bytes.
        kNothingTells,
    };
    Mismatch mismatch = Mismatch::kNone;
    std::vector<std::string> candidates;
    long long recordsDropped = 0;  // records that failed their checks, left out
    long long nodesKept = 0;       // nodes handed to the result trees
    bool cutShort = false;         // the node frame could not be read to its end
    bool checkFailed = false;      // the frames do not match their stored checks
    // The device the result was made from, as the file names it, when no
    // attached device matches it (kResultNoDevice, kResultNoEdiDevice): its
    // name and size, or the path of the image it was.
    std::string deviceName;
    int64_t deviceSize = 0;
    std::string deviceImage;
    // The disk was taken, but places of it changed since the scan: the
    // volumes that began at these byte offsets say something else now
    // (their trees were not loaded), or its partition table does (the
    // volumes are as they were).
    std::vector<int64_t> changedVolumes;
    bool tableChanged = false;
};
LoadReport LastLoadReport();

// ---------------------------------------------------------------------------
// Saving and loading

// Synchronous bodies: the result code. Both take the busy flag (kResultBusy
// when it is held).
int Static_SaveScanResult(const std::string& path, IProgress* progress, IScanResultSource* source);
int Static_RestoreScanResult(const std::string& path, IProgress* progress,
                             const std::string& ediPath, IResultDeviceCatalogue* catalogue,
                             IResultScanRunner* runner);

// The same on a detached thread: 0 when started; -1 for a missing argument,
// -2 when no thread could be made, -3 while another save, load or scan
// holds the busy flag. The arguments must outlive the thread; the paths are
// copied. The flag is free again before the finishing record reaches
// `progress` (its last report), so a save or load begun on it may start.
int DoSaveScanResult(const char* path, IProgress* progress, IScanResultSource* source);
int DoRestoreScanResult(const char* path, IProgress* progress, const char* ediPath,
                        IResultDeviceCatalogue* catalogue, IResultScanRunner* runner);
// Waits for every save and load started by the two calls above; shutdown
// calls it (through the bridge's JoinBackgroundThreads).
void JoinResultFileThreads();

// The stored image records are checked before anything is opened by them:
// the path must name a regular file (never a device node) that the user
// who started the program may read, of the recorded size, and the geometry
// must fit it with a sector size of 512, 1024, 2048 or 4096.
bool CheckStoredDmgRecord(const CDMGDeviceInfoStruct& info);
bool CheckStoredEdiRecord(const CEDIDeviceInfoStruct& info, const std::string& ediPath);

// A found partition as a result file records it: where it begins, in the
// device's sectors, and the file system the scan found there.
struct PartitionPlace {
    int64_t startSector = 0;
    int32_t fileSystem = 10;
    int64_t root = -1;  // the index of the root it belongs to in the node frame
};

// What a result file recorded of its device: nothing at all in a file of
// an earlier version (`present` false); else what the volumes at its places
// said (possibly nothing) and what the disk or image file said.
struct RecordedIdentity {
    bool present = false;
    std::vector<VolumeIdentity> volumes;
    DiskIdentity disk;
};

// The live device a stored device record is bound to, or null with the
// reason. A disk or volume is one of the catalogue's of the stored kind
// (disk or volume), name, file system and size, wherever it is now (its
// place is no proof: another disk of the same size may sit there); an image
// is re-created from its stored record. Without `recorded.present` (a file
// of an earlier version) no volume the result found may stand at its place
// as another file system, and one such device is taken. With it, a device
// is the one only when something shows it: a volume at one of the recorded
// places that names itself (a recognised file system with a serial) and
// still says the same, or the disk or image file itself (DiskIdentity);
// what the device itself says against it rules it out. Of such a device,
// places that say something else now are changed: their volumes are not
// loaded, a changed partition table alone is only said. None, or more
// than one that cannot be told apart, is refused and said.
struct DeviceBinding {
    IStorageDevice* device = nullptr;
    LoadReport::Mismatch mismatch = LoadReport::Mismatch::kNone;
    std::vector<std::string> candidates;
    // No device of the stored name, but the one at the stored place is of
    // the stored kind, file system and size and is shown to be the disk
    // (for a file of an earlier version: nothing against it): the volume
    // was renamed since.
    bool renamed = false;
    // What the device's unchanged places said when it was bound, kept so
    // that a recovery can ask again, place by place.
    std::vector<VolumeIdentity> seen;
    // The recorded places that say something else now.
    std::vector<int64_t> changedVolumes;
    bool tableChanged = false;
    // Asks the disk or image file again; what it must still say (`disk`),
    // and whether it alone showed the device to be the one.
    std::function<DiskIdentity()> askDisk;
    DiskIdentity disk;
    bool diskProved = false;
};
DeviceBinding BindStoredDevice(const DiskVolumeRecord& record, const RecordedIdentity& recorded,
                               const std::vector<PartitionPlace>& partitions,
                               const std::string& ediPath, const std::string& resultPath,
                               IResultDeviceCatalogue* catalogue);

// The live device that matches a stored device record, or null: the
// binding above for a file that records no identities and no partitions.
IStorageDevice* GetFromDiskVolumeData(const DiskVolumeRecord& record, const std::string& ediPath,
                                      const std::string& resultPath,
                                      IResultDeviceCatalogue* catalogue);

// Whether `device` is still the disk the last load bound its result to:
// true when that load bound nothing to it (a scan since), or when every
// place that was unchanged at the binding still says the same and the disk
// itself says nothing against it (and still proves it where it alone did). Reads the
// device (a few sectors): called with the device open, off the interface
// thread, before a recovery reads the files of a loaded result.
bool LoadedDeviceStillBound(IStorageDevice* device);
// Forgets the binding of the last load (a new scan or load begins).
void ForgetLoadedDevice();

// ---------------------------------------------------------------------------
// Replay

// Replays the node frame of an open result file into a scan's tree
// builder. Whatever the file holds, each record is consumed whole or the
// replay ends; records that fail their checks are dropped and counted.
class CRestoreScanSink : public RestoreScanSink {
public:
    explicit CRestoreScanSink(IRSData* archive) : archive_(archive) {}
    ~CRestoreScanSink() override;
    CRestoreScanSink(const CRestoreScanSink&) = delete;
    CRestoreScanSink& operator=(const CRestoreScanSink&) = delete;

    void SetDirecotryTreeBuilder(IDirecotryTreeBuilder* builder, IProgress* progress,
                                 IStorageDevice* device) override;
    std::vector<CSearchedPartitionInfo*>& GetSearchedPartition(int searcherType) override;
    int ClearMapCell();
    // The load's own progress, stepped as records are replayed and asked
    // whether to go on (may be null).
    void SetLoadProgress(IProgress* progress) { loadProgress_ = progress; }
    // The file's valid data lengths (ReadValidLengths), given to the nodes
    // of the records they name; without them every node is valid to its size.
    void SetValidLengths(std::vector<ValidLengthEntry> entries) {
        validLengths_ = std::move(entries);
    }
    // Roots (by their index in the node frame) that are read past and not
    // replayed: their volumes changed since the scan.
    void SetSkippedRoots(std::set<int64_t> roots) { skippedRoots_ = std::move(roots); }

    struct Outcome {
        long long rootsInFile = 0;
        long long rootsRead = 0;
        long long rootsReplayed = 0;
        long long rootsSkipped = 0;  // left out as SetSkippedRoots asked
        long long nodesReplayed = 0;
        long long recordsDropped = 0;  // failed their checks
        bool damaged = false;          // the frame could not be read to its end
        bool stopped = false;          // the progress sink asked to stop
        bool ran = false;
    };
    const Outcome& GetOutcome() const { return outcome_; }
    // The partition records kept for replayed roots, by searcher type.
    const std::map<int, std::vector<CSearchedPartitionInfo*>>& Partitions() const {
        return partitions_;
    }

private:
    IRSData* archive_;
    IProgress* loadProgress_ = nullptr;
    std::vector<ValidLengthEntry> validLengths_;
    std::set<int64_t> skippedRoots_;
    std::map<int, std::vector<CSearchedPartitionInfo*>> partitions_;
    Outcome outcome_;
};

}  // namespace SaveRestoreResult
