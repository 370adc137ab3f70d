#include "SaveRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "ByteReader.h"
#include "FileNode.h"
#include "HFSPlusLib/HFSPlusVolume.h"
#include "IStorageDevice.h"
#include "RSData.h"
#include "RecoveryControllers.h"
#include "RecoveryOutput.h"
#include "RestoreNodes.h"
#include "SearchInterfaces.h"
#include "SearchedPartitionInfo.h"
#include "SearcherRow.h"
#include "Utility/CatchExeception.h"
#include "platform/AppPaths.h"
#include "platform/FdIo.h"
#include "platform/UserFiles.h"

namespace SaveRestoreResult {

namespace {

constexpr int64_t kStepIntervalMs = 100;
// Kind and image of one stored partition record.
constexpr uint64_t kPartitionEntryBytes = 4 + CSearchedPartitionInfo::kImageSize;
// Nodes read before they are handed to the tree builder.
constexpr size_t kReplayBatch = 1024;
// The volume name the tree builder gives the roots of a device without one.
constexpr char kNamelessDeviceRoots[] = "Disk";

bool IsSectorSize(uint64_t size) {
    return size == 512 || size == 1024 || size == 2048 || size == 4096;
}

// ---------------------------------------------------------------------------
// Busy flag and progress

struct SharedState {
    std::mutex lock;
    ResultFilesGate::Operation busy = ResultFilesGate::kIdle;
    _PROGRESS_INFO info{};
    int64_t lastUpdateMs = 0;
    int errorCode = 0;
    LoadReport lastLoad;
    // The device the last load bound its result to, and what its places
    // said then.
    IStorageDevice* boundDevice = nullptr;
    std::vector<VolumeIdentity> boundIdentities;
    std::function<DiskIdentity()> boundAskDisk;
    DiskIdentity boundDisk;
    bool boundDiskProved = false;
    // What the scanned device's places said at the end of the scan whose
    // result `keptFor` saves (KeepScannedIdentities).
    IScanResultSource* keptFor = nullptr;
    std::vector<VolumeIdentity> keptIdentities;
    DiskIdentity keptDisk;
};

SharedState& Shared() {
    static SharedState state;
    return state;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The record is handed over outside the lock: a sink may ask for progress
// again from inside UpdateProgress.
int Hand(IProgress* sink, const _PROGRESS_INFO& info) {
    if (sink == nullptr)
        return 0;
    auto copy = std::make_unique<_PROGRESS_INFO>(info);
    sink->UpdateProgress(copy.get());
    return 1;
}

}  // namespace

bool ResultFilesGate::TryBegin(Operation op) {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.busy != kIdle || op == kIdle)
        return false;
    s.busy = op;
    // A new scan or load replaces the result a recovery would read.
    if (op == kScanning || op == kLoading) {
        s.boundDevice = nullptr;
        s.boundIdentities.clear();
        s.boundAskDisk = nullptr;
        s.boundDisk.clear();
        s.boundDiskProved = false;
        s.keptFor = nullptr;
        s.keptIdentities.clear();
        s.keptDisk.clear();
    }
    return true;
}

void ResultFilesGate::End(Operation op) {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.busy == op)
        s.busy = kIdle;
}

ResultFilesGate::Operation ResultFilesGate::Current() {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.busy;
}

int IncProgress(IProgress* sink, bool finish, bool start) {
    SharedState& s = Shared();
    std::unique_lock<std::mutex> hold(s.lock);
    _PROGRESS_INFO& info = s.info;
    if (start) {
        s.errorCode = 0;
        std::memset(&info, 0, sizeof info);
        info.state = PROGRESS_RUNNING;
        info.total = 100;
        info.done = 5;
    } else if (finish) {
        info.state = PROGRESS_FINISHED;
        info.result = static_cast<uint64_t>(static_cast<int64_t>(s.errorCode));
        info.done = info.total;
    } else {
        info.result = 0;
        const int64_t now = NowMs();
        if (now - s.lastUpdateMs < kStepIntervalMs)
            return 0;
        s.lastUpdateMs = now;
        if (info.done + 2 < info.total)
            ++info.done;
    }
    const _PROGRESS_INFO copy = info;
    hold.unlock();
    return Hand(sink, copy);
}

void TipError(IProgress* sink, int code) {
    _PROGRESS_INFO info{};
    info.state = PROGRESS_FINISHED;
    info.total = 100;
    info.done = 100;
    info.result = static_cast<uint64_t>(static_cast<int64_t>(code));
    {
        SharedState& s = Shared();
        std::lock_guard<std::mutex> hold(s.lock);
        s.errorCode = code;
    }
    Hand(sink, info);
}

int CurrentErrorCode() {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.errorCode;
}

namespace {

void SetLastLoadReport(const LoadReport& report) {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.lastLoad = report;
}

}  // namespace

LoadReport LastLoadReport() {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.lastLoad;
}

// ---------------------------------------------------------------------------
// Saving

namespace {

// A step per record; the shared record is looked at every few hundred of
// them (it takes no more than one update per 100 ms anyway).
void Step(IProgress* progress) {
    thread_local unsigned steps = 0;
    if (progress != nullptr && (++steps & 0xFF) == 1)
        IncProgress(progress, false, false);
}

bool GoOn(IProgress* progress) {
    return progress == nullptr || progress->Continued() != 0;
}

// A file's valid data length where it ends before the file's size, or -1.
long long ValidLengthBelowSize(IFileNode* node) {
    auto* file = dynamic_cast<CFileNode*>(node);
    if (file == nullptr || node->IsDirectory())
        return -1;
    const long long valid = file->GetValidDataLength();
    return valid >= 0 && valid < node->GetFileSize() ? valid : -1;
}

// The node frame: the roots, each with its found partitions and its tree
// breadth first. False when the user stopped it. The nodes whose data ends
// before their size (past it the file system defines zeros) go to
// `validLengths`, for the frame that keeps what the node record cannot.
bool WriteNodeFrame(FrameWriter& out, const std::vector<SavedRoot>& roots, IProgress* progress,
                    std::vector<ValidLengthEntry>* validLengths, std::mutex* nodeLock) {
    out.I64(static_cast<int64_t>(roots.size()));
    int64_t record = 0;
    uint8_t image[CSearchedPartitionInfo::kImageSize];
    for (const SavedRoot& saved : roots) {
        if (!GoOn(progress))
            return false;
        out.I32(1);
        {
            std::unique_lock<std::mutex> hold;
            if (nodeLock != nullptr)
                hold = std::unique_lock<std::mutex>(*nodeLock);
            WriteSystemNode(saved.root, out);
        }
        Step(progress);
        out.I32(static_cast<int32_t>(saved.partitions.size()));
        for (CSearchedPartitionInfo* partition : saved.partitions) {
            out.I32(partition->GetType());
            partition->ToImage(image);
            out.Bytes(image, sizeof image);
            CatchExeception::WriteLog(
                "%s:%d partition index:%d fileSystemType%d start:%lld end:%lld\n", __func__,
                __LINE__, partition->partitionIndex, partition->fileSystemType,
                partition->startSector, partition->startSector + partition->totalSectors);
        }
        std::deque<IFileNode*> queue{saved.root};
        bool stopped = false;
        // Each folder's records are copied (under the lock, when there is
        // one) and written after it is let go: a write may wait for the disk.
        std::vector<std::pair<FileNodeRecord, long long>> records;
        while (!queue.empty() && !stopped) {
            IFileNode* parent = queue.front();
            queue.pop_front();
            records.clear();
            {
                std::unique_lock<std::mutex> hold;
                if (nodeLock != nullptr)
                    hold = std::unique_lock<std::mutex>(*nodeLock);
                for (IFileNode* child = parent->GetFirstChild(); child != nullptr;
                     child = child->GetNextNode()) {
                    if (child->IsDirectory())
                        queue.push_back(child);
                    records.emplace_back(FileNodeRecordOf(child), ValidLengthBelowSize(child));
                }
            }
            for (const auto& [node, valid] : records) {
                out.I32(0);
                WriteFileNodeRecord(node, out);
                if (valid >= 0)
                    validLengths->push_back({record, valid});
                ++record;
                Step(progress);
                if (!GoOn(progress)) {
                    stopped = true;
                    break;
                }
            }
        }
        out.I32(-1);
        Step(progress);
        if (stopped)
            return false;
    }
    return true;
}

// Writes one frame through `fill`; false when a write failed. The frame's
// length and CRC go to `checks` when given.
template <typename Fill>
bool WriteFrame(IRSData& archive, const tagGUIDSIGN& id, Fill fill,
                std::vector<FrameCheck>* checks = nullptr) {
    archive.OpenFrame(id);
    FrameWriter out(&archive);
    const bool whole = fill(out);
    const bool written = out.Flush();
    archive.CloseFrame();
    if (checks != nullptr) {
        FrameCheck check;
        std::memcpy(check.id, id.bytes, sizeof check.id);
        check.length = static_cast<uint32_t>(out.Written());
        check.crc = out.Crc();
        checks->push_back(check);
    }
    return written && whole;
}

// What the scanned device's places say of themselves: its first byte and
// the first byte of each found partition. A place that cannot be read is
// left out (a load has nothing to compare there); a device that cannot be
// read at all gives none, and nothing is saved.
std::vector<VolumeIdentity> ScannedIdentities(IScanResultSource* source,
                                              const std::vector<SavedRoot>& roots) {
    std::shared_ptr<void> hold;
    IStorageDevice* device = source->ScannedDevice(&hold);
    if (device == nullptr)
        return {};
    std::vector<const CSearchedPartitionInfo*> partitions;
    for (const SavedRoot& root : roots)
        partitions.insert(partitions.end(), root.partitions.begin(), root.partitions.end());
    std::vector<VolumeIdentity> identities;
    for (int64_t place : IdentityPlaces(partitions, device->GetSectorSize())) {
        if (std::optional<VolumeIdentity> id = ReadVolumeIdentity(device, place))
            identities.push_back(std::move(*id));
    }
    return identities;
}

// What the scanned disk says of itself, or the image file the scan read:
// where its volumes say nothing, it alone tells the disk from another.
DiskIdentity ScannedDiskIdentity(IScanResultSource* source) {
    const DiskVolumeRecord record = source->DeviceRecord();
    std::string image;
    if (record.edi != 0 && record.ediInfo)
        image.assign(record.ediInfo->imagePath,
                     strnlen(record.ediInfo->imagePath, sizeof record.ediInfo->imagePath));
    else if (record.diskImage != 0 && record.dmgInfo)
        image.assign(record.dmgInfo->filePath,
                     strnlen(record.dmgInfo->filePath, sizeof record.dmgInfo->filePath));
    else
        return source->ScannedDiskIdentity();
    struct stat st {};
    if (image.empty() || ::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {ImageFileTag(st)};
}

// What the scan of `source` kept of its device's identities and of the
// disk itself; none when it kept nothing or kept them for another result.
std::vector<VolumeIdentity> KeptIdentities(IScanResultSource* source, DiskIdentity* disk) {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.keptFor != source)
        return {};
    *disk = s.keptDisk;
    return s.keptIdentities;
}

// The absolute form of a path the user gave.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr)
        return {};
    std::string out = std::string(here) + "/" + path;
    std::free(here);
    return out;
}

