#include "platform/UserFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "platform/AppPaths.h"
#include "platform/FdIo.h"

namespace velmora::platform {

namespace {

std::atomic<SyncFunction> gSync{nullptr};
thread_local int gOwnerScopes = 0;
// AsFileUser scopes that switched the calling thread's ids and are still
// open: a scope inside one finds the thread acting as the user already.
thread_local int gUserScopes = 0;

// Closes a descriptor without touching errno.
void CloseQuietly(int fd) {
    if (fd < 0)
        return;
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

bool IsPlainPart(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

// Raises or drops `capability` in the calling thread's effective set (the
// raw calls change this thread only). True when the set held it before and
// it was dropped, or when it was raised.
bool SetThreadCapability(int capability, bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const auto word = static_cast<size_t>(capability / 32);
    const __u32 bit = 1u << (capability % 32);
    if (!on && (data[word].effective & bit) == 0)
        return false;
    data[word].effective = on ? data[word].effective | bit : data[word].effective & ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

AsProcessOwner::AsProcessOwner() {
    ++gOwnerScopes;
}

AsProcessOwner::~AsProcessOwner() {
    --gOwnerScopes;
}

AsFileUser::AsFileUser() {
    // Nested in a scope that switched already: nothing to switch, and
    // nothing to switch back when it ends (a recovered file's steps each
    // take a scope, and its copy takes one around them).
    if (gOwnerScopes > 0 || gUserScopes > 0)
        return;
    // The environment first: it costs no call into the kernel, and a
    // recovery takes this scope several times for every file it writes.
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    if (InvokingUserIds(&uid, &gid)) {
        if (uid == 0 || ::geteuid() != 0)
            return;
        groups = UserGroups(uid, gid);
    } else if (UnknownInvokingUser(&uid) && ::geteuid() == 0) {
        // A user the user database does not know: the checks write nothing
        // for them, and what writes without asking is held to the user's
        // own uid and a group that is no one's in particular, never root's.
        gid = OverflowGroup();
    } else {
        return;
    }
    // The user's own groups, not root's (pkexec and sudo leave group 0
    // among them), for this thread only: the raw calls change the calling
    // thread, where glibc's setgroups would change every thread.
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count >= 0) {
        savedGroups_.resize(static_cast<size_t>(count));
        groupsSwitched_ = ::syscall(SYS_getgroups, count, savedGroups_.data()) == count &&
                          ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
    }
    // The group first: it may still be changed once the uid is the user's.
    savedGid_ = static_cast<gid_t>(::setfsgid(gid));
    savedUid_ = static_cast<uid_t>(::setfsuid(uid));
    // The file-system uid takes root's rights over permissions with it, but
    // not the one over limits: with it the user's files would fill the
    // blocks a file system keeps for root and pass the user's quota.
    limitsDropped_ = SetThreadCapability(CAP_SYS_RESOURCE, false);
    active_ = true;
    ++gUserScopes;
}

AsFileUser::~AsFileUser() {
    if (!active_)
        return;
    --gUserScopes;
    const int saved = errno;
    ::setfsuid(savedUid_);
    ::setfsgid(savedGid_);
    if (groupsSwitched_)
        ::syscall(SYS_setgroups, savedGroups_.size(), savedGroups_.data());
    if (limitsDropped_)
        SetThreadCapability(CAP_SYS_RESOURCE, true);
    errno = saved;
}

int OpenFolderNoFollow(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t pos = 1;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            CloseQuietly(fd);
            errno = EINVAL;
            return -1;
        }
        const int next =
            ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        CloseQuietly(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

int OpenFolderBelow(int dirFd, const std::string& rel, bool make) {
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    size_t pos = 0;
    while (pos < rel.size()) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string::npos)
            slash = rel.size();
        const std::string part = rel.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty())
            continue;
        if (!IsPlainPart(part)) {
            CloseQuietly(fd);
            errno = EINVAL;
            return -1;
        }
        if (make && ::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            CloseQuietly(fd);
            return -1;
        }
        const int next =
            ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        CloseQuietly(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

int CreateNewFileAt(int dirFd, const std::string& name, mode_t mode) {
    if (!IsPlainPart(name)) {
        errno = EINVAL;
        return -1;
    }
    // With O_EXCL the call fails on any name that is taken (a FIFO or a
    // device node included) before anything there is opened, so nothing
    // can make it wait; the file it makes is a new regular file.
    return ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
}

std::string PathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, target, PATH_MAX);
    if (n <= 0 || target[0] != '/')
        return {};
    return std::string(target, static_cast<size_t>(n));
}

bool PathIsBelow(const std::string& path, const std::string& root) {
    if (root.empty() || path.empty() || root[0] != '/' || path[0] != '/')
        return false;
    if (root == "/")
        return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

namespace {

// The links one check follows at most, as the kernel does (ELOOP).
constexpr int kMaxLinksFollowed = 40;

// Says once, on standard error, why nothing is written for `uid`.
void SayUnknownUser(uid_t uid) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr,
                     "Tamsweld: the user database has no entry for uid %u, who started the "
                     "program: their groups cannot be told, so nothing is written for them\n",
                     static_cast<unsigned>(uid));
}

}  // namespace

FolderCheck CheckFolderForUser(const std::string& path, std::string* existing,
                               std::string* missing) {
    if (path.empty() || path[0] != '/')
        return FolderCheck::kNotAbsolute;
    uid_t user = 0;
    gid_t group = 0;
    if (uid_t unknown = 0; ::geteuid() == 0 && UnknownInvokingUser(&unknown)) {
        SayUnknownUser(unknown);
        return FolderCheck::kNoPermission;
    }
    // Started without pkexec or sudo, the user is the one running it.
    if (!InvokingUserIds(&user, &group))
        user = ::geteuid();
    AsFileUser as;
    // Resolved by hand, one part at a time: a link's owner is checked
    // wherever the walk meets one, in the path as given and in what the
    // links lead through alike (the kernel's own rule for links in shared
    // folders, applied to all), and `real` never holds a link.
    struct Part {
        std::string name;
        bool fromLink;  // from a link's target: it must exist
    };
    std::deque<Part> pending;
    const auto prepend = [&pending](const std::string& text, bool fromLink) {
        std::vector<Part> parts;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t slash = text.find('/', pos);
            if (slash == std::string::npos)
                slash = text.size();
            if (slash > pos)
                parts.push_back({text.substr(pos, slash - pos), fromLink});
            pos = slash + 1;
        }
        pending.insert(pending.begin(), parts.begin(), parts.end());
    };
    prepend(path, false);
    std::string real;  // "" for "/"
    std::string rest;
    bool ended = false;
    int links = 0;
    while (!pending.empty()) {
        const Part part = pending.front();
        pending.pop_front();
        if (part.name == ".")
            continue;
        if (ended) {
            if (part.name == "..")
                return FolderCheck::kNoParent;
            rest += "/" + part.name;
            continue;
        }
        if (part.name == "..") {
            // `real` holds no link: its parent is the lexical one.
            real.resize(real.rfind('/') == std::string::npos ? 0 : real.rfind('/'));
            continue;
        }
        const std::string next = real + "/" + part.name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno == EACCES ? FolderCheck::kNoPermission : FolderCheck::kNoParent;
            // What a link leads to must be there: a folder made in its
            // place is not the one the link meant.
            if (part.fromLink)
                return FolderCheck::kNoParent;
            ended = true;
            rest = part.name;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            real = next;
            continue;
        }
        if (st.st_uid != 0 && st.st_uid != user)
            return FolderCheck::kForeignLink;
        if (++links > kMaxLinksFollowed)
            return FolderCheck::kNoParent;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        if (n < 0)
            return errno == EACCES ? FolderCheck::kNoPermission : FolderCheck::kNoParent;
        if (n == 0 || static_cast<size_t>(n) >= sizeof target)
            return FolderCheck::kNoParent;
        if (target[0] == '/')
            real.clear();
        prepend(std::string(target, static_cast<size_t>(n)), true);
    }
    const std::string resolved = real.empty() ? "/" : real;
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FolderCheck::kNotAFolder;
    if (::faccessat(AT_FDCWD, resolved.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return FolderCheck::kNoPermission;
    if (existing)
        *existing = resolved;
    if (missing)
        *missing = rest;
    return FolderCheck::kUsable;
}

void SetSyncFunctionForTests(SyncFunction sync) {
    gSync.store(sync);
}

int SyncDescriptor(int fd) {
    if (SyncFunction sync = gSync.load())
        return sync(fd);
    return ::fsync(fd);
}

bool RemoveMadeFile(int dirFd, const std::string& name, const struct stat& made) {
    // Asked of the file system itself, not of what the kernel keeps from a
    // look-up by name: rclone answers a look-up with a number of the path,
    // and a renamed file's own number when asked afresh.
    struct statx now {};
    if (dirFd < 0 || !IsPlainPart(name) ||
        ::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                STATX_TYPE | STATX_INO, &now) != 0)
        return false;
    if (!S_ISREG(now.stx_mode) || makedev(now.stx_dev_major, now.stx_dev_minor) != made.st_dev ||
        now.stx_ino != made.st_ino)
        return false;
    return ::unlinkat(dirFd, name.c_str(), 0) == 0;
}

namespace {

// Runs `step` as the calling thread acts; where it is refused (EACCES,
// EPERM) while an AsFileUser scope has the thread act as the user of a
// program run as root, once more with the program's own file-system ids:
// root's rights over permissions come back with uid 0.
template <typename Step>
bool OrWithOwnIds(Step step) {
    if (step())
        return true;
    const int error = errno;
    if ((error != EACCES && error != EPERM) || gUserScopes == 0 || ::geteuid() != 0) {
        errno = error;
        return false;
    }
    const auto gid = static_cast<gid_t>(::setfsgid(::getegid()));
    const auto uid = static_cast<uid_t>(::setfsuid(::geteuid()));
    ++gOwnerScopes;
    const bool done = step();
    const int after = errno;
    --gOwnerScopes;
    ::setfsuid(uid);
    ::setfsgid(gid);
    errno = after;
    return done;
}

}  // namespace

bool RemoveOwnMadeFile(int dirFd, const std::string& name, const struct stat& made) {
    return OrWithOwnIds([&] { return RemoveMadeFile(dirFd, name, made); });
}

int FreshNumbers(int dirFd, const char* name, int flags, dev_t* device, ino_t* inode) {
    struct statx seen {};
    if (::statx(dirFd, name, flags | AT_STATX_FORCE_SYNC, STATX_INO, &seen) != 0)
        return errno;
    *device = makedev(seen.stx_dev_major, seen.stx_dev_minor);
    *inode = static_cast<ino_t>(seen.stx_ino);
    return 0;
}

int FreshNumbersOfMadeFile(int dirFd, const std::string& name, dev_t* device, ino_t* inode) {
    if (!OrWithOwnIds([&] {
            return FreshNumbers(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, device, inode) == 0;
        }))
        return errno;
    return 0;
}

ReplacingFile::~ReplacingFile() {
    Abandon();
}

std::string PartFileName(const std::string& name, unsigned random) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", random);
    // A hidden name, cut so that the suffix always fits.
    std::string stem = "." + name;
    if (stem.size() + sizeof suffix > NAME_MAX)
        stem.resize(NAME_MAX - sizeof suffix);
    return stem + suffix;
}

