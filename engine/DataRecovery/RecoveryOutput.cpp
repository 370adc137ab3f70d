#include "RecoveryOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "FileNode.h"
#include "RecoveryInterfaces.h"
#include "SearcherRow.h"
#include "Utility/CatchExeception.h"
#include "Utility/MessageCenter.h"
#include "Utility/SystemTime.h"
#include "Utility/TextConvert.h"
#include "platform/AppPaths.h"
#include "platform/FdIo.h"
#include "platform/UserFiles.h"

namespace velmora::recovery {

using velmora::platform::AsFileUser;
using velmora::platform::CreateNewFileAt;
using velmora::platform::OpenFolderBelow;
using velmora::platform::OpenFolderNoFollow;
using velmora::platform::RemoveOwnMadeFile;

// An open folder, closed when the last holder lets go.
struct HeldFolder {
    explicit HeldFolder(int fd) : fd(fd) {}
    ~HeldFolder() {
        if (fd >= 0)
            ::close(fd);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    const int fd;
    // Set when a file's create has just found the folder below its
    // destination: the next file placed in it is handed out on the strength
    // of that look, once (its own create looks again before anything is
    // made).
    std::atomic<bool> confirmed{false};
    // What the file system it lies on was found not to do (kLacks... bits).
    std::atomic<unsigned> lacks{0};
    // Whether the part files a killed recovery left here have been cleared
    // (once, when this folder first takes a part file).
    std::atomic<bool> partsCleared{false};
    // For a numbered folder: the destination it was made in, set before
    // any file is placed in it.
    std::shared_ptr<HeldFolder> above;
    // For a destination: whether the part files killed recoveries left in
    // the numbered folders here have been cleared (once, when a recovery
    // into it first makes a part file).
    std::atomic<bool> earlierCleared{false};
};

namespace {

// Parent chains are acyclic by construction; the bound guards against a
// damaged tree all the same.
constexpr int kMaxDepth = 4096;
constexpr int kMaxNumber = 9999;
// The innermost folders a placement holds, for its file's folders' dates;
// folders above them are reached from the numbered folder when a file is
// that deep (they would hold too many descriptors).
constexpr size_t kHeldFolders = 8;
// The folders a builder keeps reached for the next file placed in them.
constexpr size_t kLeavesKept = 16;

// A path split into its folder and last part.
struct SplitPath {
    std::string folder;
    std::string name;
};

bool Split(const char* path, SplitPath* out) {
    if (!path || path[0] != '/')
        return false;
    const std::string whole(path);
    const size_t slash = whole.rfind('/');
    out->folder = slash == 0 ? "/" : whole.substr(0, slash);
    out->name = whole.substr(slash + 1);
    return !out->name.empty() && out->name != "." && out->name != "..";
}

// Puts `value` at the front of a list kept newest first, in place of an
// entry of the same path.
template <typename T>
void PutFirst(std::list<std::pair<std::string, T>>& list, const std::string& path, T value) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == path) {
            list.erase(it);
            break;
        }
    }
    list.emplace_front(path, std::move(value));
}

// Folder dates held back while a FolderDatesAtEnd is held, by the folder's
// path, the latest at the front.
class WaitingDates {
public:
    struct Dates {
        std::shared_ptr<HeldFolder> held;
        timespec times[2];
        std::string name;  // for the log
    };
    void Begin() {
        std::lock_guard<std::mutex> hold(lock_);
        ++scopes_;
    }
    void End() {
        std::list<std::pair<std::string, Dates>> due;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (scopes_ > 0 && --scopes_ > 0)
                return;
            due.swap(waiting_);
        }
        velmora::platform::AsFileUser as;
        for (const auto& [path, dates] : due)
            Set(dates);
    }
    // False when no scope is held: the caller dates the folder now.
    bool Wait(const std::string& path, Dates dates) {
        std::list<std::pair<std::string, Dates>> due;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (scopes_ == 0)
                return false;
            PutFirst(waiting_, path, std::move(dates));
            // Each waiting folder is held open: the oldest are dated now
            // rather than holding more.
            if (waiting_.size() > kKept)
                due.splice(due.begin(), waiting_, std::prev(waiting_.end()));
        }
        for (const auto& [older, olderDates] : due)
            Set(olderDates);
        return true;
    }
    static void Set(const Dates& dates) {
        if (::futimens(dates.held->fd, dates.times) != 0)
            CatchExeception::WriteLog("DateParentFolders: utimensat[%s] failed with %s\n",
                                      dates.name.c_str(), std::strerror(errno));
    }

private:
    static constexpr size_t kKept = 64;
    std::mutex lock_;
    int scopes_ = 0;
    std::list<std::pair<std::string, Dates>> waiting_;
};

WaitingDates& Waiting() {
    static auto* waiting = new WaitingDates();
    return *waiting;
}

timespec TicksToTimespec(long long ticks) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(FileTimeToUnixTime(static_cast<uint64_t>(ticks)));
    ts.tv_nsec = static_cast<long>((static_cast<uint64_t>(ticks) % kFileTimeTicksPerSecond) * 100);
    return ts;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

std::string NodeName(IFileNode* node) {
    const char* name = node->GetFileName();
    return CleanPathComponent(name ? name : "");
}

// A tree is never this deep; the bound only ends a climb through a
// damaged chain of parents.
constexpr long long kMaxClimb = 1ll << 26;
// The longest path Linux hands to or takes from a call, with its NUL.
constexpr size_t kMaxPathBytes = PATH_MAX;
// Room a file's name keeps for the "_0001" a clash may add to it, and room
// the whole path keeps for the numbers clashes may add to its folders.
constexpr size_t kNumberRoom = 5;
constexpr size_t kFolderNumbersRoom = 64;

// The name of the folder that stands for folders left out of a path too
// deep to be made whole.
std::string LeftOutName(long long count) {
    return "(" + std::to_string(count) + " folders left out)";
}

}  // namespace

bool WriteAllAt(int fd, const void* data, size_t size, long long offset) {
    return !velmora::platform::PwriteRetrying(fd, data, size, static_cast<off_t>(offset)).failed;
}