int RunSave(const std::string& path, IProgress* progress, IScanResultSource* source) {
    IncProgress(progress, false, true);
    CatchExeception::WriteLog("%s %d\r\n", __func__, __LINE__);
    int code = kResultOk;
    bool cancelled = false;
    // What the volumes at the result's places say of themselves, so that a
    // load binds it to this disk and no other: as the scan read it while it
    // had the device, else read now. The device is read as the program
    // reads it (as root, before the user's scope below: a disk's node is
    // root's alone), the file written as the user.
    const std::vector<SavedRoot> roots = source->Roots();
    // What the disk says of itself is taken from the same moment: asked now
    // of a disk put in the scanned one's place, it would name that one. A
    // loop device is asked through its node, which only root may open.
    DiskIdentity disk;
    std::vector<VolumeIdentity> identities = KeptIdentities(source, &disk);
    if (identities.empty()) {
        identities = ScannedIdentities(source, roots);
        disk = ScannedDiskIdentity(source);
    }
    if (identities.empty() && source->MadeOfADevice()) {
        CatchExeception::WriteLog("%s %d [%s] not saved: the scanned disk cannot be read\r\n",
                                  __func__, __LINE__, path.c_str());
        TipError(progress, kResultNoDiskIdentity);
        IncProgress(progress, true, false);
        return kResultNoDiskIdentity;
    }
    // The result is written as the invoking user to a new file beside the
    // chosen one, which it replaces only once it is whole and on the disk:
    // a full disk, a stop or a failure leaves an older result as it was.
    // Never through a link: a link chosen as the name (the save dialog
    // asked to replace it) is itself replaced, what it leads to untouched;
    // never into a device node. An older result keeps its mode (one the
    // user made private stays so); a new one is made as the umask says.
    velmora::platform::ReplacingFile file;
    auto archive = std::make_unique<CRSData>(kRSWrite);
    // The folder is resolved as the user first, as the check the windows
    // made: a link of the user's own to their folder is followed once, here.
    const std::string absolute = AbsolutePath(path);
    const std::string target =
        absolute.empty() ? std::string() : velmora::platform::ResolveUserFileTarget(absolute);
    const int fd = !target.empty() && file.Begin(target, 0666, true)
                       ? ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0)
                       : -1;
    if (fd < 0 || !archive->StartRSOnDescriptor(fd, target.c_str())) {
        CatchExeception::WriteLog("%s %d cannot write [%s]: %s\r\n", __func__, __LINE__,
                                  path.c_str(), std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        code = kResultCannotOpen;
    } else {
        Step(progress);
        try {
            // As the user: their limits hold for what is written (the
            // blocks a file system keeps for root, their quota).
            velmora::platform::AsFileUser asUser;
            FILEHEADER header;
            header.status = 1;
            header.descriptionLength = 0;
            MarkFrameChecks(header);
            std::vector<FrameCheck> checks;
            bool ok = archive->WriteFileHeader(header) != 0;
            Step(progress);
            ok = ok && WriteFrame(
                           *archive, frFileSystemSearchControllerList,
                           [&](FrameWriter& out) {
                               WriteScanKind(out, source->ScanKind());
                               return true;
                           },
                           &checks);
            Step(progress);
            ok = ok && WriteFrame(
                           *archive, frDiskDevice,
                           [&](FrameWriter& out) {
                               WriteDeviceRecord(out, source->DeviceRecord());
                               return true;
                           },
                           &checks);
            Step(progress);
            std::vector<ValidLengthEntry> validLengths;
            ok = ok && WriteFrame(
                           *archive, frFileSystemNode,
                           [&](FrameWriter& out) {
                               if (WriteNodeFrame(out, roots, progress, &validLengths,
                                                  source->NodeLock()))
                                   return true;
                               cancelled = true;
                               return false;
                           },
                           &checks);
            ok = ok && WriteFrame(
                           *archive, frValidDataLengths,
                           [&](FrameWriter& out) {
                               WriteValidLengths(out, validLengths);
                               return true;
                           },
                           &checks);
            ok = ok && WriteFrame(
                           *archive, frVolumeIdentities,
                           [&](FrameWriter& out) {
                               WriteVolumeIdentities(out, identities);
                               return true;
                           },
                           &checks);
            ok = ok && WriteFrame(
                           *archive, frDiskIdentity,
                           [&](FrameWriter& out) {
                               WriteDiskIdentity(out, disk);
                               return true;
                           },
                           &checks);
            ok = ok && WriteFrame(*archive, frFrameChecks, [&](FrameWriter& out) {
                     WriteFrameChecks(out, checks);
                     return true;
                 });
            if (!ok && !cancelled)
                code = kResultCannotOpen;
        } catch (const CRSException& e) {
            CatchExeception::WriteLog("%s %d archive error %d\r\n", __func__, __LINE__,
                                      e.GetErrorcode());
            code = kResultCannotOpen;
        } catch (const std::bad_alloc&) {
            code = kResultCannotOpen;
        }
        // A file whose frames were not all written is not left behind
        // as if it were a result.
        bool ended = false;
        {
            velmora::platform::AsFileUser asUser;
            ended = archive->EndRS() != 0;
        }
        if (!ended && code == kResultOk && !cancelled)
            code = kResultCannotOpen;
        // A result is saved when it is on the disk: a failure the system
        // meets while writing it back is reported, not lost.
        if (code == kResultOk && !cancelled && !file.Commit()) {
            CatchExeception::WriteLog("%s %d [%s] not saved: %s\r\n", __func__, __LINE__,
                                      path.c_str(), std::strerror(errno));
            code = kResultCannotOpen;
        }
    }
    // Anything not committed is the save's own new file, removed here.
    file.Abandon();
    if (cancelled && code == kResultOk)
        code = kResultCancelled;
    if (code != kResultOk)
        TipError(progress, code);
    CatchExeception::WriteLog("%s %d\r\n", __func__, __LINE__);
    IncProgress(progress, true, false);
    return code;
}

}  // namespace

void KeepScannedIdentities(IScanResultSource* source) {
    if (source == nullptr)
        return;
    std::vector<VolumeIdentity> identities = ScannedIdentities(source, source->Roots());
    DiskIdentity disk = ScannedDiskIdentity(source);
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.keptFor = source;
    s.keptIdentities = std::move(identities);
    s.keptDisk = std::move(disk);
}