namespace {

std::atomic<PartFileStep> gPartFileStep{nullptr};

void PartFileStepForTests(int dirFd, PartFileMoment moment) {
    if (PartFileStep step = gPartFileStep.load())
        step(dirFd, moment);
}

// Whether `entry` has the form PartFileName gives, for any name:
// ".NAME.XXXXXXXX.part", NAME not empty, the digits lower-case hex.
bool IsPartFileName(const std::string& entry) {
    constexpr size_t kDigits = 8;
    constexpr size_t kTail = 1 + kDigits + 5;  // ".XXXXXXXX.part"
    if (entry.size() < 2 + kTail || entry[0] != '.' ||
        entry.compare(entry.size() - 5, 5, ".part") != 0 || entry[entry.size() - kTail] != '.')
        return false;
    for (size_t i = entry.size() - kTail + 1; i < entry.size() - 5; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])) ||
            std::isupper(static_cast<unsigned char>(entry[i])))
            return false;
    return true;
}

}  // namespace

int MakeLockedPartFile(int dirFd, const std::string& name, mode_t mode) {
    const int fd = CreateNewFileAt(dirFd, name, mode);
    if (fd < 0)
        return -1;
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        CloseQuietly(fd);
        return -1;
    }
    PartFileStepForTests(dirFd, PartFileMoment::kMade);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // Held: a clean-up took it and means to remove it, but its removal
        // may be refused (it looks as the user only, and a pool that came
        // to put a root-only branch first refuses the user's look): the
        // file this write made goes here as well, by its numbers, whoever
        // comes first. Any other failure leaves no file of this write
        // behind either.
        RemoveOwnMadeFile(dirFd, name, made);
        CloseQuietly(fd);
        errno = error == EWOULDBLOCK ? EAGAIN : error;
        return -1;
    }
    struct stat there {};
    if (::fstat(fd, &made) != 0 || made.st_nlink == 0) {
        CloseQuietly(fd);
        errno = EAGAIN;
        return -1;
    }
    if (::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // The name cannot be looked at (a pool that came to put a branch
        // only root may enter first answers it with EACCES, though it made
        // the file): the file made here goes, closed first as Drop does.
        CloseQuietly(fd);
        if (error != ENOENT)
            RemoveOwnMadeFile(dirFd, name, made);
        errno = error == ENOENT ? EAGAIN : error;
        return -1;
    }
    if (there.st_dev != made.st_dev || there.st_ino != made.st_ino) {
        CloseQuietly(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

void SetPartFileStepForTests(PartFileStep step) {
    gPartFileStep.store(step);
}

void ReachPartFileMoment(int dirFd, PartFileMoment moment) {
    PartFileStepForTests(dirFd, moment);
}

namespace {

// The user the calling thread acts as (an invalid id changes nothing and
// answers the current one).
uid_t ActingUser() {
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

// Reads the folder `dirFd`: the names in PartFileName's form into `parts`
// and, when `folders` is given, the names of its folders (never a link to
// one) into `folders`. False when it cannot be read.
bool ReadFolderForParts(int dirFd, std::vector<std::string>* parts,
                        std::vector<std::string>* folders) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        CloseQuietly(listFd);
        return false;
    }
    // Bounded: a folder of millions of entries is read, not held.
    constexpr size_t kMaxStale = 1024;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (folders != nullptr && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            bool folder = entry->d_type == DT_DIR;
            // Some file systems do not say what an entry is in the listing.
            struct stat st {};
            if (entry->d_type == DT_UNKNOWN)
                folder =
                    ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            if (folder) {
                folders->emplace_back(name);
                continue;
            }
        }
        if (parts->size() < kMaxStale && IsPartFileName(name))
            parts->emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

// Removes those of `parts` in `dirFd` that are stale: plain files of
// `owner` that no running write holds locked.
size_t RemoveStaleParts(int dirFd, const std::vector<std::string>& parts, uid_t owner) {
    size_t removed = 0;
    for (const std::string& part : parts) {
        // Looked at before it is opened: a link, a FIFO, a device node or
        // another's file under such a name is never opened (a FIFO would
        // wait, a device's driver acts on an open) and stays.
        struct stat seen {};
        if (::fstatat(dirFd, part.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || seen.st_uid != owner)
            continue;
        // Non-blocking and never through a link, should the name have been
        // swapped since.
        const int fd = ::openat(dirFd, part.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A write still running holds its part file locked until it has
        // its final name.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
            st.st_dev == seen.st_dev && st.st_ino == seen.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && RemoveMadeFile(dirFd, part, st))
            ++removed;
        CloseQuietly(fd);
    }
    return removed;
}

}  // namespace

size_t RemoveStalePartFiles(int dirFd) {
    AsFileUser as;
    std::vector<std::string> stale;
    if (!ReadFolderForParts(dirFd, &stale, nullptr))
        return 0;
    return RemoveStaleParts(dirFd, stale, ActingUser());
}

size_t RemoveStalePartFilesBelow(int dirFd) {
    AsFileUser as;
    const uid_t owner = ActingUser();
    struct stat top {};
    if (::fstat(dirFd, &top) != 0 || !S_ISDIR(top.st_mode))
        return 0;
    // Each folder of the walk's way down is held open, so that no folder is
    // reached again by a path a link swapped in meanwhile could bend; the
    // bounds keep a tree deeper than any recovery makes, or one of
    // millions of folders, from holding too many descriptors or the walk
    // for long.
    constexpr size_t kMaxDepth = 256;
    constexpr size_t kMaxFolders = size_t{1} << 20;
    struct Level {
        int fd;
        std::vector<std::string> folders;
        size_t next = 0;
    };
    std::vector<Level> way;
    size_t removed = 0;
    size_t visited = 0;
    const auto visit = [&](int fd) {
        ++visited;
        std::vector<std::string> parts;
        Level level{fd, {}};
        ReadFolderForParts(fd, &parts, &level.folders);
        removed += RemoveStaleParts(fd, parts, owner);
        way.push_back(std::move(level));
    };
    const int first = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (first < 0)
        return 0;
    visit(first);
    while (!way.empty()) {
        Level& level = way.back();
        if (level.next == level.folders.size() || way.size() >= kMaxDepth ||
            visited >= kMaxFolders) {
            CloseQuietly(level.fd);
            way.pop_back();
            continue;
        }
        const std::string& name = level.folders[level.next++];
        // Never through a link, and never onto another file system mounted
        // below.
        const int fd = ::openat(level.fd, name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev) {
            CloseQuietly(fd);
            continue;
        }
        visit(fd);
    }
    return removed;
}

bool ReplacingFile::Begin(const std::string& target, mode_t mode, bool replaceLink) {
    Abandon();
    const size_t slash = target.rfind('/');
    if (target.empty() || target[0] != '/' || slash == std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    name_ = target.substr(slash + 1);
    if (!IsPlainPart(name_)) {
        errno = EINVAL;
        return false;
    }
    AsFileUser as;
    dirFd_ = OpenFolderNoFollow(folder);
    if (dirFd_ < 0)
        return false;
    struct stat old {};
    const bool there = ::fstatat(dirFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && !S_ISREG(old.st_mode) && !(replaceLink && S_ISLNK(old.st_mode))) {
        CloseQuietly(dirFd_);
        dirFd_ = -1;
        errno = S_ISDIR(old.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    RemoveStalePartFiles(dirFd_);
    // A file that replaces another keeps the other's permissions (within
    // `mode`): a result or an image the user made private stays private. A
    // new file gets `mode` less the umask (or what the folder's default ACL
    // says), as open(2) gives it.
    const bool keepsMode = there && S_ISREG(old.st_mode);
    const mode_t wanted = (keepsMode ? old.st_mode & mode : mode) & 0777;
    // Without a name until it is whole, where the file system can; Commit
    // names it through /proc (linking by descriptor alone needs a right the
    // user's file-system ids do not carry), so /proc must be there too.
    unnamed_ = false;
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, wanted);
    if (fd_ >= 0) {
        // Nobody can reach a file without a name: the lock is there before
        // it has one.
        if (!PathOfDescriptor(fd_).empty() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            unnamed_ = true;
        } else {
            CloseQuietly(fd_);
            fd_ = -1;
        }
    }
    std::random_device random;
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        tempName_ = PartFileName(name_, static_cast<unsigned>(random()));
        fd_ = MakeLockedPartFile(dirFd_, tempName_, wanted);
        if (fd_ < 0 && errno != EEXIST && errno != EAGAIN)
            break;
    }
    if (fd_ < 0)
        tempName_.clear();  // nothing of this write is under it
    if (fd_ < 0 || ::fstat(fd_, &made_) != 0) {
        Abandon();
        return false;
    }
    // The umask may have taken more than the old file's own mode left; a
    // file system that keeps no modes (FAT) refuses the change, and the
    // file then stands as the mount makes it, which is no looser than the
    // old one was made there.
    if (keepsMode && (made_.st_mode & 0777) != wanted && ::fchmod(fd_, wanted) != 0 &&
        (made_.st_mode & 0777 & ~(old.st_mode & 0777)) != 0) {
        Abandon();
        return false;
    }
    return true;
}

// Gives the unnamed new file a hidden name beside the target, from which
// the rename puts it in place. False with errno.
bool ReplacingFile::NameUnnamed() {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = PartFileName(name_, static_cast<unsigned>(random()));
        if (::linkat(AT_FDCWD, link, dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempName_ = name;
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool ReplacingFile::Commit() {
    if (fd_ < 0 || dirFd_ < 0) {
        errno = EBADF;
        return false;
    }
    AsFileUser as;
    bool ok = SyncDescriptor(fd_) == 0;
    int error = errno;
    if (ok && unnamed_ && !NameUnnamed()) {
        ok = false;
        error = errno;
    }
    // The lock stays on a second descriptor of the file until the rename
    // is done: the part file is never unlocked under its hidden name, where
    // another write's clean-up would take it for a killed write's. The one
    // written through is closed first, so that a failure the close reports
    // still keeps the old file.
    const int hold = ok ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (ok && hold < 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    fd_ = -1;
    if (ok)
        PartFileStepForTests(dirFd_, PartFileMoment::kRenaming);
    if (ok && ::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        Abandon();
        CloseQuietly(hold);
        errno = error;
        return false;
    }
    CloseQuietly(hold);
    tempName_.clear();
    // The rename is on the disk only once its folder is.
    ok = SyncDescriptor(dirFd_) == 0;
    error = errno;
    CloseQuietly(dirFd_);
    dirFd_ = -1;
    errno = error;
    return ok;
}

void ReplacingFile::Abandon() {
    // The new file is removed while this write still holds it: once it is
    // closed, another write's clean-up may take it as well.
    if (dirFd_ >= 0 && !tempName_.empty()) {
        AsFileUser as;
        const int saved = errno;
        RemoveMadeFile(dirFd_, tempName_, made_);
        errno = saved;
    }
    if (fd_ >= 0)
        CloseQuietly(fd_);
    fd_ = -1;
    unnamed_ = false;
    if (dirFd_ >= 0)
        CloseQuietly(dirFd_);
    dirFd_ = -1;
    tempName_.clear();
    made_ = {};
}

std::string ResolveUserFileTarget(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos ||
        !IsPlainPart(path.substr(slash + 1))) {
        errno = EINVAL;
        return {};
    }
    std::string existing;
    std::string missing;
    const FolderCheck check =
        CheckFolderForUser(slash == 0 ? "/" : path.substr(0, slash), &existing, &missing);
    if (check != FolderCheck::kUsable || !missing.empty()) {
        errno = check == FolderCheck::kNoPermission || check == FolderCheck::kForeignLink ? EACCES
                : check == FolderCheck::kNotAFolder                                       ? ENOTDIR
                                                                                          : ENOENT;
        return {};
    }
    return (existing == "/" ? "" : existing) + path.substr(slash);
}

bool ReplaceUserFile(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string target = ResolveUserFileTarget(path);
    if (target.empty())
        return false;
    ReplacingFile file;
    if (!file.Begin(target, mode, true))
        return false;
    // The user's limits hold for what is written, not root's.
    AsFileUser as;
    if (WriteRetrying(file.fd(), bytes.data(), bytes.size()).failed) {
        const int error = errno;
        file.Abandon();
        errno = error;
        return false;
    }
    return file.Commit();
}

}  // namespace velmora::platform