Placement PlacementAt(const char* path) {
    Placement place;
    SplitPath parts;
    if (!Split(path, &parts)) {
        errno = EINVAL;
        return place;
    }
    AsFileUser as;
    const int fd = OpenFolderNoFollow(parts.folder);
    if (fd < 0)
        return place;
    place.folders.push_back(std::make_shared<HeldFolder>(fd));
    place.name = parts.name;
    place.wanted = parts.name;
    place.path = path;
    place.renumber = false;
    return place;
}

int PlacedFolderOf(const Placement& place) {
    return place.Empty() ? -1 : place.folders[0]->fd;
}

namespace {

// The access and modification times to set from node times; false when
// there is no time to set.
bool TimesToSet(long long creation, long long modification, long long access, timespec times[2]) {
    const long long mtime = modification > 0 ? modification : creation;
    const long long atime = access > 0 ? access : mtime;
    if (mtime <= 0)
        return false;
    times[0] = TicksToTimespec(atime);
    times[1] = TicksToTimespec(mtime);
    return true;
}

// What a destination's file system was found not to do, by the folder
// that found it, so that the next file there does not ask again.
constexpr unsigned kLacksUnnamed = 1;  // files without a name (O_TMPFILE)
constexpr unsigned kLacksLink = 2;     // a second name for a file

// An unnamed file is named through /proc (linking by descriptor alone needs
// a right the user's file-system ids do not carry), so /proc must be there.
bool ProcFdThere() {
    static const bool there = ::access("/proc/self/fd", X_OK) == 0;
    return there;
}

// The folder part of the placed file's path as it stands now, with its
// slash: through the held folder where the placement must stay below a
// destination (false, EXDEV, when it no longer lies there: one moved out
// since its file was placed takes no file, one moved within it does, and
// the path shown says where), as handed out otherwise.
bool PlacedFolderNow(const Placement& place, std::string* where) {
    *where =
        place.path.substr(0, place.path.size() - std::min(place.path.size(), place.name.size()));
    if (place.within.empty())
        return true;
    const std::string now = velmora::platform::PathOfDescriptor(place.folders[0]->fd);
    if (!velmora::platform::PathIsBelow(now, place.within)) {
        CatchExeception::WriteLog("recovery file refused: [%s] is not below [%s]\n", now.c_str(),
                                  place.within.c_str());
        errno = EXDEV;
        return false;
    }
    *where = now == "/" ? now : now + "/";
    return true;
}

// Draws the eight hex digits of a part name.
unsigned PartNumber() {
    thread_local std::mt19937 numbers{std::random_device{}()};
    return static_cast<unsigned>(numbers());
}

// The program's own files named on the file system `device` where a name
// can only be looked at and then renamed to (see RenamePartFile): one at a
// time. Per file system rather than per folder: where the file system does
// not tell case, two folder names that differ only in case ("Docs" and
// "DOCS") lead to one folder, which a FUSE file system answers with a
// different inode number for each name.
std::mutex& NamerOf(dev_t device) {
    static std::mutex namers[16];
    return namers[std::hash<dev_t>{}(device) % std::size(namers)];
}

// Whether the file system of `dirFd` is served through FUSE.
bool OnFuse(int dirFd) {
    constexpr long kFuseMagic = 0x65735546;
    struct statfs kind {};
    return ::fstatfs(dirFd, &kind) == 0 && static_cast<long>(kind.f_type) == kFuseMagic;
}

// Whether a rename that refuses to replace failed because the file system
// takes no such flag (FUSE servers of the older interface, rclone) rather
// than because the rename itself failed.
bool NoReplaceRefused(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Whether a link failed because the file system makes no second name for a
// file (exFAT and FAT through FUSE: EPERM; rclone: EIO, which FUSE servers
// that lack the call answer) rather than because the link itself failed. A
// full disk, a quota, a read-only or a refused folder fail the file: the
// plain rename would meet them too, and they are what the user must be
// told. EIO counts as a missing call only through FUSE: on a disk of the
// kernel's own it is the disk failing.
bool LinkRefused(int error, int dirFd) {
    switch (error) {
        case EPERM:
        case EOPNOTSUPP:
        case ENOSYS:
        case EMLINK:
        case EINVAL:
            return true;
        case EIO:
            return OnFuse(dirFd);
        default:
            return false;
    }
}

// Gives the file part name `part` in `dirFd` the name `name`, never over
// anything there (`device` and `inode` are the part file's). 0 when done,
// EEXIST when the name is taken, another error number when it failed;
// `renamed` says whether it was renamed with a look at the name first (and
// so is to be looked at once more), `linked` whether it got the name as a
// second one (a file system that numbers its files by path, as mergerfs
// does, gives that name a number of its own). A way the file system does not take hands over to
// the next, never to a rename without the look: the look, under the namer,
// is what keeps a taken name whole there.
int RenamePartFile(HeldFolder& folder, dev_t device, ino_t inode, const std::string& part,
                   const std::string& name, bool* renamed, bool* linked) {
    *renamed = false;
    *linked = false;
    const int dirFd = folder.fd;
    // Asked every time, even where the file system takes no flags (FUSE
    // file systems of the older interface: ntfs-3g, exfat-fuse): the kernel
    // itself refuses a name that is taken, under the folder's lock, before
    // it asks the file system, so only a free name falls through to the
    // ways below.
    if (::renameat2(dirFd, part.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!NoReplaceRefused(errno))
        return errno;
    if ((folder.lacks & kLacksLink) == 0) {
        if (::linkat(dirFd, part.c_str(), dirFd, name.c_str(), 0) == 0) {
            *linked = true;
            // Left behind, the part name would only be a second name of
            // the whole file, which the next clean-up of stale part files
            // takes away. Where the user's ids no longer reach it (a pool
            // that came to put a branch only root may enter first), it is
            // removed with the program's own.
            struct stat made {};
            made.st_dev = device;
            made.st_ino = inode;
            if (!velmora::platform::RemoveOwnMadeFile(dirFd, part, made))
                CatchExeception::WriteLog("recovery part file [%s] stays: %s\n", part.c_str(),
                                          std::strerror(errno));
            return 0;
        }
        const int error = errno;
        if (error == EEXIST || !LinkRefused(error, dirFd))
            return error;
        CatchExeception::WriteLog("recovery: no links in this folder (%s), names looked at\n",
                                  std::strerror(error));
        folder.lacks |= kLacksLink;
    }
    // Neither (exFAT, FAT and NTFS through FUSE, rclone), and the name was free a
    // moment ago: it is looked at once more right before a rename that
    // would replace what took it since. The program's other file in flight
    // is kept out of that moment (one namer at a time): where the file
    // system does not tell case, its "REPORT.DOC" takes the name
    // "Report.doc" the look found free, and the rename would replace it.
    // Only the user the files are written for can make a file in a
    // recovery's own folders meanwhile.
    std::unique_lock<std::mutex> namer(NamerOf(device), std::try_to_lock);
    if (!namer.owns_lock()) {
        velmora::platform::ReachPartFileMoment(dirFd,
                                               velmora::platform::PartFileMoment::kNamerBusy);
        namer.lock();
    }
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    velmora::platform::ReachPartFileMoment(dirFd, velmora::platform::PartFileMoment::kNaming);
    if (::renameat(dirFd, part.c_str(), dirFd, name.c_str()) != 0)
        return errno;
    *renamed = true;
    return 0;
}

// Whether `text` is a folder's four-digit number.
bool IsFolderNumber(std::string_view text) {
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is the name of a recovery's numbered folder, of any tree
// and any day (RecoveryFolderPrefix and its number).
bool IsNumberedRecoveryFolder(std::string_view name) {
    // The number alone: a tree whose row names no folder.
    if (IsFolderNumber(name))
        return true;
    for (const SearcherRow& row : vk::InstalledSearcherRows()) {
        for (const SearcherTreeRules& tree : row.trees) {
            if (tree.type == SEARCHER_NONE || tree.recoveryFolder == nullptr ||
                *tree.recoveryFolder == '\0')
                continue;
            const std::string_view prefix = tree.recoveryFolder;
            if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
                continue;
            const std::string_view rest = name.substr(prefix.size());
            if (!tree.recoveryFolderDated ? IsFolderNumber(rest)
                                          : rest.size() > 5 && rest[rest.size() - 5] == '_' &&
                                                IsFolderNumber(rest.substr(rest.size() - 4)))
                return true;
        }
    }
    return false;
}

// Removes the part files recoveries killed before left in the numbered
// folders of the destination `destFd` (each folder below them at any
// depth): the user's own that no running write holds. A killed recovery's
// part files are hidden, as large as the piece being written, and the next
// recovery writes into a numbered folder of its own: nothing else would
// ever take them.
void RemoveEarlierRecoveriesPartFiles(int destFd) {
    struct stat dest {};
    const int listFd = ::openat(destFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr || ::fstat(destFd, &dest) != 0) {
        if (dir != nullptr)
            ::closedir(dir);
        else if (listFd >= 0)
            ::close(listFd);
        return;
    }
    std::vector<std::string> numbered;
    while (const dirent* entry = ::readdir(dir))
        if ((entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) &&
            IsNumberedRecoveryFolder(entry->d_name))
            numbered.emplace_back(entry->d_name);
    ::closedir(dir);
    size_t removed = 0;
    for (const std::string& name : numbered) {
        // Never through a link, and only on the destination's own file
        // system.
        const int fd = OpenFolderBelow(destFd, name, false);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dest.st_dev)
            removed += velmora::platform::RemoveStalePartFilesBelow(fd);
        if (fd >= 0)
            ::close(fd);
    }
    if (removed > 0)
        CatchExeception::WriteLog("recovery: %zu part files killed recoveries left removed\n",
                                  removed);
}

}  // namespace

PendingPlacedFile::~PendingPlacedFile() {
    Drop();
}

bool PendingPlacedFile::Open(const Placement& place) {
    if (!Make(place)) {
        // A pool may have made the file on a branch and failed its open:
        // whether it now places files on the scanned data is asked of the
        // file's folder, held on the same mount.
        const int error = errno;
        if (place.check && !place.Empty() && !place.check(place.folders[0]->fd)) {
            CatchExeception::WriteLog("recovery file [%s] not made where it is refused\n",
                                      place.path.c_str());
            errno = EREMOTEIO;
            return false;
        }
        errno = error;
        return false;
    }
    // Asked outside the user's ids: what the destination's server holds is
    // the program's to read, not the user's.
    if (place.check && !place.check(fd_)) {
        CatchExeception::WriteLog("recovery file [%s] refused where it was made, removed\n",
                                  place.path.c_str());
        Drop();
        errno = EREMOTEIO;
        return false;
    }
    return true;
}

bool PendingPlacedFile::Make(const Placement& place) {
    Drop();
    if (place.Empty() || place.name.empty() || place.name == "." || place.name == ".." ||
        place.name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    // As the user who chose the destination.
    AsFileUser as;
    folder_ = place.folders[0];
    HeldFolder& folder = *folder_;
    // A name that is never chosen again and is taken already: there is
    // nothing to copy for.
    struct stat st {};
    if (!place.renumber) {
        if (::fstatat(folder.fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        if (errno != ENOENT) {
            Drop();
            return false;
        }
    }
    if ((folder.lacks & kLacksUnnamed) == 0 && ProcFdThere()) {
        fd_ = ::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        // Kernels and file systems without it answer in one of these ways.
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL &&
            errno != ENOSYS) {
            Drop();
            return false;
        }
        if (fd_ < 0)
            folder.lacks |= kLacksUnnamed;
    }
    if (fd_ < 0) {
        // A part file has a name from the start: it is made only below the
        // destination.
        std::string where;
        if (!PlacedFolderNow(place, &where)) {
            Drop();
            return false;
        }
        // A recovery killed in this folder before left its part files
        // hidden here: the user's own that no running write holds go. So
        // do those of recoveries killed in the numbered folders beside
        // this recovery's, once for its destination.
        if (!folder.partsCleared.exchange(true))
            velmora::platform::RemoveStalePartFiles(folder.fd);
        if (place.top && place.top->above && !place.top->above->earlierCleared.exchange(true))
            RemoveEarlierRecoveriesPartFiles(place.top->above->fd);
        // Made and locked in one step, so that another write's clean-up
        // never takes it between the two.
        for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
            part_ = velmora::platform::PartFileName(place.name, PartNumber());
            fd_ = velmora::platform::MakeLockedPartFile(folder.fd, part_, 0644);
            if (fd_ < 0 && errno != EEXIST && errno != EAGAIN)
                break;
        }
        if (fd_ < 0) {
            part_.clear();  // nothing was made under it
            Drop();
            return false;
        }
    }
    if (::fstat(fd_, &st) != 0) {
        // Not known as the file made, a part file is left for the clean-up.
        part_.clear();
        Drop();
        return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    // A part file is locked (MakeLockedPartFile) for as long as it is
    // written, so that no clean-up of stale part files takes it meanwhile.
    // Made as the user already when the program runs for one; handed over by
    // its descriptor otherwise (it is the new file made here).
    uid_t uid = 0;
    gid_t gid = 0;
    if (velmora::platform::InvokingUserIds(&uid, &gid) && (st.st_uid != uid || st.st_gid != gid) &&
        ::geteuid() == 0 && ::fchown(fd_, uid, gid) != 0)
        CatchExeception::WriteLog("OpenRecoveredFile: chown[%s] failed with %s\n",
                                  place.path.c_str(), std::strerror(errno));
    return true;
}

bool PendingPlacedFile::SetTimes(long long creation, long long modification, long long access) {
    timespec times[2] = {};
    if (!TimesToSet(creation, modification, access, times))
        return true;
    AsFileUser as;
    if (fd_ < 0 || ::futimens(fd_, times) != 0) {
        CatchExeception::WriteLog("SetFileTimes: futimens failed with %s\n",
                                  std::strerror(fd_ < 0 ? EBADF : errno));
        return false;
    }
    timesSet_ = true;
    times_[0] = times[0];
    times_[1] = times[1];
    return true;
}

bool PendingPlacedFile::Name(Placement& place) {
    if (fd_ < 0 || named_ || !folder_ || place.Empty() || place.folders[0] != folder_) {
        errno = EBADF;
        return false;
    }
    AsFileUser as;
    std::string where;
    if (!PlacedFolderNow(place, &where)) {
        Drop();
        return false;
    }
    HeldFolder& folder = *folder_;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
    int error = EEXIST;
    bool done = false;
    bool looked = false;
    bool linked = false;
    for (int n = 0; n <= kMaxNumber; ++n) {
        // The name chosen first; where something took it since (a file
        // planted there, a folder of the same cleaned name made for
        // another file), the next free number, as if it had been taken
        // when the name was chosen.
        const std::string name = n == 0 ? place.name : NumberedName(place.wanted, n);
        if (n > 0 && name == place.name)
            continue;
        error = part_.empty()
                    ? (::linkat(AT_FDCWD, link, folder.fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                           ? 0
                           : errno)
                    : RenamePartFile(folder, device_, inode_, part_, name, &looked, &linked);
        if (error == 0) {
            place.name = name;
            done = true;
            break;
        }
        if (error != EEXIST || !place.renumber)
            break;
    }
    if (!done) {
        CatchExeception::WriteLog("recovery file [%s] not named: %s\n", place.path.c_str(),
                                  std::strerror(error));
        Drop();
        errno = error;
        return false;
    }
    part_.clear();
    // A rename after a look could still have met another writer between
    // the two: the file is counted recovered only while the name leads to
    // the very file written. Both are asked of the file system itself, not
    // of what the kernel keeps of them: rclone answers a look-up by name
    // with a number of the path, and the open file with the number it was
    // made with; asked afresh it tells each file by its own.
    dev_t writtenDevice = device_;
    ino_t writtenInode = inode_;
    int seen = 0;
    if (looked) {
        seen =
            velmora::platform::FreshNumbers(fd_, "", AT_EMPTY_PATH, &writtenDevice, &writtenInode);
        dev_t thereDevice = 0;
        ino_t thereInode = 0;
        if (seen == 0)
            seen = velmora::platform::FreshNumbers(folder.fd, place.name.c_str(),
                                                   AT_SYMLINK_NOFOLLOW, &thereDevice, &thereInode);
        if (seen == 0 && (thereDevice != writtenDevice || thereInode != writtenInode))
            seen = ESTALE;
    } else if (linked) {
        // A link never takes a name that is there: the name is the file
        // written. Its own number is the one its removal checks (a taken
        // back file); kept where it cannot be asked.
        dev_t thereDevice = 0;
        ino_t thereInode = 0;
        if (velmora::platform::FreshNumbersOfMadeFile(folder.fd, place.name, &thereDevice,
                                                      &thereInode) == 0) {
            writtenDevice = thereDevice;
            writtenInode = thereInode;
        }
    }
    device_ = writtenDevice;
    inode_ = writtenInode;
    if (seen != 0) {
        error = seen;
        CatchExeception::WriteLog("recovery file [%s%s] is not the file written\n", where.c_str(),
                                  place.name.c_str());
        Drop();
        errno = error;
        return false;
    }
    // A rename the file system makes by name alone may stamp the file anew
    // (fusefat gives it the time of the rename): its dates are set again.
    if (looked && timesSet_ && ::futimens(fd_, times_) != 0)
        CatchExeception::WriteLog("SetFileTimes: futimens after rename[%s%s] failed with %s\n",
                                  where.c_str(), place.name.c_str(), std::strerror(errno));
    named_ = true;
    place.path = where + place.name;
    folder.confirmed = true;
    place.made = true;
    place.madeDevice = device_;
    place.madeInode = inode_;
    return true;
}

bool PendingPlacedFile::Close() {
    if (fd_ < 0)
        return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

int PendingPlacedFile::TakeDescriptor() {
    const int fd = named_ ? fd_ : -1;
    if (named_)
        fd_ = -1;
    return fd;
}

void PendingPlacedFile::Drop() {
    const int saved = errno;
    // Closed before its part file is removed: a file system that writes a
    // file out only when it is closed (rclone without its cache) would
    // make it again under its part name after the removal. Let go of, the
    // part file is the user's own, unlocked: a clean-up that takes it
    // first leaves nothing for the removal.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!named_ && !part_.empty() && folder_) {
        AsFileUser as;
        struct stat made {};
        made.st_dev = device_;
        made.st_ino = inode_;
        if (!RemoveOwnMadeFile(folder_->fd, part_, made) && errno != ENOENT)
            CatchExeception::WriteLog("recovery part file [%s] of a failed file stays: %s\n",
                                      part_.c_str(), std::strerror(errno));
    }
    named_ = false;
    part_.clear();
    device_ = 0;
    inode_ = 0;
    folder_.reset();
    errno = saved;
}

int OpenPlacedFile(Placement& place) {
    if (place.Empty()) {
        errno = EINVAL;
        return -1;
    }
    PendingPlacedFile file;
    if (!file.Open(place) || !file.Name(place))
        return -1;
    return file.TakeDescriptor();
}

int OpenRecoveredFile(const char* path) {
    Placement place = PlacementAt(path);
    // Why its folder could not be reached stays in errno.
    return place.Empty() ? -1 : OpenPlacedFile(place);
}

bool RemovePlacedFile(Placement& place) {
    if (place.Empty() || !place.made)
        return false;
    AsFileUser as;
    struct stat made {};
    made.st_dev = place.madeDevice;
    made.st_ino = place.madeInode;
    if (!RemoveOwnMadeFile(place.folders[0]->fd, place.name, made))
        return false;
    place.made = false;
    return true;
}

void ReportFileIncomplete(const char* path, long long lostBytes, long long size) {
    if (path == nullptr)
        return;
    const size_t length = std::strlen(path);
    std::vector<uint8_t> payload(16 + length + 1, 0);
    std::memcpy(payload.data(), &lostBytes, 8);
    std::memcpy(payload.data() + 8, &size, 8);
    std::memcpy(payload.data() + 16, path, length);
    if (payload.size() <= static_cast<size_t>(INT32_MAX))
        CMessageCenter::Instance()->PushEvent(kEventFileIncomplete,
                                              static_cast<int>(payload.size()), payload.data());
}

bool SetPlacedFileTimes(const Placement& place, long long creation, long long modification,
                        long long access) {
    timespec times[2] = {};
    if (!TimesToSet(creation, modification, access, times))
        return true;
    AsFileUser as;
    if (place.Empty() ||
        ::utimensat(place.folders[0]->fd, place.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        CatchExeception::WriteLog("SetFileTimes: utimensat[%s] failed with %s\n",
                                  place.path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool SetFileTimes(const char* path, long long creation, long long modification, long long access) {
    SplitPath parts;
    if (!Split(path, &parts))
        return false;
    timespec times[2] = {};
    if (!TimesToSet(creation, modification, access, times))
        return true;
    return SetPlacedFileTimes(PlacementAt(path), creation, modification, access);
}

void DateParentFolders(const char* path, IFileNode* node, const char* root) {
    if (!path || !node)
        return;
    DateParentFolders(path, ParentDatesOf(node), root);
}

std::vector<FolderDates> ParentDatesOf(IFileNode* node) {
    std::vector<FolderDates> parents;
    if (!node)
        return parents;
    IFileNode* parent = node->GetParent();
    for (int depth = 0; parent && depth < kMaxDepth; ++depth, parent = parent->GetParent())
        parents.push_back({NodeName(parent), parent->GetCreationTime(),
                           parent->GetModificationTime(), parent->GetLastAccessTime()});
    return parents;
}

namespace {

// Dates `names` (innermost first, each the folder below the next) down
// from the folder `fd` that holds the outermost of them, one step per
// folder: opening each from "/" again would cost the square of the depth.
// Takes `fd` over.
void DateDownFrom(int fd, const std::vector<std::string>& names,
                  const std::vector<FolderDates>& parents) {
    for (size_t i = names.size(); i-- > 0 && fd >= 0;) {
        const FolderDates& dates = parents[i];
        timespec times[2] = {};
        if (TimesToSet(dates.creation, dates.modification, dates.access, times) &&
            ::utimensat(fd, names[i].c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            CatchExeception::WriteLog("DateParentFolders: utimensat[%s] failed with %s\n",
                                      names[i].c_str(), std::strerror(errno));
        const int next = i > 0 ? OpenFolderBelow(fd, names[i], false) : -1;
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

void DateParentFolders(const char* path, const std::vector<FolderDates>& parents,
                       const char* root) {
    if (!path)
        return;
    // The folders to date, innermost first: as far up as their names are
    // the parents' names, and below `root`.
    std::string folder = path;
    const std::string stop = root ? std::string(root) : std::string();
    std::vector<std::string> names;
    size_t outer = 0;  // where the outermost of them ends in `path`
    for (const FolderDates& parent : parents) {
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        folder.resize(slash);
        if (!stop.empty() && folder.size() <= stop.size())
            break;
        std::string name = folder.substr(folder.rfind('/') + 1);
        if (name != parent.name)
            break;
        names.push_back(std::move(name));
        outer = folder.size();
    }
    if (names.empty())
        return;
    AsFileUser as;
    // Down from the folder above the outermost one, reached without
    // following a link.
    folder.assign(path, outer);
    folder.resize(folder.rfind('/'));
    DateDownFrom(OpenFolderNoFollow(folder.empty() ? "/" : folder), names, parents);
}

void DatePlacedFolders(const Placement& place, const std::vector<FolderDates>& parents) {
    // A caller's own path: its folders found by their names.
    if (!place.top) {
        DateParentFolders(place.path.c_str(), parents);
        return;
    }
    // The folders to date, innermost first: as far up as their names are
    // the parents' names (the numbered folder, the user's destination and
    // above are never dated).
    size_t count = 0;
    while (count < parents.size() && count < place.folderNames.size() &&
           place.folderNames[count] == parents[count].name)
        ++count;
    if (count == 0)
        return;
    AsFileUser as;
    if (count <= place.folders.size()) {
        // By the folders held since the file was placed: each is dated
        // once its last file is in when a FolderDatesAtEnd is held.
        std::string path = place.path.substr(0, place.path.rfind('/'));
        for (size_t i = 0; i < count; ++i) {
            const FolderDates& dates = parents[i];
            WaitingDates::Dates waiting{place.folders[i], {}, place.folderNames[i]};
            if (TimesToSet(dates.creation, dates.modification, dates.access, waiting.times) &&
                !Waiting().Wait(path, waiting))
                WaitingDates::Set(waiting);
            path.resize(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        }
        return;
    }
    // Deeper than the folders held: down from the numbered folder through
    // the folders above those to date.
    int fd = ::fcntl(place.top->fd, F_DUPFD_CLOEXEC, 0);
    for (size_t i = place.folderNames.size(); i-- > count && fd >= 0;) {
        const int next = OpenFolderBelow(fd, place.folderNames[i], false);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return;
    const std::vector<std::string> names(place.folderNames.begin(),
                                         place.folderNames.begin() + static_cast<long>(count));
    DateDownFrom(fd, names, parents);
}

FolderDatesAtEnd::FolderDatesAtEnd() {
    Waiting().Begin();
}

FolderDatesAtEnd::~FolderDatesAtEnd() {
    Waiting().End();
}

void GiveToInvokingUser(const char* path) {
    uid_t uid = 0;
    gid_t gid = 0;
    SplitPath parts;
    if (!Split(path, &parts) || ::geteuid() != 0 || !velmora::platform::InvokingUserIds(&uid, &gid))
        return;
    const int folder = OpenFolderNoFollow(parts.folder);
    // Only what recovery made: never a device node such as /dev/full, and
    // never through a link.
    struct stat st {};
    if (folder >= 0 && ::fstatat(folder, parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (st.st_uid != uid || st.st_gid != gid) &&
        ::fchownat(folder, parts.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        CatchExeception::WriteLog("GiveToInvokingUser: chown[%s] failed with %s\n", path,
                                  std::strerror(errno));
    if (folder >= 0)
        ::close(folder);
}

namespace {

// The longest name a Linux file system takes, in bytes.
constexpr size_t kMaxNameBytes = 255;
// An extension is kept when a name must be cut only when it looks like one.
constexpr size_t kMaxExtensionBytes = 16;

// Where the extension of a cleaned name starts (its last dot), or npos.
size_t ExtensionAt(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes)
        return std::string::npos;
    return dot;
}

// `stem` + `suffix` + `ext` in at most kMaxNameBytes bytes: the stem is cut
// on a character boundary, the suffix and the extension are kept.
std::string FitName(const std::string& stem, const std::string& suffix, const std::string& ext) {
    const size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + ext.size());
    const size_t keep = vk::Utf8CutPoint(stem.data(), stem.size(), room);
    return stem.substr(0, keep) + suffix + ext;
}

}  // namespace

std::string CleanPathComponent(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const size_t n = Utf8Length(name, i);
        if (n == 0 || c < 0x20 || c == 0x7F || c == '/') {
            out += '_';
            ++i;
            continue;
        }
        out.append(name.substr(i, n));
        i += n;
    }
    // Too long for a file name: the stem is cut, on a character boundary,
    // and the extension kept, so the file still opens with its program.
    if (out.size() > kMaxNameBytes) {
        const size_t dot = ExtensionAt(out);
        out = dot == std::string::npos ? FitName(out, "", "")
                                       : FitName(out.substr(0, dot), "", out.substr(dot));
    }
    if (out.empty() || out == "." || out == "..")
        return "_";
    return out;
}

std::string RecoveryFolderPrefix(_tagSearcherType type, const std::string& date) {
    const SearcherTreeRules* rules = vk::FindTreeRules(type);
    if (rules == nullptr || rules->recoveryFolder == nullptr || *rules->recoveryFolder == '\0')
        return "";
    std::string prefix = rules->recoveryFolder;
    if (rules->recoveryFolderDated)
        prefix += date + "_";
    return prefix;
}

std::string NumberedName(const std::string& name, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%04d", number);
    const size_t dot = ExtensionAt(name);
    return dot == std::string::npos ? FitName(name, suffix, "")
                                    : FitName(name.substr(0, dot), suffix, name.substr(dot));
}

namespace {

// The nearest folder of `path` that exists, real, followed by the parts
// below it that do not exist yet.
bool ResolveDestination(const std::string& path, std::string* real, std::string* missing) {
    std::string existing = path;
    std::string rest;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        struct stat st {};
        if (::lstat(existing.c_str(), &st) == 0)
            break;
        if (errno != ENOENT)
            return false;
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos)
            return false;
        const std::string part = existing.substr(slash + 1);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            rest = rest.empty() ? part : part + "/" + rest;
        existing.resize(slash == 0 ? 1 : slash);
        if (slash == 0)
            break;
    }
    char* resolved = ::realpath(existing.c_str(), nullptr);
    if (!resolved)
        return false;
    *real = resolved;
    std::free(resolved);
    *missing = rest;
    return true;
}

// Opens (making it) the folder `part` in `dirFd`; where a file or a link
// holds the name, the first free numbered name instead, as clashing file
// names are. -1 when none can be made; `used` gets the name taken and
// `made` whether this call made the folder.
int OpenOrNumberFolder(int dirFd, const std::string& part, std::string* used, bool* made) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    for (int n = 0; n <= kMaxNumber; ++n) {
        const std::string name = n == 0 ? part : NumberedName(part, n);
        *made = ::mkdirat(dirFd, name.c_str(), 0755) == 0;
        if (!*made && errno != EEXIST)
            return -1;
        const int fd = OpenFolderBelow(dirFd, name, false);
        if (fd >= 0) {
            *used = name;
            return fd;
        }
        if (errno != ENOTDIR && errno != ELOOP && errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

RecoveryPathBuilder::RecoveryPathBuilder(std::string destination, std::string date)
    : destination_(std::move(destination)), date_(std::move(date)) {
    while (destination_.size() > 1 && destination_.back() == '/')
        destination_.pop_back();
    if (date_.empty()) {
        time_t now = ::time(nullptr);
        struct tm local {};
        char text[16] = {};
        if (::localtime_r(&now, &local))
            std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        date_ = std::string("Recovered Data") + text;
    }
}

RecoveryPathBuilder::~RecoveryPathBuilder() {
    if (destFd_ >= 0)
        ::close(destFd_);
}

bool RecoveryPathBuilder::Open() {
    if (destFd_ >= 0)
        return true;
    if (tried_)
        return false;
    tried_ = true;
    // Resolved as the user it is written for, as it is then made and
    // walked: a folder only root may reach is no destination of theirs.
    AsFileUser as;
    std::string real;
    std::string missing;
    if (destination_.empty() || destination_[0] != '/' ||
        !ResolveDestination(destination_, &real, &missing))
        return false;
    const int existing = OpenFolderNoFollow(real);
    if (existing < 0)
        return false;
    destFd_ = OpenFolderBelow(existing, missing, true);
    ::close(existing);
    if (destFd_ < 0)
        return false;
    // Held for the numbered folders made in it (their placed files clear
    // what killed recoveries left beside them).
    const int held = ::fcntl(destFd_, F_DUPFD_CLOEXEC, 0);
    if (held >= 0)
        destHeld_ = std::make_shared<HeldFolder>(held);
    real_ = missing.empty() ? real : (real == "/" ? "" : real) + "/" + missing;
    return true;
}

const std::string& RecoveryPathBuilder::Destination() {
    Open();
    return real_;
}

std::string RecoveryPathBuilder::RootFor(_tagSearcherType type) const {
    auto it = roots_.find(type);
    return it == roots_.end() ? std::string() : it->second.path;
}

int RecoveryPathBuilder::RootNumber(_tagSearcherType type) const {
    auto it = roots_.find(type);
    return it == roots_.end() ? 0 : it->second.number;
}

bool RecoveryPathBuilder::UseRoot(_tagSearcherType type, int number) {
    if (number < 1 || number > kMaxNumber || !Open())
        return false;
    char text[16];
    std::snprintf(text, sizeof text, "%04d", number);
    const std::string name = CleanPathComponent(RecoveryFolderPrefix(type, date_) + text);
    AsFileUser as;
    const int fd = OpenFolderBelow(destFd_, name, false);
    if (fd < 0)
        return false;
    roots_[type] = Root{real_ + "/" + name, std::make_shared<HeldFolder>(fd), number};
    roots_[type].held->above = destHeld_;
    // The folders reached below the numbered folder it replaces lead
    // elsewhere now.
    leaves_.clear();
    leafOrder_.clear();
    return true;
}

RecoveryPathBuilder::Root* RecoveryPathBuilder::RootFolder(_tagSearcherType type) {
    auto found = roots_.find(type);
    if (found != roots_.end())
        return &found->second;
    const std::string prefix = RecoveryFolderPrefix(type, date_);
    for (int n = 1; n <= kMaxNumber; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", n);
        const std::string name = CleanPathComponent(prefix + number);
        // A number in use, by a folder or anything else, is passed over: a
        // new recovery never mixes with an earlier one.
        if (::mkdirat(destFd_, name.c_str(), 0755) != 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        const int fd = OpenFolderBelow(destFd_, name, false);
        if (fd < 0)
            return nullptr;
        Root& root = roots_[type];
        root = Root{real_ + "/" + name, std::make_shared<HeldFolder>(fd), n};
        root.held->above = destHeld_;
        if (made_)
            made_->push_back(root.path);
        return &root;
    }
    return nullptr;
}

RecoveryPathBuilder::Place RecoveryPathBuilder::PlaceOf(IFileNode* node) {
    Place place;
    if (!node || !node->IsNodeShow())
        return place;
    // The node's folders, innermost first, up to the top of its tree: one
    // step each, however deep the tree.
    std::vector<IFileNode*> chain;
    for (IFileNode* p = node->GetParent(); p && static_cast<long long>(chain.size()) < kMaxClimb;
         p = p->GetParent())
        chain.push_back(p);
    IFileNode* top = chain.empty() ? node : chain.back();
    place.type = node->GetSearcheType();
    if (place.type == SEARCHER_NONE)
        place.type = top->GetSearcheType();
    if (place.type == SEARCHER_NONE)
        return place;
    // Folder path from the top of the tree down, every part cleaned; the
    // top is named by its volume (by its own name when it has none). A path
    // through more folders than any path can hold keeps the top and the
    // innermost ones; PathFor says how many were left out between them.
    std::vector<std::string>& parts = place.folders;
    if (!chain.empty()) {
        const char* volume = top->GetVolumeName();
        parts.push_back(CleanPathComponent(
            volume && *volume ? volume : (top->GetFileName() ? top->GetFileName() : "")));
        const size_t below = chain.size() - 1;
        const size_t kept = std::min(below, static_cast<size_t>(kMaxDepth));
        place.leftOut = static_cast<long long>(below - kept);
        for (size_t i = kept; i-- > 0;)
            parts.push_back(NodeName(chain[i]));
    }
    place.directory = node->IsDirectory() != 0;
    place.name = NodeName(node);
    return place;
}

std::vector<std::string> RecoveryPathBuilder::FitPath(const Place& place, size_t rootBytes) {
    // What the path below the numbered folder may take: every part with its
    // slash, the file's name with room for a clash's number, and room for a
    // few numbered folders.
    const size_t fileCost = place.directory ? 0 : 1 + place.name.size() + kNumberRoom;
    const size_t limit = kMaxPathBytes - 1 - kFolderNumbersRoom;
    const size_t room = limit > rootBytes + fileCost ? limit - rootBytes - fileCost : 0;
    std::vector<std::string> parts = place.folders;
    if (place.directory)
        parts.push_back(place.name);
    const auto cost = [](const std::string& part) { return 1 + part.size(); };
    size_t whole = 0;
    for (const std::string& part : parts)
        whole += cost(part);
    if (place.leftOut == 0 && whole <= room)
        return parts;
    if (parts.empty())
        return parts;
    // Too deep for one path: the top of the tree, a folder that says how
    // many were left out, and as many of the innermost folders as fit, so
    // the file is still recovered beside its nearest folders.
    const size_t markCost = cost(LeftOutName(kMaxClimb));
    size_t used = cost(parts[0]) + markCost;
    size_t from = parts.size();
    while (from > 1 && used + cost(parts[from - 1]) <= room) {
        used += cost(parts[from - 1]);
        --from;
    }
    // A directory is its own last part: it is kept even when it alone is
    // too long, so the walk fails on it rather than making another.
    if (place.directory && from == parts.size() && from > 1)
        --from;
    std::vector<std::string> fitted;
    fitted.reserve(parts.size() - from + 2);
    fitted.push_back(parts[0]);
    fitted.push_back(LeftOutName(place.leftOut + static_cast<long long>(from - 1)));
    fitted.insert(fitted.end(), std::make_move_iterator(parts.begin() + static_cast<long>(from)),
                  std::make_move_iterator(parts.end()));
    return fitted;
}

std::string RecoveryPathBuilder::PathFor(IFileNode* node) {
    return PathFor(PlaceOf(node));
}

std::string RecoveryPathBuilder::PathFor(const Place& place, std::vector<std::string>* made) {
    return PlacementFor(place, made).path;
}

Placement RecoveryPathBuilder::PlacementFor(const Place& place, std::vector<std::string>* made) {
    Placement placed;
    if (place.type == SEARCHER_NONE || !Open())
        return placed;
    made_ = made;
    AsFileUser as;
    Root* root = RootFolder(place.type);
    const Leaf* leaf = root ? ReachLeaf(place, *root) : nullptr;
    made_ = nullptr;
    if (leaf == nullptr)
        return placed;
    std::string name = ChooseName(leaf->folders.front()->fd, leaf->path, place.name);
    if (name.empty())
        return placed;
    placed.folders = leaf->folders;
    placed.folderNames = leaf->names;
    placed.top = root->held;
    placed.wanted = place.name;
    placed.path = leaf->path + "/" + name;
    placed.name = std::move(name);
    placed.within = real_;
    handedOut_.insert(placed.path);
    return placed;
}

const RecoveryPathBuilder::Leaf* RecoveryPathBuilder::ReachLeaf(const Place& place, Root& root) {
    std::vector<std::string> parts = FitPath(place, root.path.size());

    // The walk never follows a link, but a folder moved out of the
    // destination while the recovery runs (the numbered folder is held
    // open) would still lead its files out: each folder the walk stands in
    // must lie below the destination before anything is made in it.
    std::string folder;
    const auto below = [&](int at) {
        folder = velmora::platform::PathOfDescriptor(at);
        if (velmora::platform::PathIsBelow(folder, real_))
            return true;
        CatchExeception::WriteLog("recovery path refused: [%s] is not below [%s]\n", folder.c_str(),
                                  real_.c_str());
        return false;
    };
    // A folder reached for an earlier file is taken again without the walk
    // while it still lies below the destination. Where a file was made in
    // it a moment ago, that create's look serves: the next create looks
    // again before anything is made, so a folder moved meanwhile still
    // takes no file.
    std::string key;
    if (!place.directory) {
        key = std::to_string(place.type);
        for (const std::string& part : parts)
            key += '/' + part;
        if (const auto known = leaves_.find(key); known != leaves_.end()) {
            Leaf& leaf = known->second;
            HeldFolder& inner = *leaf.folders.front();
            if (inner.confirmed.exchange(false))
                return &leaf;
            if (!below(inner.fd)) {
                leaves_.erase(known);
                leafOrder_.erase(std::find(leafOrder_.begin(), leafOrder_.end(), key));
                return nullptr;
            }
            leaf.path = folder;
            return &leaf;
        }
    }

    Leaf leaf;
    int fd = ::fcntl(root.held->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    for (size_t i = 0;; ++i) {
        // The innermost folders are held for the file's dates; the others
        // are closed once the next is open.
        const bool held = i > 0 && i + kHeldFolders > parts.size();
        if (held)
            leaf.folders.insert(leaf.folders.begin(), std::make_shared<HeldFolder>(fd));
        const bool fine = below(fd);
        if (!fine || i == parts.size()) {
            if (!held)
                ::close(fd);
            if (!fine)
                return nullptr;
            break;
        }
        std::string used;
        bool madeNow = false;
        const int next = OpenOrNumberFolder(fd, parts[i], &used, &madeNow);
        if (!held)
            ::close(fd);
        if (next < 0)
            return nullptr;
        if (madeNow && made_)
            made_->push_back(folder + "/" + used);
        leaf.names.insert(leaf.names.begin(), std::move(used));
        fd = next;
    }
    if (place.directory)
        return nullptr;
    // A file right in the numbered folder is placed through it.
    if (leaf.folders.empty())
        leaf.folders.push_back(root.held);
    leaf.path = folder;
    if (leafOrder_.size() >= kLeavesKept) {
        leaves_.erase(leafOrder_.front());
        leafOrder_.pop_front();
    }
    leafOrder_.push_back(key);
    return &(leaves_[key] = std::move(leaf));
}

std::string RecoveryPathBuilder::ChooseName(int fd, const std::string& folder,
                                            const std::string& name) {
    for (int n = 0; n <= kMaxNumber; ++n) {
        const std::string candidate = n == 0 ? name : NumberedName(name, n);
        struct stat st {};
        if (handedOut_.count(folder + "/" + candidate) == 0 &&
            ::fstatat(fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return candidate;
    }
    return {};
}

}  // namespace velmora::recovery

VKRESULT IDataRecovery::RecoverToPlace(velmora::recovery::Placement& place, IProgress* progress,
                                       int limit) {
    const VKRESULT result = RecoverTo(place.path.c_str(), progress, limit);
    // What stands under the name now is the file it wrote: the one a
    // removal may take away.
    struct stat st {};
    velmora::platform::AsFileUser as;
    if (!place.Empty() &&
        ::fstatat(place.folders[0]->fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
        place.made = true;
        place.madeDevice = st.st_dev;
        place.madeInode = st.st_ino;
    }
    return result;
}