// ---------------------------------------------------------------------------
// Finding the device

namespace {

// What a name given by the user leads to, and that file opened for reading
// when it is a regular file the user who started the program may read.
struct UserFile {
    int fd = -1;        // open for reading, or -1
    int error = 0;      // errno of the failure when fd is -1
    bool seen = false;  // `st` holds what the name leads to
    struct stat st {};
};

// Opens the regular file `path` for reading with the rights of the user who
// started the program. The program runs as root: a file named by the user
// or by a result file (which may come from anyone) is read only when that
// user could have read it. What the name leads to is looked at first
// without opening it (an O_PATH descriptor calls no driver: no pipe waits
// for a writer, no tape rewinds, no watchdog starts), and only a regular
// file is then opened, through that descriptor: the very file looked at,
// whatever the name was switched to meanwhile. The looking and the opening
// run on a thread of their own whose file-system ids and groups are the
// user's (the raw calls change only the calling thread), so no other thread
// ever reads with them. Root started directly reads with its own rights; a
// program started for a user who cannot be found reads nothing.
UserFile OpenAsInvokingUser(const char* path) {
    UserFile out;
    auto lookAndOpen = [path, &out] {
        const int where = velmora::platform::OpenRetrying(path, O_PATH | O_CLOEXEC);
        if (where < 0) {
            out.error = errno;
            return;
        }
        if (::fstat(where, &out.st) != 0) {
            out.error = errno;
            ::close(where);
            return;
        }
        out.seen = true;
        if (!S_ISREG(out.st.st_mode)) {
            out.error = EINVAL;
            ::close(where);
            return;
        }
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", where);
        out.fd = velmora::platform::OpenRetrying(link, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        out.error = out.fd < 0 ? errno : 0;
        ::close(where);
    };
    const bool invoked = std::getenv("PKEXEC_UID") != nullptr || std::getenv("SUDO_UID") != nullptr;
    if (::geteuid() != 0 || !invoked) {
        lookAndOpen();
        return out;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (!velmora::platform::InvokingUserIds(&uid, &gid)) {
        out.error = EACCES;
        return out;
    }
    if (uid == 0) {
        lookAndOpen();
        return out;
    }
    const std::vector<gid_t> groups = velmora::platform::UserGroups(uid, gid);
    out.error = EACCES;
    std::thread([&] {
        // Groups, then group, then user: once the file-system uid is not
        // root the thread no longer reads past permissions.
        if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0)
            return;
        ::syscall(SYS_setfsgid, gid);
        ::syscall(SYS_setfsuid, uid);
        if (static_cast<uid_t>(::syscall(SYS_setfsuid, -1)) != uid)
            return;
        out.error = 0;
        lookAndOpen();
    }).join();
    return out;
}

// Whether the user who started the program may read the regular file
// `path`; its status in `st`.
bool InvokingUserMayRead(const char* path, struct stat* st) {
    const UserFile file = OpenAsInvokingUser(path);
    if (file.fd < 0)
        return false;
    const bool ok = ::fstat(file.fd, st) == 0;
    ::close(file.fd);
    return ok;
}

}  // namespace

namespace {

bool CheckDmgRecord(const CDMGDeviceInfoStruct& info, struct stat& st) {
    const size_t n = strnlen(info.filePath, sizeof info.filePath);
    if (n == 0 || n == sizeof info.filePath || info.filePath[0] != '/')
        return false;
    if (!InvokingUserMayRead(info.filePath, &st) || !S_ISREG(st.st_mode))
        return false;
    if (!IsSectorSize(info.sectorSize) || info.fileSize != st.st_size || info.fileSize < 0)
        return false;
    unsigned long long bytes = 0;
    if (__builtin_mul_overflow(info.totalSectors, info.sectorSize, &bytes) ||
        __builtin_add_overflow(bytes, info.dataOffset, &bytes))
        return false;
    return bytes <= static_cast<unsigned long long>(info.fileSize);
}

bool CheckEdiRecord(const CEDIDeviceInfoStruct& info, const std::string& ediPath, struct stat& st) {
    if (ediPath.empty())
        return false;
    if (!InvokingUserMayRead(ediPath.c_str(), &st) || !S_ISREG(st.st_mode))
        return false;
    const uint64_t sector = static_cast<uint32_t>(info.sectorSize);
    if (!IsSectorSize(sector) || info.totalSectors < 0 || info.dataOffset < 0)
        return false;
    long long bytes = 0;
    if (__builtin_mul_overflow(info.totalSectors, static_cast<long long>(sector), &bytes) ||
        __builtin_add_overflow(bytes, info.dataOffset, &bytes))
        return false;
    return bytes <= st.st_size;
}

}  // namespace

bool CheckStoredDmgRecord(const CDMGDeviceInfoStruct& info) {
    struct stat st {};
    return CheckDmgRecord(info, st);
}

bool CheckStoredEdiRecord(const CEDIDeviceInfoStruct& info, const std::string& ediPath) {
    struct stat st {};
    return CheckEdiRecord(info, ediPath, st);
}

namespace {

// Whether a device says nothing against a result of an earlier version: no
// volume the result found stands at its place as another file system now.
bool NothingAgainst(IStorageDevice* device, const std::vector<PartitionPlace>& partitions,
                    std::vector<VolumeIdentity>* now) {
    if (device == nullptr)
        return false;
    std::vector<CSearchedPartitionInfo> records;
    for (const PartitionPlace& p : partitions) {
        CSearchedPartitionInfo record;
        record.startSector = p.startSector;
        records.push_back(record);
    }
    std::vector<const CSearchedPartitionInfo*> pointers;
    for (const CSearchedPartitionInfo& r : records)
        pointers.push_back(&r);
    const int sector = device->GetSectorSize() > 0 ? device->GetSectorSize() : 512;
    if (!ReadIdentities(device, IdentityPlaces(pointers, sector), now))
        return false;
    for (const PartitionPlace& p : partitions) {
        int64_t at = 0;
        if (p.startSector < 0 || __builtin_mul_overflow(p.startSector, int64_t{sector}, &at))
            continue;
        for (const VolumeIdentity& id : *now) {
            if (id.offset == at && ContradictsFileSystem(p.fileSystem, id))
                return false;
        }
    }
    return true;
}

bool IsPartitionTable(int32_t kind) {
    return kind == kPartitionTableMbr || kind == kPartitionTableGpt;
}

// A place that names itself: what stands there is recognised and carries a
// number of its own. A place where nothing is recognised, or a volume whose
// number is zero, says the same on every disk.
bool NamesItself(const VolumeIdentity& id) {
    return id.kind != FS_UNKNOWN && !id.serial.empty();
}

// What one device says against what a result recorded of its disk.
struct Judgement {
    bool readable = false;
    DiskVerdict disk = DiskVerdict::kSaysNothing;
    int proving = 0;                      // unchanged places that name themselves
    std::vector<VolumeIdentity> same;     // the unchanged places, as they read
    std::vector<int64_t> changedVolumes;  // places whose volume says otherwise now
    bool tableChanged = false;
    DiskIdentity diskNow;

    bool Proven() const {
        return readable &&
               (disk == DiskVerdict::kSame || (disk != DiskVerdict::kOther && proving > 0));
    }
    // Something it says differs from the result: not merely silent.
    bool Contradicts() const {
        return disk == DiskVerdict::kOther || !changedVolumes.empty() || tableChanged;
    }
};

Judgement Judge(IStorageDevice* device, const RecordedIdentity& recorded,
                const std::function<DiskIdentity()>& askDisk) {
    Judgement j;
    if (askDisk)
        j.diskNow = askDisk();
    j.disk = CompareDiskIdentity(recorded.disk, j.diskNow);
    if (device == nullptr)
        return j;
    j.readable = true;
    for (const VolumeIdentity& was : recorded.volumes) {
        std::optional<VolumeIdentity> now = ReadVolumeIdentity(device, was.offset);
        if (!now) {
            // A place that can no longer be read (a disk cut shorter, a
            // bad sector there) shows nothing; one that was read is not
            // this disk's.
            j.readable = false;
            return j;
        }
        if (*now == was) {
            if (NamesItself(was))
                ++j.proving;
            j.same.push_back(std::move(*now));
        } else if (IsPartitionTable(was.kind)) {
            j.tableChanged = true;
        } else {
            j.changedVolumes.push_back(was.offset);
        }
    }
    return j;
}

void TakeJudgement(DeviceBinding& binding, Judgement& j, const RecordedIdentity& recorded,
                   std::function<DiskIdentity()> askDisk) {
    binding.seen = std::move(j.same);
    binding.changedVolumes = std::move(j.changedVolumes);
    binding.tableChanged = j.tableChanged;
    binding.disk = recorded.disk;
    binding.diskProved = j.disk == DiskVerdict::kSame && j.proving == 0;
    binding.askDisk = std::move(askDisk);
}

// The image a result was made from, re-created from its record, and shown
// to be the file the scan read: the very file (its numbers and its
// modification time), or one whose volumes say what the scanned one's
// said (a copy the user made of it holds the same bytes, in another file
// of a later time). A file replaced by another of the same size at the
// same path is neither.
DeviceBinding BindImage(const DiskVolumeRecord& record, const RecordedIdentity& recorded,
                        const std::string& ediPath, const std::string& resultPath,
                        IResultDeviceCatalogue* catalogue) {
    DeviceBinding binding;
    struct stat st {};
    std::string file;
    IStorageDevice* device = nullptr;
    if (record.edi != 0) {
        if (record.ediInfo && CheckEdiRecord(*record.ediInfo, ediPath, st)) {
            device = catalogue->StorageByEdiInfo(*record.ediInfo, ediPath);
            file = ediPath;
        }
    } else if (record.dmgInfo && CheckDmgRecord(*record.dmgInfo, st)) {
        device = catalogue->StorageByDmgInfo(*record.dmgInfo, resultPath);
        file = std::string(record.dmgInfo->filePath,
                           strnlen(record.dmgInfo->filePath, sizeof record.dmgInfo->filePath));
    }
    if (device == nullptr || !recorded.present) {
        binding.device = device;
        return binding;
    }
    auto askFile = [file]() -> DiskIdentity {
        const UserFile f = OpenAsInvokingUser(file.c_str());
        if (f.fd < 0)
            return {};
        struct stat now {};
        const bool ok = ::fstat(f.fd, &now) == 0;
        ::close(f.fd);
        return ok ? DiskIdentity{ImageFileTag(now)} : DiskIdentity{};
    };
    Judgement j = Judge(device, recorded, [&st] { return DiskIdentity{ImageFileTag(st)}; });
    if (!j.Proven()) {
        binding.mismatch = j.Contradicts() ? LoadReport::Mismatch::kAnotherDisk
                                           : LoadReport::Mismatch::kNothingTells;
        CatchExeception::WriteLog("%s %d the image is not the one the result was made from\r\n",
                                  __func__, __LINE__);
        catalogue->DropImageDevice(device);
        return binding;
    }
    binding.device = device;
    TakeJudgement(binding, j, recorded, askFile);
    return binding;
}

}  // namespace

void IResultDeviceCatalogue::DropImageDevice(IStorageDevice* device) {
    delete device;
}

DeviceBinding BindStoredDevice(const DiskVolumeRecord& record, const RecordedIdentity& recorded,
                               const std::vector<PartitionPlace>& partitions,
                               const std::string& ediPath, const std::string& resultPath,
                               IResultDeviceCatalogue* catalogue) {
    DeviceBinding binding;
    if (catalogue == nullptr)
        return binding;
    if (record.edi != 0 || record.diskImage != 0)
        return BindImage(record, recorded, ediPath, resultPath, catalogue);
    // Never by the place alone, nor by the name alone: two disks of one
    // size (two sticks of one make) change places as they are plugged in.
    // The one at the stored place is asked first.
    std::vector<CatalogueEntry> candidates;
    std::optional<CatalogueEntry> atThePlace;
    for (const CatalogueEntry& e : catalogue->Entries()) {
        if ((e.volumeIndex == -1) != (record.volumeIndex == -1) ||
            e.fileSystem != record.fileSystem || e.size != record.size)
            continue;
        const bool atItsPlace =
            e.diskIndex == record.diskIndex && e.volumeIndex == record.volumeIndex;
        if (e.name != record.name) {
            if (atItsPlace)
                atThePlace = e;
            continue;
        }
        candidates.insert(atItsPlace ? candidates.begin() : candidates.end(), e);
    }
    auto judge = [&](const CatalogueEntry& e, Judgement* out) {
        std::shared_ptr<void> hold;
        IStorageDevice* device = catalogue->OpenAt(e.diskIndex, e.volumeIndex, &hold);
        if (!recorded.present) {
            std::vector<VolumeIdentity> now;
            out->readable = NothingAgainst(device, partitions, &now);
            // An earlier version's file: its places, as they read now.
            out->same = std::move(now);
            return out->readable;
        }
        *out = Judge(device, recorded, catalogue->DiskIdentityReader(e));
        return out->Proven();
    };
    // None of its name: the one at its place may be it, renamed. It is
    // not taken (the result's trees are kept under the old name), but the
    // user hears that it is there, where it is shown to be the disk.
    if (candidates.empty() && atThePlace) {
        Judgement j;
        binding.renamed = judge(*atThePlace, &j);
        return binding;
    }
    struct Fit {
        const CatalogueEntry* entry;
        Judgement judgement;
    };
    std::vector<Fit> fits;
    bool contradicted = false;
    for (const CatalogueEntry& e : candidates) {
        Judgement j;
        if (judge(e, &j)) {
            fits.push_back({&e, std::move(j)});
        } else {
            contradicted = contradicted || !recorded.present || !j.readable || j.Contradicts();
            CatchExeception::WriteLog(
                "%s %d [%s] at %d/%d is not shown to be the result's disk\r\n", __func__, __LINE__,
                e.where.c_str(), e.diskIndex, e.volumeIndex);
        }
    }
    // What the disk itself says outranks what its volumes say: two copies
    // of one stick are told apart by their own serial numbers or backing
    // files.
    std::vector<Fit*> best;
    for (Fit& f : fits) {
        if (f.judgement.disk == DiskVerdict::kSame)
            best.push_back(&f);
    }
    if (best.empty()) {
        for (Fit& f : fits)
            best.push_back(&f);
    }
    if (best.size() == 1) {
        const CatalogueEntry& e = *best[0]->entry;
        binding.device = catalogue->StorageAt(e.diskIndex, e.volumeIndex);
        TakeJudgement(binding, best[0]->judgement, recorded,
                      recorded.present ? catalogue->DiskIdentityReader(e) : nullptr);
        return binding;
    }
    if (best.size() > 1) {
        binding.mismatch = LoadReport::Mismatch::kCannotTell;
        for (const Fit* f : best)
            binding.candidates.push_back(f->entry->where);
    } else if (!candidates.empty()) {
        binding.mismatch =
            contradicted ? LoadReport::Mismatch::kAnotherDisk : LoadReport::Mismatch::kNothingTells;
        for (const CatalogueEntry& e : candidates)
            binding.candidates.push_back(e.where);
    }
    return binding;
}

IStorageDevice* GetFromDiskVolumeData(const DiskVolumeRecord& record, const std::string& ediPath,
                                      const std::string& resultPath,
                                      IResultDeviceCatalogue* catalogue) {
    return BindStoredDevice(record, {}, {}, ediPath, resultPath, catalogue).device;
}

bool LoadedDeviceStillBound(IStorageDevice* device) {
    std::vector<VolumeIdentity> identities;
    std::function<DiskIdentity()> askDisk;
    DiskIdentity disk;
    bool diskProved = false;
    {
        SharedState& s = Shared();
        std::lock_guard<std::mutex> hold(s.lock);
        if (device == nullptr || device != s.boundDevice)
            return true;
        identities = s.boundIdentities;
        askDisk = s.boundAskDisk;
        disk = s.boundDisk;
        diskProved = s.boundDiskProved;
    }
    // Only the places that were as scanned: the trees of the others were
    // never loaded.
    bool same = true;
    for (const VolumeIdentity& id : identities) {
        const std::optional<VolumeIdentity> now = ReadVolumeIdentity(device, id.offset);
        same = same && now && *now == id;
    }
    if (same && askDisk) {
        const DiskVerdict verdict = CompareDiskIdentity(disk, askDisk());
        same = verdict != DiskVerdict::kOther && (!diskProved || verdict == DiskVerdict::kSame);
    } else if (same && diskProved) {
        same = false;
    }
    if (!same)
        CatchExeception::WriteLog("%s %d the loaded result's disk is no longer attached there\r\n",
                                  __func__, __LINE__);
    return same;
}

void ForgetLoadedDevice() {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.boundDevice = nullptr;
    s.boundIdentities.clear();
    s.boundAskDisk = nullptr;
    s.boundDisk.clear();
    s.boundDiskProved = false;
}

namespace {

void RememberLoadedDevice(IStorageDevice* device, const DeviceBinding& binding) {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.boundDevice = device;
    s.boundIdentities = binding.seen;
    s.boundAskDisk = binding.askDisk;
    s.boundDisk = binding.disk;
    s.boundDiskProved = binding.diskProved;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

namespace {

class FrameOpen {
public:
    // False when the frame is missing or cannot be read.
    static bool Open(IRSData& archive, const tagGUIDSIGN& id) {
        try {
            return archive.OpenFrame(id) != 0;
        } catch (const CRSException&) {
            return false;
        }
    }
    static void Close(IRSData& archive) {
        try {
            archive.CloseFrame();
        } catch (const CRSException&) {
        }
    }
};

int ReadHeadFrames(IRSData& archive, IProgress* progress, ScanKindRecord* kind,
                   DiskVolumeRecord* device) {
    FILEHEADER header;
    if (archive.ReadFileHeader(header) == 0 || header.status < 1 || header.status > 4)
        return kResultBadHeader;
    Step(progress);
    // A file that carries checks over its frames is read only when every
    // frame still matches: a flipped byte would otherwise load as another
    // device or another tree, and its files be recovered from wrong places.
    if (HasFrameChecks(header) && !FramesMatchTheirChecks(archive)) {
        CatchExeception::WriteLog("%s %d frames do not match their checks\r\n", __func__, __LINE__);
        return kResultDamaged;
    }
    if (!FrameOpen::Open(archive, frFileSystemSearchControllerList))
        return kResultNoScanKind;
    Step(progress);
    {
        FrameReader in(&archive);
        if (int code = ReadScanKind(in, kind); code != kResultOk)
            return code;
    }
    FrameOpen::Close(archive);
    Step(progress);
    if (!FrameOpen::Open(archive, frDiskDevice))
        return kResultBadDevice;
    Step(progress);
    {
        FrameReader in(&archive);
        if (int code = ReadDeviceRecord(in, device); code != kResultOk)
            return code;
    }
    FrameOpen::Close(archive);
    Step(progress);
    return kResultOk;
}

// The valid data lengths the file keeps beside its node records; none in
// files of earlier versions. False for a frame that cannot be such a list:
// its nodes would be read past the bytes they hold, or short of them.
bool ReadValidLengthFrame(IRSData& archive, std::vector<ValidLengthEntry>* entries) {
    entries->clear();
    if (!FrameOpen::Open(archive, frValidDataLengths))
        return true;
    bool ok = false;
    {
        FrameReader in(&archive);
        ok = ReadValidLengths(in, entries);
    }
    FrameOpen::Close(archive);
    return ok;
}

// What the volume-identity frame holds; none in files of earlier versions
// (`present` false). False for a frame that cannot be such a list.
bool ReadIdentityFrame(IRSData& archive, std::vector<VolumeIdentity>* identities, bool* present) {
    identities->clear();
    *present = FrameOpen::Open(archive, frVolumeIdentities);
    if (!*present)
        return true;
    bool ok = false;
    {
        FrameReader in(&archive);
        ok = ReadVolumeIdentities(in, identities);
    }
    FrameOpen::Close(archive);
    return ok;
}

// Where the found partitions of the node frame's roots begin and what file
// system each is, read ahead of the replay (to bind a file that records no
// identities, and to leave out the roots of volumes changed since); as far as the frame can be read
// (the replay finds its damage), at most kMaxIdentityPlaces of them.
std::vector<PartitionPlace> StoredPartitions(IRSData& archive) {
    std::vector<PartitionPlace> places;
    if (!FrameOpen::Open(archive, frFileSystemNode))
        return places;
    {
        FrameReader in(&archive);
        int64_t roots = 0;
        if (in.I64(&roots)) {
            for (int64_t i = 0; i < roots; ++i) {
                int32_t marker = 0, count = 0;
                SystemNodeRecord system;
                if (!in.I32(&marker) || marker != 1 ||
                    ReadSystemNode(in, &system) != RecordRead::kOk || !in.I32(&count) ||
                    count < 0 ||
                    static_cast<uint64_t>(count) * kPartitionEntryBytes > in.Remaining())
                    break;
                bool whole = true;
                for (int32_t p = 0; p < count && whole; ++p) {
                    int32_t kind = 0;
                    uint8_t image[CSearchedPartitionInfo::kImageSize];
                    CSearchedPartitionInfo record(512);
                    whole = in.I32(&kind) && in.Bytes(image, sizeof image);
                    if (whole && record.FromImage(image, sizeof image) &&
                        places.size() < kMaxIdentityPlaces)
                        places.push_back({record.startSector, record.fileSystemType, i});
                }
                FileNodeRecord node;
                while (whole && in.I32(&marker) && marker == 0)
                    whole = ReadFileNode(in, &node) == RecordRead::kOk;
                if (!whole || marker != -1)
                    break;
            }
        }
    }
    FrameOpen::Close(archive);
    return places;
}

// What the disk-identity frame holds; nothing in files without it. False
// for a frame that cannot be such a list.
bool ReadDiskIdentityFrame(IRSData& archive, DiskIdentity* identity) {
    identity->clear();
    if (!FrameOpen::Open(archive, frDiskIdentity))
        return true;
    bool ok = false;
    {
        FrameReader in(&archive);
        ok = ReadDiskIdentity(in, identity);
    }
    FrameOpen::Close(archive);
    return ok;
}

// The roots a load leaves out on a disk some of whose places changed since
// the scan: those with a found partition at a changed place, and, once any
// volume changed, those that name no partition (a signature search's files
// lie anywhere on the disk, the changed volumes' space too).
std::set<int64_t> RootsOfChangedVolumes(const std::vector<PartitionPlace>& partitions,
                                        const std::vector<int64_t>& changed, int64_t roots,
                                        int sectorSize) {
    std::set<int64_t> skipped;
    if (changed.empty())
        return skipped;
    const int64_t sector = sectorSize > 0 ? sectorSize : 512;
    std::set<int64_t> named;
    for (const PartitionPlace& p : partitions) {
        named.insert(p.root);
        int64_t at = 0;
        if (p.startSector < 0 || __builtin_mul_overflow(p.startSector, sector, &at) ||
            std::find(changed.begin(), changed.end(), at) != changed.end())
            skipped.insert(p.root);
    }
    for (int64_t i = 0; i < roots; ++i) {
        if (named.count(i) == 0)
            skipped.insert(i);
    }
    return skipped;
}

// The number of roots the node frame announces; -1 when it cannot be read.
int64_t AnnouncedRoots(IRSData& archive) {
    if (!FrameOpen::Open(archive, frFileSystemNode))
        return -1;
    int64_t roots = -1;
    {
        FrameReader in(&archive);
        if (!in.I64(&roots))
            roots = -1;
    }
    FrameOpen::Close(archive);
    return roots;
}

// The file a load reads. Only a regular file the user may read is read: a
// device node or a pipe named as a result file would be read as root, or
// never end. It is looked at before it is opened (opening a device may act
// on it), and the archive then reads the very file that was looked at,
// through its descriptor (OpenAsInvokingUser).
class ResultFile {
public:
    ResultFile() = default;
    ~ResultFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // False with the reason when it is no file that can be read. Read as
    // the user who started the program: a result file is the user's.
    bool Open(const std::string& path, UnreadableResult* why) {
        const UserFile file = OpenAsInvokingUser(path.c_str());
        if (file.fd < 0) {
            *why = file.seen && !S_ISREG(file.st.st_mode) ? Kind(file.st) : OpenFailure(file.error);
            return false;
        }
        fd_ = file.fd;
        return true;
    }
    // The same file again, as a path the archive opens.
    std::string ArchivePath() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // Why a file whose header failed is not a result the program reads.
    UnreadableResult WhyNotAResult() const {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            return UnreadableResult::kReadFailed;
        if (st.st_size == 0)
            return UnreadableResult::kEmpty;
        uint8_t head[kArchiveHeaderSize];
        const velmora::platform::FdIoResult read =
            velmora::platform::PreadRetrying(fd_, head, sizeof head, 0);
        if (read.failed)
            return UnreadableResult::kReadFailed;
        if (read.done < sizeof frSignPub || std::memcmp(head, frSignPub, sizeof frSignPub) != 0)
            return UnreadableResult::kNotAResult;
        // A result's beginning, cut inside its header.
        if (read.done < sizeof head)
            return UnreadableResult::kDamagedHeader;
        if (vk::LoadLE<int32_t>(head + 16) != kArchiveVersion)
            return UnreadableResult::kOtherVersion;
        // Its CRC, or a status no saved result has.
        return UnreadableResult::kDamagedHeader;
    }

private:
    static UnreadableResult OpenFailure(int error) {
        switch (error) {
            case ENOENT:
            case ENOTDIR:
                return UnreadableResult::kMissing;
            case EACCES:
            case EPERM:
                return UnreadableResult::kNotAllowed;
            default:
                return UnreadableResult::kReadFailed;
        }
    }
    static UnreadableResult Kind(const struct stat& st) {
        return S_ISDIR(st.st_mode) ? UnreadableResult::kFolder : UnreadableResult::kSpecialFile;
    }

    int fd_ = -1;
};

int RunRestore(const std::string& path, IProgress* progress, const std::string& ediPath,
               IResultDeviceCatalogue* catalogue, IResultScanRunner* runner) {
    if (runner != nullptr)
        runner->ClearData();
    RestoredVolumeCache::Clear();
    IncProgress(progress, false, true);
    CatchExeception::WriteLog("%s %d\r\n", __func__, __LINE__);
    int code = kResultOk;
    LoadReport report;
    try {
        auto archive = std::make_unique<CRSData>(kRSRead);
        ResultFile file;
        if (!file.Open(path, &report.unreadable) ||
            !archive->StartRS(file.ArchivePath().c_str(), 0)) {
            if (report.unreadable == UnreadableResult::kNone)
                report.unreadable = UnreadableResult::kReadFailed;
            code = kResultCannotOpen;
        } else {
            Step(progress);
            ScanKindRecord kind;
            DiskVolumeRecord record;
            code = ReadHeadFrames(*archive, progress, &kind, &record);
            if (code == kResultBadHeader)
                report.unreadable = file.WhyNotAResult();
            report.checkFailed = code == kResultDamaged;
            std::vector<ValidLengthEntry> validLengths;
            if (code == kResultOk && !ReadValidLengthFrame(*archive, &validLengths)) {
                CatchExeception::WriteLog("%s %d valid-length frame damaged\r\n", __func__,
                                          __LINE__);
                code = kResultDamaged;
            }
            RecordedIdentity recorded;
            if (code == kResultOk &&
                (!ReadIdentityFrame(*archive, &recorded.volumes, &recorded.present) ||
                 !ReadDiskIdentityFrame(*archive, &recorded.disk))) {
                CatchExeception::WriteLog("%s %d identity frame damaged\r\n", __func__, __LINE__);
                code = kResultDamaged;
            }
            std::vector<PartitionPlace> partitions;
            if (code == kResultOk)
                partitions = StoredPartitions(*archive);
            IStorageDevice* device = nullptr;
            DeviceBinding binding;
            if (code == kResultOk) {
                // Read from the disk before any of the tree is shown: the
                // tree goes only to the disk it was made of.
                binding = BindStoredDevice(record, recorded, partitions, ediPath, path, catalogue);
                device = binding.device;
                if (device == nullptr) {
                    code = record.edi != 0 ? kResultNoEdiDevice : kResultNoDevice;
                    report.mismatch = binding.mismatch;
                    report.candidates = binding.candidates;
                    report.deviceConnected = binding.renamed;
                    // Named as the file saved it, so the user knows what to
                    // connect.
                    report.deviceName = record.name;
                    report.deviceSize = record.size;
                    if (record.edi != 0 && record.ediInfo)
                        report.deviceImage.assign(
                            record.ediInfo->imagePath,
                            strnlen(record.ediInfo->imagePath, sizeof record.ediInfo->imagePath));
                    else if (record.diskImage != 0 && record.dmgInfo)
                        report.deviceImage.assign(
                            record.dmgInfo->filePath,
                            strnlen(record.dmgInfo->filePath, sizeof record.dmgInfo->filePath));
                }
            }
            if (code == kResultOk && runner == nullptr)
                code = kResultNoDevice;
            if (code == kResultOk) {
                Step(progress);
                runner->SetImageResult(record.diskImage != 0 && record.dmgInfo ? 1 : 0,
                                       record.edi != 0 && record.ediInfo ? 1 : 0);
                // Whether the file holds anything at all, whatever the
                // replay comes to.
                const int64_t announced = AnnouncedRoots(*archive);
                CRestoreScanSink sink(archive.get());
                sink.SetLoadProgress(progress);
                sink.SetValidLengths(std::move(validLengths));
                sink.SetSkippedRoots(RootsOfChangedVolumes(partitions, binding.changedVolumes,
                                                           announced, device->GetSectorSize()));
                report.changedVolumes = binding.changedVolumes;
                report.tableChanged = binding.tableChanged;
                // A recovery asks the disk again before it reads it.
                RememberLoadedDevice(device, binding);
                runner->Replay(device, kind, &sink);
                const CRestoreScanSink::Outcome& o = sink.GetOutcome();
                report.recordsDropped = o.recordsDropped;
                report.nodesKept = o.nodesReplayed;
                report.cutShort = o.damaged;
                // What failed its checks was left out: the load says so
                // rather than passing for whole.
                if (o.damaged || o.recordsDropped > 0) {
                    code = kResultDamaged;
                } else if (!o.stopped && o.rootsReplayed == 0 && announced != 0) {
                    // The device is there, but none of the volumes the file
                    // holds is on it under its name (renamed since, say),
                    // or each of them changed since (changedVolumes).
                    code = kResultNoDevice;
                    report.deviceConnected = true;
                    report.deviceName = record.name;
                    report.deviceSize = record.size;
                }
                // A result of nothing (a scan that found no file system it
                // reads) loads as what it is: an empty result.
            }
            archive->EndRS();
        }
    } catch (const CRSException& e) {
        CatchExeception::WriteLog("%s %d archive error %d\r\n", __func__, __LINE__,
                                  e.GetErrorcode());
        code = kResultDamaged;
    } catch (const std::bad_alloc&) {
        code = kResultDamaged;
    }
    report.code = code;
    if (report.recordsDropped > 0)
        CatchExeception::WriteLog("%s %d %lld damaged records left out\r\n", __func__, __LINE__,
                                  report.recordsDropped);
    // Told before the finishing record, which is what the windows wait for.
    SetLastLoadReport(report);
    if (code != kResultOk)
        TipError(progress, code);
    CatchExeception::WriteLog("%s %d code %d\r\n", __func__, __LINE__, code);
    IncProgress(progress, true, false);
    return code;
}

}  // namespace

namespace {

// The finishing record of a save or a load is what tells the windows they
// may start the next one; it reaches the caller's sink only after the busy
// flag is free again, or a load begun on it would be refused. Whatever else
// the operation reports passes at once. Used on the operation's own thread.
class FinishAfterRelease final : public IProgress {
public:
    explicit FinishAfterRelease(IProgress* sink) : sink_(sink) {}

    void UpdateProgress(_PROGRESS_INFO* info) override {
        if (info != nullptr && info->state == PROGRESS_FINISHED) {
            // A failure's record and the end's carry the same code.
            finished_ = *info;
            held_ = true;
            return;
        }
        if (sink_ != nullptr)
            sink_->UpdateProgress(info);
    }
    int Continued() override { return sink_ != nullptr ? sink_->Continued() : 1; }
    int shouldBuild() override { return sink_ != nullptr ? sink_->shouldBuild() : 1; }
    IProgress* Sink() { return sink_ != nullptr ? this : nullptr; }

    void Deliver() {
        if (held_)
            Hand(sink_, finished_);
        held_ = false;
    }

private:
    IProgress* sink_;
    _PROGRESS_INFO finished_{};
    bool held_ = false;
};

// Runs `body` under the flag `op` already taken, gives the flag back and
// then hands the finishing record on.
template <typename Body>
int RunHeld(ResultFilesGate::Operation op, IProgress* progress, Body& body) {
    FinishAfterRelease sink(progress);
    const int code = body(sink.Sink());
    ResultFilesGate::End(op);
    sink.Deliver();
    return code;
}

}  // namespace

int Static_SaveScanResult(const std::string& path, IProgress* progress, IScanResultSource* source) {
    if (path.empty() || source == nullptr)
        return kResultCannotOpen;
    if (!ResultFilesGate::TryBegin(ResultFilesGate::kSaving))
        return kResultBusy;
    auto body = [&](IProgress* sink) { return RunSave(path, sink, source); };
    return RunHeld(ResultFilesGate::kSaving, progress, body);
}

int Static_RestoreScanResult(const std::string& path, IProgress* progress,
                             const std::string& ediPath, IResultDeviceCatalogue* catalogue,
                             IResultScanRunner* runner) {
    if (!ResultFilesGate::TryBegin(ResultFilesGate::kLoading))
        return kResultBusy;
    auto body = [&](IProgress* sink) { return RunRestore(path, sink, ediPath, catalogue, runner); };
    return RunHeld(ResultFilesGate::kLoading, progress, body);
}

namespace {

std::mutex gThreadsLock;
// Joined at the latest when the process ends.
struct ResultThreads {
    std::list<std::thread> list;
    ~ResultThreads() {
        for (std::thread& thread : list)
            if (thread.joinable())
                thread.join();
    }
};
ResultThreads gResultThreads;
std::list<std::thread>& gThreads = gResultThreads.list;

// Starts `body` on a thread of its own with the flag already taken; the flag
// is given back when the body ends (before its finishing record), or at once
// when no thread could be made. Nobody waits for the thread while it runs,
// but shutdown does (JoinResultFileThreads): a save is never cut off midway
// by the process ending.
template <typename Body>
int StartDetached(ResultFilesGate::Operation op, IProgress* progress, Body body) {
    if (!ResultFilesGate::TryBegin(op))
        return -3;
    std::lock_guard<std::mutex> hold(gThreadsLock);
    try {
        gThreads.emplace_back();
    } catch (const std::exception&) {
        ResultFilesGate::End(op);
        return -2;
    }
    try {
        gThreads.back() = std::thread(
            [op, progress, body = std::move(body)]() mutable { RunHeld(op, progress, body); });
    } catch (const std::exception&) {
        gThreads.pop_back();
        ResultFilesGate::End(op);
        return -2;
    }
    return 0;
}

}  // namespace

void JoinResultFileThreads() {
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(gThreadsLock);
        threads.swap(gThreads);
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}

int DoSaveScanResult(const char* path, IProgress* progress, IScanResultSource* source) {
    if (path == nullptr || *path == '\0' || progress == nullptr || source == nullptr)
        return -1;
    return StartDetached(
        ResultFilesGate::kSaving, progress,
        [p = std::string(path), source](IProgress* sink) { return RunSave(p, sink, source); });
}

int DoRestoreScanResult(const char* path, IProgress* progress, const char* ediPath,
                        IResultDeviceCatalogue* catalogue, IResultScanRunner* runner) {
    if (path == nullptr || *path == '\0' || progress == nullptr || catalogue == nullptr ||
        runner == nullptr)
        return -1;
    // The edi path is copied: the caller's string need not outlive the call.
    return StartDetached(
        ResultFilesGate::kLoading, progress,
        [p = std::string(path), e = std::string(ediPath ? ediPath : ""), catalogue,
         runner](IProgress* sink) { return RunRestore(p, sink, e, catalogue, runner); });
}

// ---------------------------------------------------------------------------
// Replay

namespace {

// What makes two nodes of one tree the same node to the tree builder: the
// id, the parent, folder or file, the partition and the name. A tree never
// holds the same node twice (the scan merges copies), so a file that does
// names a node the built tree shows once: the other is left out.
// A record's name, id, partition and kind (folder or file) mixed with
// `where` it stands: what two keys of the same node or entry share.
uint64_t RecordKey(const FileNodeRecord& r, uint64_t where) {
    auto mix = [](uint64_t h, uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return h * 0xBF58476D1CE4E5B9ull;
    };
    uint64_t h = std::hash<std::string>{}(r.name);
    h = mix(h, static_cast<uint64_t>(r.id));
    h = mix(h, where);
    h = mix(h, (static_cast<uint64_t>(r.partitionIndex) << 1) | (r.directory != 0 ? 1 : 0));
    return h;
}

uint64_t SameNodeKey(const FileNodeRecord& r) {
    return RecordKey(r, static_cast<uint64_t>(r.parentId));
}

// How many keys repeat one before them.
long long Repeated(std::vector<uint64_t>& keys) {
    std::sort(keys.begin(), keys.end());
    long long repeated = 0;
    for (size_t i = 1; i < keys.size(); ++i)
        repeated += keys[i] == keys[i - 1] ? 1 : 0;
    return repeated;
}

// The attributes' folder bit of FAT, exFAT and NTFS entries.
constexpr uint16_t kFolderAttribute = 0x10;

// The types of the searchers this program was built with; a file system
// added later is known by its installed row.
bool IsSearcherType(int32_t type) {
    return (type >= SEARCHER_HFSPLUS && type <= SEARCHER_APFS) ||
           vk::FindTreeRules(type) != nullptr;
}

// Where a compressed node's reader comes from: the node's own for NTFS and
// HFS+, the row's for a file system that names one.
bool ReadsCompressedFiles(int type) {
    if (type == SEARCHER_NTFS || type == SEARCHER_HFSPLUS)
        return true;
    const SearcherRow* row = vk::FindSearcherRow(type);
    return row != nullptr && row->openCompressedReader != nullptr;
}

// FAT and exFAT give each directory entry one place: the sector a node's
// record names lies in its parent folder. The same entry (id, name, folder
// or file, partition and that sector) once more under another parent is a
// repeated record: the tree would list it, and recover it, twice.
bool EntryHasOneParent(int type) {
    return type == SEARCHER_FAT || type == SEARCHER_EXFAT;
}

uint64_t EntryKey(const FileNodeRecord& r) {
    return RecordKey(r, static_cast<uint64_t>(r.metadataSector));
}

// A stored partition record is used only when its geometry can be read by.
bool PlausiblePartition(const CSearchedPartitionInfo& p) {
    return IsSectorSize(p.sectorSize) && p.sectorsPerCluster <= (1u << 21) && p.startSector >= 0 &&
           p.totalSectors >= 0 && p.runOriginSector >= 0;
}

// A run that would read outside the device cannot be the file's data: it is
// kept as lost, so the file is recovered as incomplete rather than filled
// from elsewhere. False when the record cannot be a node at all.
bool CheckNodeRecord(FileNodeRecord& r, _tagSearcherType type,
                     const std::vector<CSearchedPartitionInfo*>& partitions, IStorageDevice* device,
                     bool* runsMoved) {
    *runsMoved = false;
    // Every node says 0 or 1: another value would make every file a
    // folder, or every file deleted.
    if ((r.directory != 0 && r.directory != 1) || (r.deleted != 0 && r.deleted != 1))
        return false;
    // FAT, exFAT and NTFS call a node a folder by its attributes' folder
    // bit. A "folder" without it that holds data is a file whose data the
    // tree would never show; the tree builder's own folders (no attributes)
    // hold none.
    const bool folderByAttribute =
        type == SEARCHER_FAT || type == SEARCHER_EXFAT || type == SEARCHER_NTFS;
    if (folderByAttribute && r.directory != 0 && (r.attribute & kFolderAttribute) == 0 &&
        (r.size != 0 || !r.runs.empty()))
        return false;
    // No scan gives a folder data of its own to read: its runs or its size
    // (exFAT's folders alone carry the size of their entries) would make a
    // file of it that the tree shows as a folder and never recovers.
    if (r.directory != 0 && (!r.runs.empty() || (r.size != 0 && type != SEARCHER_EXFAT)))
        return false;
    // Resident data and compression are NTFS's and HFS+'s; a flag of
    // another value, or on another file system, sends the recovery to a
    // reader that cannot be there, and the file fails.
    if ((r.resident != 0 && r.resident != 1) || (r.compressed != 0 && r.compressed != 1))
        return false;
    if (r.resident == 1 && type != SEARCHER_NTFS)
        return false;
    if (r.compressed == 1 && !ReadsCompressedFiles(type))
        return false;
    // No tree holds a file of negative size or a node that is its own
    // parent: such a record is damaged. The one node of that shape a tree
    // does hold is the tree builder's own folder of lost files (-1 under
    // -1), which it makes again as the nodes come.
    const bool lostFilesFolder = r.id == -1 && r.parentId == -1 && r.directory != 0;
    if (r.size < 0 || (r.id == r.parentId && !lostFilesFolder))
        return false;
    // FAT and exFAT keep a file's data in whole clusters, and a part whose
    // chain broke as a lost run: no scan of theirs writes a run of no
    // length or one starting anywhere else below cluster 0. Such a run
    // would be passed over when the file is read, and the file fail.
    const bool clustersOnly = type == SEARCHER_FAT || type == SEARCHER_EXFAT;
    if (clustersOnly && r.resident == 0) {
        for (const DataRun& run : r.runs) {
            if (run.length <= 0 || (run.start < 0 && run.start != kLostRunStart))
                return false;
        }
    }
    if (r.runs.empty() || r.resident != 0 || partitions.empty())
        return true;
    const CSearchedPartitionInfo* partition = partitions.front();
    for (const CSearchedPartitionInfo* p : partitions) {
        if (static_cast<uint16_t>(p->partitionIndex) == r.partitionIndex) {
            partition = p;
            break;
        }
    }
    const long long deviceSector = device->GetSectorSize() > 0 ? device->GetSectorSize() : 512;
    long long deviceBytes = 0, origin = 0;
    const long long unit =
        static_cast<long long>(partition->sectorsPerCluster) * partition->sectorSize;
    if (unit <= 0 ||
        __builtin_mul_overflow(device->GetTotalSectors(), deviceSector, &deviceBytes) ||
        __builtin_mul_overflow(partition->runOriginSector, deviceSector, &origin))
        return true;
    // The clusters of a FAT or exFAT volume end where its boot sector says
    // it ends (the record's extent, when it keeps one): a run past that is
    // no data of the file's, whatever lies on the device there. Past the
    // device's end alone (an image cut short) the data is lost, below.
    long long volumeEnd = 0;
    if (clustersOnly && partition->totalSectors > 0 &&
        !__builtin_add_overflow(partition->startSector, partition->totalSectors, &volumeEnd) &&
        !__builtin_mul_overflow(volumeEnd, deviceSector, &volumeEnd)) {
        for (const DataRun& run : r.runs) {
            long long end = 0;
            if (run.start >= 0 && (__builtin_add_overflow(run.start, run.length, &end) ||
                                   __builtin_mul_overflow(end, unit, &end) ||
                                   __builtin_add_overflow(end, origin, &end) || end > volumeEnd))
                return false;
        }
    }
    for (DataRun& run : r.runs) {
        if (run.start < 0 || run.length <= 0)
            continue;
        long long end = 0;
        if (__builtin_add_overflow(run.start, run.length, &end) ||
            __builtin_mul_overflow(end, unit, &end) || __builtin_add_overflow(end, origin, &end) ||
            end > deviceBytes) {
            run.start = kLostRunStart;
            *runsMoved = true;
        }
    }
    return true;
}

}  // namespace

CRestoreScanSink::~CRestoreScanSink() {
    ClearMapCell();
}

int CRestoreScanSink::ClearMapCell() {
    for (auto& [type, records] : partitions_) {
        for (CSearchedPartitionInfo* r : records)
            delete r;
        records.clear();
    }
    partitions_.clear();
    return 0;
}

std::vector<CSearchedPartitionInfo*>& CRestoreScanSink::GetSearchedPartition(int searcherType) {
    return partitions_[searcherType];
}

void CRestoreScanSink::SetDirecotryTreeBuilder(IDirecotryTreeBuilder* builder, IProgress* progress,
                                               IStorageDevice* device) {
    outcome_ = Outcome{};
    outcome_.ran = true;
    if (builder == nullptr || device == nullptr || archive_ == nullptr)
        return;
    auto goOn = [&]() {
        if (!GoOn(progress) || !GoOn(loadProgress_)) {
            outcome_.stopped = true;
            return false;
        }
        return true;
    };

    // A whole disk and an image replay every root; a volume only the roots
    // saved under its name. A volume without a label (common on Linux) is
    // no reason to replay nothing: the device itself was matched by its
    // place and size, and its roots were saved under the name the tree
    // builder gives a nameless device.
    const std::string liveName = DeviceDescription(device);
    const int deviceType = device->GetType();
    const bool everyRoot = (liveName.empty() && deviceType == kDeviceDisk) ||
                           deviceType == kDeviceDiskImage || deviceType == kDeviceEdiImage;
    const std::string rootsName = liveName.empty() ? kNamelessDeviceRoots : liveName;

    if (!FrameOpen::Open(*archive_, frFileSystemNode)) {
        outcome_.damaged = true;
        return;
    }
    ClearMapCell();
    FrameReader in(archive_);
    int64_t rootCount = 0;
    if (!in.I64(&rootCount) || rootCount < 0) {
        outcome_.damaged = true;
        FrameOpen::Close(*archive_);
        return;
    }
    outcome_.rootsInFile = rootCount;
    Step(loadProgress_);
    // The valid-length entries follow the node records in file order.
    int64_t recordIndex = 0;
    size_t nextValid = 0;
    size_t validMatched = 0;

    bool end = false;
    for (int64_t i = 0; i < rootCount && !end && goOn(); ++i) {
        int32_t marker = 0;
        SystemNodeRecord system;
        // Fewer roots than announced: a file cut short.
        if (!in.I32(&marker) || marker != 1 || ReadSystemNode(in, &system) != RecordRead::kOk) {
            outcome_.damaged = true;
            break;
        }
        ++outcome_.rootsRead;
        const auto type = static_cast<_tagSearcherType>(system.searcherType);
        const bool skipped = skippedRoots_.count(i) != 0;
        if (skipped)
            ++outcome_.rootsSkipped;
        const bool replayed = IsSearcherType(system.searcherType) && !skipped &&
                              (everyRoot || system.volumeName == rootsName);
        if (!IsSearcherType(system.searcherType))
            ++outcome_.recordsDropped;
        if (replayed) {
            builder->AddSearcherInfo(type, system.node.id);
            ++outcome_.rootsReplayed;
            Step(loadProgress_);
            if (type == SEARCHER_HFSPLUS && RestoredVolumeCache::Find(type) == nullptr) {
                std::unique_ptr<hfsplus::CHFSPlusVolume> volume = OpenRestoredHfsVolume(device);
                RestoredVolumeCache::Offer(type, volume);
            }
        }

        // Every entry is consumed, kept or not.
        int32_t partitionCount = 0;
        if (!in.I32(&partitionCount) || partitionCount < 0 ||
            static_cast<uint64_t>(partitionCount) * kPartitionEntryBytes > in.Remaining()) {
            outcome_.damaged = true;
            end = true;
            partitionCount = 0;
        }
        std::vector<CSearchedPartitionInfo*> rootPartitions;
        for (int32_t p = 0; p < partitionCount; ++p) {
            int32_t kind = 0;
            uint8_t image[CSearchedPartitionInfo::kImageSize];
            if (!in.I32(&kind) || !in.Bytes(image, sizeof image)) {
                outcome_.damaged = true;
                end = true;
                break;
            }
            auto record = std::make_unique<CSearchedPartitionInfo>(512);
            if (kind < 0 || kind > 4 || !record->FromImage(image, sizeof image) ||
                !PlausiblePartition(*record)) {
                ++outcome_.recordsDropped;
                continue;
            }
            if (replayed) {
                // Compressed HFS+ files are read through their partition's
                // own volume.
                if (type == SEARCHER_HFSPLUS)
                    record->fileSystemContext =
                        RestoredVolumeCache::OpenForPartition(device, *record);
                rootPartitions.push_back(record.get());
                partitions_[type].push_back(record.release());
            }
        }

        // Nodes are read a batch at a time and then handed over one by one,
        // which keeps the builder's working set warm; a stop still ends
        // after the node being handed, and what was read beyond it goes.
        FileNodeRecord record;
        std::vector<RestoreFileNode*> batch;
        std::vector<uint64_t> nodeKeys;
        // The parent each directory entry was first met under.
        std::unordered_map<uint64_t, int64_t> entryParents;
        auto handOver = [&]() {
            size_t i = 0;
            for (; i < batch.size(); ++i) {
                if (builder->AddNode(batch[i], type) != 0)
                    ++outcome_.nodesReplayed;
                else
                    batch[i]->Release();
                Step(loadProgress_);
                if (!goOn()) {
                    end = true;
                    ++i;
                    break;
                }
            }
            for (; i < batch.size(); ++i)
                batch[i]->Release();
            batch.clear();
        };
        while (!end) {
            if (!in.I32(&marker) || (marker != 0 && marker != -1)) {
                outcome_.damaged = true;
                break;
            }
            if (marker == -1)
                break;
            if (ReadFileNode(in, &record) != RecordRead::kOk) {
                outcome_.damaged = true;
                break;
            }
            const int64_t thisRecord = recordIndex++;
            long long validLength = -1;
            while (nextValid < validLengths_.size() && validLengths_[nextValid].record < thisRecord)
                ++nextValid;
            if (nextValid < validLengths_.size() && validLengths_[nextValid].record == thisRecord) {
                validLength = validLengths_[nextValid].length;
                ++validMatched;
            }
            if (!replayed)
                continue;
            bool runsMoved = false;
            if (!CheckNodeRecord(record, type, rootPartitions, device, &runsMoved)) {
                ++outcome_.recordsDropped;
                continue;
            }
            if (EntryHasOneParent(type)) {
                const auto [first, added] = entryParents.emplace(EntryKey(record), record.parentId);
                if (!added && first->second != record.parentId) {
                    ++outcome_.recordsDropped;
                    continue;
                }
            }
            nodeKeys.push_back(SameNodeKey(record));
            auto* node = new RestoreFileNode(record);
            if (runsMoved)
                node->MarkDamaged();
            node->SetValidDataLength(validLength);
            batch.push_back(node);
            if (batch.size() == kReplayBatch)
                handOver();
        }
        handOver();
        if (!outcome_.stopped)
            outcome_.recordsDropped += Repeated(nodeKeys);
        if (outcome_.damaged)
            end = true;
        if (replayed)
            builder->FlashBuild(type);
    }
    // A valid length for a record the file does not hold was meant for a
    // file that is not there: what it said is left out, and counted.
    if (!outcome_.damaged && !outcome_.stopped && validMatched < validLengths_.size())
        outcome_.recordsDropped += static_cast<long long>(validLengths_.size() - validMatched);
    FrameOpen::Close(*archive_);
}

}  // namespace SaveRestoreResult
