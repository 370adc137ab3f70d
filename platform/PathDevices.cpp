#include "platform/PathDevices.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/FdIo.h"

namespace velmora::platform {

namespace {

// Overlays on overlays, images in images, each layer a mount of its own: a
// bound walk.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxLayers = 512;
constexpr const char* kDeleted = " (deleted)";
// Bounds on what /proc and a btrfs file system are asked for.
constexpr size_t kMaxProcesses = 1 << 16;
constexpr size_t kMaxDescriptors = 1 << 16;
constexpr size_t kMaxSubvolumes = 1 << 16;
// /dev/fuse, as the kernel numbers it (misc device FUSE_MINOR).
const dev_t kFuseDevice = makedev(10, 229);
// A btrfs file handle of a file alone (no parent), as the kernel encodes
// it: object id, root (subvolume) id, generation.
constexpr int kBtrfsHandleWithoutParent = 0x4d;
constexpr unsigned kBtrfsHandleBytes = 8 + 8 + 4;

std::vector<std::string> ListFolder(const std::string& path, size_t limit) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (names.size() >= limit)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// A /proc fdinfo file's text, read at once; none (errno says why) when it
// cannot be read.
std::optional<std::string> FdinfoText(const std::string& path) {
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[4096];
    const FdIoResult got = ReadRetrying(fd, buffer, sizeof buffer - 1);
    const int error = errno;
    ::close(fd);
    if (got.failed) {
        errno = error;
        return std::nullopt;
    }
    return std::string(buffer, got.done);
}

// The number after `field` (a line's start, as "mnt_id:") in an fdinfo
// text; none when the line is not there.
std::optional<uint64_t> FdinfoValue(std::string_view text, std::string_view field, int base = 10) {
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, field.size()) != field)
            continue;
        line.remove_prefix(field.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        uint64_t value = 0;
        const auto [stop, error] =
            std::from_chars(line.data(), line.data() + line.size(), value, base);
        if (error != std::errc() || stop == line.data())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The same read from a /proc fdinfo file; none when the file or the line is
// not there.
std::optional<uint64_t> FdinfoField(const std::string& path, std::string_view field,
                                    int base = 10) {
    const std::optional<std::string> text = FdinfoText(path);
    return text ? FdinfoValue(*text, field, base) : std::nullopt;
}

// A file or folder by the numbers statx gives it, without asking a network
// or FUSE file system's server for fresh ones (a server that hangs would
// hold the question).
struct Seen {
    mode_t mode = 0;
    dev_t device = 0;
    dev_t rdev = 0;
    ino_t inode = 0;
};
std::optional<Seen> Look(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &sx) != 0 ||
        (sx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO))
        return std::nullopt;
    return Seen{static_cast<mode_t>(sx.stx_mode), makedev(sx.stx_dev_major, sx.stx_dev_minor),
                makedev(sx.stx_rdev_major, sx.stx_rdev_minor), static_cast<ino_t>(sx.stx_ino)};
}

// A descriptor of our own, closed with its scope.
struct HeldHandle {
    explicit HeldHandle(int opened) : fd(opened) {}
    ~HeldHandle() {
        if (fd >= 0)
            ::close(fd);
    }
    HeldHandle(const HeldHandle&) = delete;
    HeldHandle& operator=(const HeldHandle&) = delete;
    const int fd;
};

// File systems that keep their files in memory or make them up: nothing
// written there lands on a disk.
bool InMemory(unsigned long type) {
    switch (type) {
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case HUGETLBFS_MAGIC:
        case ANON_INODE_FS_MAGIC:
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case PIPEFS_MAGIC:
        case SOCKFS_MAGIC:
        case NSFS_MAGIC:
        case BPF_FS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case DMA_BUF_MAGIC:
        case 0x50494446:  // pidfs
        case SECRETMEM_MAGIC:
            return true;
        default:
            return false;
    }
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos || parts.size() >= kMaxLayers)
            return parts;
        start = end + 1;
    }
}

// The kernel's 32-bit device encoding (new_encode_dev), as the loop status
// carries it, made a dev_t.
dev_t DecodeKernelDevice(uint64_t encoded) {
    const unsigned major = static_cast<unsigned>((encoded & 0xfff00) >> 8);
    const unsigned minor = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return makedev(major, minor);
}

std::string WithoutDeleted(std::string path) {
    const size_t n = std::strlen(kDeleted);
    if (path.size() > n && path.compare(path.size() - n, n, kDeleted) == 0)
        path.resize(path.size() - n);
    return path;
}

// A loop device's backing as its sysfs path tells it: for a fake tree, and
// where the loop device cannot be asked.
LoopBacking BackingByPath(const std::string& sysfsPath) {
    LoopBacking backing;
    backing.path = WithoutDeleted(sysfsPath);
    // A deleted file's name may have been taken by another since.
    if (backing.path.size() != sysfsPath.size())
        return backing;
    struct stat st {};
    if (::stat(backing.path.c_str(), &st) != 0)
        return backing;
    if (S_ISBLK(st.st_mode))
        backing.device = st.st_rdev;
    else if (S_ISREG(st.st_mode))
        backing.file = {st.st_dev, st.st_ino};
    return backing;
}

struct Walk {
    const DeviceView& view;
    // Each mount followed, with the strongest tie it was followed by: one
    // reached again by a stronger tie is followed again.
    std::map<int, PathTie> mounts;
    PathHolders found;
};

template <class Key>
void Tie(std::map<Key, PathTie>& into, const Key& key, PathTie tie) {
    auto [it, added] = into.emplace(key, tie);
    if (!added && tie < it->second)
        it->second = tie;
}

// Something on the way cannot be told; only what is written there counts.
void Untold(Walk& walk, PathTie tie) {
    if (tie < PathTie::kLowerLayer)
        walk.found.untold = true;
}

// A FUSE server on the way holds nothing that places its writes.
void UntoldServer(Walk& walk, PathTie tie) {
    if (tie < PathTie::kLowerLayer) {
        walk.found.untold = true;
        walk.found.untoldServer = true;
    }
}

// The id ("uuid" as sysfs names its folder) of the btrfs file system an
// open file or folder lies on; "" when it cannot be asked.
std::string BtrfsIdOf(int fd) {
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0)
        return {};
    char text[40];
    const unsigned char* id = info.fsid;
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return text;
}

// The same for a path. Only a folder or a plain file is opened, without
// waiting; `follow` lets the last step be a link (a /proc descriptor's).
std::string BtrfsId(const std::string& path, bool follow = false) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 ||
        (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
        return {};
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return {};
    std::string id = BtrfsIdOf(fd);
    ::close(fd);
    return id;
}

void AddByName(Walk& walk, const std::string& name, PathTie tie) {
    if (const BlockDevice* device = FindBlockDevice(walk.view.listing, name))
        Tie(walk.found.devices, device->deviceId, tie);
}

// Every device of a btrfs file system holds some of its data; a mount's
// source names only the one it was mounted by. The file system's id says
// which of sysfs's lists is its own; without it, the list holding `source`
// is.
void AddBtrfsDevices(Walk& walk, const std::string& fsid, dev_t source, PathTie tie) {
    for (const std::string& id : walk.view.registry.BtrfsFileSystems()) {
        const std::vector<std::string> names = walk.view.registry.BtrfsDevices(id);
        const bool ours =
            fsid.empty()
                ? std::any_of(names.begin(), names.end(),
                              [&](const std::string& n) {
                                  const BlockDevice* device = FindBlockDevice(walk.view.listing, n);
                                  return device != nullptr && device->deviceId == source;
                              })
                : id == fsid;
        if (ours)
            for (const std::string& name : names)
                AddByName(walk, name, tie);
    }
}

bool IsFuse(const MountEntry& mount) {
    return major(mount.deviceId) == 0 &&
           (mount.fsType == "fuse" || mount.fsType.rfind("fuse.", 0) == 0);
}

void Collect(Walk& walk, const std::string& path, PathTie tie, int depth);
bool CollectHeld(Walk& walk, pid_t pid, PathTie tie, int depth);
void CollectPool(Walk& walk, const MountEntry& mount, const std::vector<pid_t>& servers,
                 PathTie tie, int depth);
bool WritesLeaveTheMachine(const std::vector<pid_t>& servers);

void CollectOverlay(Walk& walk, const MountEntry& mount, PathTie tie, int depth);

// What one mount's file system lies on. `fsid` is its btrfs id where it is
// known ("" else).
void CollectMount(Walk& walk, const MountEntry& mount, const std::string& fsid, PathTie tie,
                  int depth) {
    if (depth >= kMaxDepth)
        return;
    if (auto [seen, added] = walk.mounts.emplace(mount.mountId, tie); !added) {
        if (tie >= seen->second)
            return;
        seen->second = tie;
    }
    if (IsFuse(mount)) {
        // Its source is whatever text the server gave (a path that may
        // since name another file or none, a relative one, a program's
        // name): what it writes into is what its server holds open.
        const auto told = walk.view.fuse.byConnection.find(FuseConnection(mount.deviceId));
        std::vector<pid_t> servers;
        PathTie serverTie = tie;
        if (told != walk.view.fuse.byConnection.end()) {
            servers = told->second;
        } else if (!walk.view.fuse.told && !walk.view.fuse.untold.empty()) {
            // The kernel does not say which server is this mount's: any of
            // them may be.
            servers = walk.view.fuse.untold;
            serverTie = std::max(tie, PathTie::kPerhaps);
        } else {
            // Its server is not to be seen (another PID namespace).
            Untold(walk, tie);
            return;
        }
        bool placed = false;
        for (const pid_t pid : servers)
            placed = CollectHeld(walk, pid, serverTie, depth + 1) || placed;
        // A pool writes each new file by path into one of its branches,
        // whatever it holds at rest.
        if (mount.fsType == "fuse.mergerfs") {
            CollectPool(walk, mount, servers, serverTie, depth + 1);
            return;
        }
        // Holding nothing says nothing: a server that writes by path (a
        // bind, a pass-through, an encrypted folder) opens what it writes
        // into only while a file is open. Only one whose every tie leads
        // to another machine is known to write nothing here.
        if (!placed && !WritesLeaveTheMachine(servers))
            UntoldServer(walk, serverTie);
        return;
    }
    // A file system on a block device says so in its numbers (btrfs,
    // overlay and FUSE do not: theirs are anonymous).
    if (major(mount.deviceId) != 0)
        Tie(walk.found.devices, mount.deviceId, tie);
    dev_t source = 0;
    struct stat node {};
    if (!mount.source.empty() && mount.source[0] == '/' &&
        ::stat(mount.source.c_str(), &node) == 0) {
        if (S_ISBLK(node.st_mode)) {
            source = node.st_rdev;
            Tie(walk.found.devices, source, tie);
        } else if (S_ISREG(node.st_mode)) {
            // A file system mounted from an image file by the kernel itself
            // (erofs): what it reads lies in that file.
            Tie(walk.found.files, FileId{node.st_dev, node.st_ino}, tie);
            Collect(walk, mount.source, std::max(tie, PathTie::kThroughImageFile), depth + 1);
        }
    }
    if (mount.fsType == "btrfs") {
        AddBtrfsDevices(walk, fsid, source, tie);
    } else if (mount.fsType == "overlay") {
        CollectOverlay(walk, mount, tie, depth);
    }
}

void Collect(Walk& walk, const std::string& path, PathTie tie, int depth) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0)
        return;
    Tie(walk.found.devices, st.st_dev, tie);
    if (const std::optional<MountEntry> mount = MountHolding(path, walk.view.mounts))
        CollectMount(walk, *mount, mount->fsType == "btrfs" ? BtrfsId(path) : "", tie, depth);
}

// The folder an overlay's options name for `key` ("upperdir", "workdir"),
// decoded; "" when they name none (a read-only overlay has neither).
std::string OverlayFolderText(const std::string& superOptions, const std::string& key) {
    std::string folder;
    for (const std::string& option : Split(superOptions, ','))
        if (option.size() > key.size() && option.compare(0, key.size(), key) == 0 &&
            option[key.size()] == '=')
            folder = UnescapeMountField(option.substr(key.size() + 1));
    return folder;
}

// A folder as statx shows it, without asking a network or FUSE server for
// fresh numbers; none when it is no folder.
constexpr unsigned kFolderLook =
    STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_MTIME | STATX_CTIME;
std::optional<struct statx> LookAtFolder(int at, const char* path, int flags) {
    struct statx sx {};
    if (::statx(at, path, flags | AT_STATX_DONT_SYNC, kFolderLook | STATX_BTIME | STATX_MNT_ID,
                &sx) != 0 ||
        (sx.stx_mask & kFolderLook) != kFolderLook || !S_ISDIR(sx.stx_mode))
        return std::nullopt;
    return sx;
}

dev_t DeviceOf(const struct statx& sx) {
    return makedev(sx.stx_dev_major, sx.stx_dev_minor);
}

bool SameTime(const statx_timestamp& a, const statx_timestamp& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two looks show one folder's attributes: its mode, owner and
// times to the nanosecond. Folders changed within one tick of the kernel's
// clock share their times: this alone tells little.
bool SameAttributes(const struct statx& a, const struct statx& b) {
    if (a.stx_mode != b.stx_mode || a.stx_uid != b.stx_uid || a.stx_gid != b.stx_gid ||
        !SameTime(a.stx_mtime, b.stx_mtime) || !SameTime(a.stx_ctime, b.stx_ctime))
        return false;
    return (a.stx_mask & b.stx_mask & STATX_BTIME) == 0 || SameTime(a.stx_btime, b.stx_btime);
}

// A file's handle as its file system encodes it to name it (one that need
// not open it again, as fanotify is given); none where it gives none (an
// older kernel's overlay, a file system without handles).
struct Handle {
    int type = 0;
    std::string bytes;
};
constexpr int kHandleFid = 0x200;  // AT_HANDLE_FID, Linux 6.5
std::optional<Handle> HandleOf(int at, const char* path, int flags) {
    constexpr unsigned kMaxHandle = 128;  // MAX_HANDLE_SZ
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + kMaxHandle] = {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = kMaxHandle;
    int mountId = 0;
    if (::name_to_handle_at(at, path, handle, &mountId, flags | kHandleFid) != 0 ||
        handle->handle_bytes > kMaxHandle)
        return std::nullopt;
    return Handle{handle->handle_type,
                  std::string(reinterpret_cast<const char*>(storage + sizeof(file_handle)),
                              handle->handle_bytes)};
}

// The handle an overlay gives one of its files holds the handle of the
// real file beneath (the kernel's struct ovl_fb, after three bytes of
// padding in its aligned form): version, magic, length, flags, the real
// handle's type, the real file system's uuid, the real handle. True when
// it is that of `upper`'s folder itself, named as the upper one.
bool OverlayHandleHolds(const Handle& overlay, const Handle& upper) {
    constexpr int kAligned = 0xf8, kUnaligned = 0xfb;  // OVL_FILEID_V1, _V0
    constexpr unsigned char kMagic = 0xfb, kFromUpper = 1 << 2;
    constexpr size_t kHeader = 5 + 16;
    size_t at = 0;
    if (overlay.type == kAligned)
        at = 3;
    else if (overlay.type != kUnaligned)
        return false;
    const std::string& b = overlay.bytes;
    if (b.size() < at + kHeader)
        return false;
    const auto length = static_cast<unsigned char>(b[at + 2]);
    const auto flags = static_cast<unsigned char>(b[at + 3]);
    const auto type = static_cast<unsigned char>(b[at + 4]);
    if (static_cast<unsigned char>(b[at + 1]) != kMagic || (flags & kFromUpper) == 0 ||
        length < kHeader || at + length > b.size())
        return false;
    return type == upper.type && b.compare(at + kHeader, length - kHeader, upper.bytes) == 0;
}

// The folder of `upper` that the overlay `mount` shows as its root, once
// shown to be the one it writes into (with `work` its work folder); ""
// when it cannot be. The overlay shows the folders of its upper one
// with their own mode, owner and times, its root among them: the mount's
// root must show those of `upper` (or of the same folder below it, for a
// mount of a folder inside the overlay); where the kernel gives it, the
// root's handle must name that very folder (a folder made at the old path
// since may share its times, never its handle). The work folder lies on
// the same file system and holds the "work" folder the kernel makes with
// no rights at all; a mount made over them since holds none.
std::string ShownUpper(const MountEntry& mount, const std::string& upper, const std::string& work) {
    auto absolute = [](const std::string& path) { return !path.empty() && path[0] == '/'; };
    if (!absolute(upper) || !absolute(work) || !absolute(mount.mountPoint) || !absolute(mount.root))
        return {};
    const std::string counterpart = mount.root == "/" ? upper : upper + mount.root;
    const auto workFolder = LookAtFolder(AT_FDCWD, work.c_str(), 0);
    const auto made = LookAtFolder(AT_FDCWD, (work + "/work").c_str(), AT_SYMLINK_NOFOLLOW);
    if (!workFolder || !made || (made->stx_mode & 07777) != 0 ||
        DeviceOf(*made) != DeviceOf(*workFolder))
        return {};
    // The mount's own root, not a mount made over it since.
    const int root =
        ::open(mount.mountPoint.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return {};
    bool same = false;
    // The root may change between the looks (a file made in it): asked
    // again until it holds still.
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
        const auto before = LookAtFolder(root, "", AT_EMPTY_PATH);
        const auto folder = LookAtFolder(AT_FDCWD, counterpart.c_str(), 0);
        const auto after = LookAtFolder(root, "", AT_EMPTY_PATH);
        if (!before || !after || !folder)
            break;
        const bool ours = (before->stx_mask & STATX_MNT_ID) != 0
                              ? before->stx_mnt_id == static_cast<uint64_t>(mount.mountId)
                              : DeviceOf(*before) == mount.deviceId;
        if (!ours || DeviceOf(*folder) == mount.deviceId ||
            DeviceOf(*folder) != DeviceOf(*workFolder))
            break;
        same = SameAttributes(*before, *after) && SameAttributes(*before, *folder);
    }
    if (same) {
        const auto shown = HandleOf(root, "", AT_EMPTY_PATH);
        const auto real = HandleOf(AT_FDCWD, counterpart.c_str(), 0);
        if (shown)
            same = real && OverlayHandleHolds(*shown, *real);
    }
    ::close(root);
    return same ? counterpart : std::string();
}

// An overlay writes only into its upper folder and its work folder, which
// the kernel keeps on the upper folder's mount. Its options name them as
// given when it was mounted: relative to a folder of that time, or leading
// elsewhere since (a folder on the way renamed, a mount made over them).
// The upper folder counts once shown to be the one written into; else
// where the overlay writes cannot be told. Its lower folders are only read:
// each is followed by its path, and one not found there is left out, as
// nothing written lies on it.
void CollectOverlay(Walk& walk, const MountEntry& mount, PathTie tie, int depth) {
    for (const auto& [layer, layerTie] : OverlayLayerTies(mount.superOptions))
        if (layerTie == PathTie::kLowerLayer)
            Collect(walk, layer, std::max(tie, layerTie), depth + 1);
    const std::string upper = OverlayFolderText(mount.superOptions, "upperdir");
    if (upper.empty())
        return;
    const std::string shown =
        ShownUpper(mount, upper, OverlayFolderText(mount.superOptions, "workdir"));
    if (!shown.empty())
        Collect(walk, shown, tie, depth + 1);
    else
        Untold(walk, tie);
}

// An open folder of `mount` for asking its file system; -1 when it cannot
// be opened. It may be the folder of a mount made over it since: what is
// asked of it is checked against the file's own numbers.
int OpenMountFolder(const MountEntry& mount) {
    if (mount.mountPoint.empty() || mount.mountPoint[0] != '/')
        return -1;
    return ::open(mount.mountPoint.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// One item of a btrfs tree search's answer: its key and its data.
struct SearchItem {
    btrfs_ioctl_search_header header;
    const char* data;
};

// Calls `each` for every item of tree `tree` between the keys (objectid,
// type) `from` and `to` that the file system `fd` lies on gives, page by
// page, until it answers false or `limit` items were seen; false when the
// file system could not be asked.
template <class Each>
bool SearchTree(int fd, uint64_t tree, uint64_t fromObject, uint64_t toObject, uint32_t type,
                size_t limit, Each&& each) {
    btrfs_ioctl_search_args args{};
    btrfs_ioctl_search_key& key = args.key;
    key.tree_id = tree;
    key.min_objectid = fromObject;
    key.max_objectid = toObject;
    key.min_type = type;
    key.max_type = type;
    key.min_offset = 0;
    key.max_offset = UINT64_MAX;
    key.min_transid = 0;
    key.max_transid = UINT64_MAX;
    size_t seen = 0;
    for (;;) {
        key.nr_items = 4096;
        if (::ioctl(fd, BTRFS_IOC_TREE_SEARCH, &args) != 0)
            return false;
        if (key.nr_items == 0)
            return true;
        size_t at = 0;
        btrfs_ioctl_search_header last{};
        for (uint32_t i = 0; i < key.nr_items; ++i) {
            if (at + sizeof last > sizeof args.buf)
                return true;
            std::memcpy(&last, args.buf + at, sizeof last);
            at += sizeof last;
            if (last.len > sizeof args.buf - at)
                return true;
            // The search answers every key between the two, of any type.
            if (last.type == type && (++seen > limit || !each(SearchItem{last, args.buf + at})))
                return true;
            at += last.len;
        }
        // On past the last key answered.
        key.min_objectid = last.objectid;
        key.min_type = last.type;
        key.min_offset = last.offset;
        if (key.min_offset < UINT64_MAX) {
            ++key.min_offset;
        } else if (key.min_type < UINT8_MAX) {
            ++key.min_type;
            key.min_offset = 0;
        } else if (key.min_objectid < toObject) {
            ++key.min_objectid;
            key.min_type = 0;
            key.min_offset = 0;
        } else {
            return true;
        }
    }
}

// Whether subvolume `root` of the btrfs file system `fd` lies on holds the
// inode `file.inode` under the number `file.device`: the inode is looked up
// in that subvolume's tree and opened by its handle (as NFS would), and
// the numbers of what opens compared.
bool SubvolumeHoldsFile(int fd, uint64_t root, const FileId& file) {
    uint64_t generation = 0;
    bool there = false;
    SearchTree(fd, root, file.inode, file.inode, BTRFS_INODE_ITEM_KEY, 1,
               [&](const SearchItem& item) {
                   if (item.header.objectid == file.inode && item.header.len >= sizeof generation) {
                       std::memcpy(&generation, item.data, sizeof generation);
                       generation = le64toh(generation);
                       there = true;
                   }
                   return false;
               });
    if (!there)
        return false;
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + kBtrfsHandleBytes] = {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = kBtrfsHandleBytes;
    handle->handle_type = kBtrfsHandleWithoutParent;
    const uint64_t object = file.inode;
    const auto shortGeneration = static_cast<uint32_t>(generation);
    unsigned char* bytes = storage + sizeof(file_handle);
    std::memcpy(bytes, &object, 8);
    std::memcpy(bytes + 8, &root, 8);
    std::memcpy(bytes + 16, &shortGeneration, 4);
    const int opened = ::open_by_handle_at(fd, handle, O_PATH | O_CLOEXEC);
    if (opened < 0)
        return false;
    struct stat st {};
    const bool same =
        ::fstat(opened, &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode;
    ::close(opened);
    return same;
}

// The btrfs file system (a mount of it and its id) holding `file`, found
// among its subvolumes; none when no mounted btrfs does.
std::optional<std::pair<MountEntry, std::string>> PlaceInBtrfs(const FileId& file,
                                                               const MountTable& mounts) {
    std::set<std::string> searched;
    for (const MountEntry& mount : mounts.entries()) {
        if (mount.fsType != "btrfs")
            continue;
        const int fd = OpenMountFolder(mount);
        if (fd < 0)
            continue;
        const std::string fsid = BtrfsIdOf(fd);
        bool found = false;
        if (!fsid.empty() && searched.insert(fsid).second)
            // Subvolumes are the top one and those numbered from 256 on.
            SearchTree(fd, BTRFS_ROOT_TREE_OBJECTID, BTRFS_FS_TREE_OBJECTID,
                       BTRFS_LAST_FREE_OBJECTID, BTRFS_ROOT_ITEM_KEY, kMaxSubvolumes,
                       [&](const SearchItem& item) {
                           const uint64_t id = item.header.objectid;
                           if (id == BTRFS_FS_TREE_OBJECTID || id >= BTRFS_FIRST_FREE_OBJECTID)
                               found = SubvolumeHoldsFile(fd, id, file);
                           return !found;
                       });
        ::close(fd);
        if (found)
            return std::make_pair(mount, fsid);
    }
    return std::nullopt;
}

// What holds `file` by its numbers: the block device of its file system,
// the mounts of that anonymous number, the btrfs file system whose id
// `fsid` is given or (with `search`) one of whose subvolumes holds it.
void PlaceFile(Walk& walk, const FileId& file, const std::string& fsid, bool search, PathTie tie,
               int depth) {
    if (major(file.device) != 0) {
        Tie(walk.found.devices, file.device, tie);
        return;
    }
    // Every mount of that file system shows the same devices beneath it;
    // none is reached through a path (it may be hidden by a later mount).
    bool mounted = false;
    for (const MountEntry& mount : walk.view.mounts.entries()) {
        if (mount.deviceId == file.device) {
            CollectMount(walk, mount, fsid, tie, depth);
            mounted = true;
        }
    }
    if (mounted)
        return;
    if (!fsid.empty()) {
        AddBtrfsDevices(walk, fsid, 0, tie);
        return;
    }
    if (search) {
        if (const auto placed = PlaceInBtrfs(file, walk.view.mounts)) {
            CollectMount(walk, placed->first, placed->second, tie, depth);
            return;
        }
    }
    Untold(walk, tie);
}

// The same file system object seen from two processes' /proc: mount
// namespaces, roots.
bool SameObject(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// Whether process `pid` sees the mounts we see, from the root we have: only
// then do its paths and the mounts below them mean ours.
bool SeesOurMounts(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    return SameObject(base + "/ns/mnt", "/proc/self/ns/mnt") && SameObject(base + "/root", "/");
}

bool AtOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Every mount whose parent chain reaches `mount` and whose mount point lies
// at or below `folder` (our path of a folder in it; "" where it cannot be
// told, then every mount below it): one writing into that folder by path
// reaches into them.
void CollectBelow(Walk& walk, const MountEntry& mount, const std::string& folder, PathTie tie,
                  int depth) {
    if (depth >= kMaxDepth)
        return;
    std::map<int, int> parents;
    for (const MountEntry& entry : walk.view.mounts.entries())
        parents.emplace(entry.mountId, entry.parentId);
    for (const MountEntry& entry : walk.view.mounts.entries()) {
        if (entry.mountId == mount.mountId ||
            (!folder.empty() && !AtOrBelow(entry.mountPoint, folder)))
            continue;
        int at = entry.mountId;
        bool below = false;
        for (size_t step = 0; step < kMaxLayers && !below; ++step) {
            const auto up = parents.find(at);
            if (up == parents.end() || up->second == at)
                break;
            at = up->second;
            below = at == mount.mountId;
        }
        if (below)
            CollectMount(walk, entry, "", tie, depth);
    }
}

// A folder written into by path as we see it: what holds it and every
// mount below it.
void CollectFolder(Walk& walk, const std::string& path, PathTie tie, int depth) {
    char real[PATH_MAX];
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::realpath(path.c_str(), real) == nullptr ||
        ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        Untold(walk, tie);
        return;
    }
    Collect(walk, real, tie, depth);
    if (const std::optional<MountEntry> mount = MountHolding(real, walk.view.mounts))
        CollectBelow(walk, *mount, real, tie, depth + 1);
    else
        Untold(walk, tie);
}

// What the process `pid` holds open: block devices it writes, and the image
// files and folders it writes into, each placed by the mount it was opened
// through (the process may see other mounts than ours) or by its numbers; a
// folder with every mount below it. Whether anything held places writes.
bool CollectHeld(Walk& walk, pid_t pid, PathTie tie, int depth) {
    if (depth >= kMaxDepth)
        return true;
    const std::string base = "/proc/" + std::to_string(pid);
    const PathTie inside = std::max(tie, PathTie::kThroughImageFile);
    bool placed = false;
    for (const std::string& name : ListFolder(base + "/fd", kMaxDescriptors)) {
        // A busy server opens and closes files all the time (a pool, each
        // file of a recovery in flight): all that is read of a descriptor is
        // read through a handle of our own on what it holds, so that it is
        // of one file even where the server closes it meanwhile or gives
        // its number to another. A descriptor closed before we got there
        // holds nothing now.
        const HeldHandle handle(::open((base + "/fd/" + name).c_str(), O_PATH | O_CLOEXEC));
        if (handle.fd < 0)
            continue;
        const std::string link = "/proc/self/fd/" + std::to_string(handle.fd);
        const std::optional<Seen> seen = Look(link);
        if (!seen)
            continue;
        if (S_ISBLK(seen->mode)) {
            Tie(walk.found.devices, seen->rdev, tie);
            placed = true;
            continue;
        }
        const bool folder = S_ISDIR(seen->mode);
        if (!S_ISREG(seen->mode) && !folder)
            continue;
        // What is written into a folder lands in it as it is, not inside an
        // image.
        const PathTie held = folder ? tie : inside;
        const FileId file{seen->device, seen->inode};
        // How the server opened it, read at one moment from its own
        // descriptor: one closed meanwhile, or now another file's, is no
        // longer held.
        const std::optional<std::string> info = FdinfoText(base + "/fdinfo/" + name);
        if (!info && errno == ENOENT)
            continue;
        const std::optional<uint64_t> flags = info ? FdinfoValue(*info, "flags:", 8) : std::nullopt;
        const std::optional<uint64_t> inode = info ? FdinfoValue(*info, "ino:") : std::nullopt;
        if (inode && *inode != static_cast<uint64_t>(seen->inode))
            continue;
        std::optional<MountEntry> mount;
        struct statx where {};
        if (::statx(handle.fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &where) == 0 &&
            (where.stx_mask & STATX_MNT_ID) != 0)
            for (const MountEntry& entry : walk.view.mounts.entries())
                if (static_cast<uint64_t>(entry.mountId) == where.stx_mnt_id)
                    mount = entry;
        struct statfs kind {};
        const bool kindKnown = ::fstatfs(handle.fd, &kind) == 0;
        // A memfd, a pidfd place nothing.
        if (!folder && !mount && kindKnown && InMemory(static_cast<unsigned long>(kind.f_type)))
            continue;
        // A file it writes into is open for reading too (an image); one
        // open only for writing is a log, and says nothing of where what it
        // is given goes.
        if (folder || (flags && (*flags & O_ACCMODE) == O_RDWR))
            placed = true;
        if (S_ISREG(seen->mode))
            Tie(walk.found.files, file, held);
        Tie(walk.found.devices, seen->device, held);
        if (mount) {
            CollectMount(walk, *mount, mount->fsType == "btrfs" ? BtrfsId(link, true) : "", held,
                         depth + 1);
            if (folder) {
                // Where the folder lies in our tree, when the server's
                // paths are ours; else every mount below its mount counts.
                std::string where;
                char target[PATH_MAX];
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                if (SeesOurMounts(pid) && n > 0) {
                    where = WithoutDeleted(std::string(target, static_cast<size_t>(n)));
                    if (where.empty() || where[0] != '/' || !AtOrBelow(where, mount->mountPoint))
                        where.clear();
                } else if (!SeesOurMounts(pid)) {
                    // The mounts below it are the server's, not ours.
                    Untold(walk, held);
                }
                CollectBelow(walk, *mount, where, held, depth + 1);
            }
            continue;
        }
        // A mount we do not see: what kind of file system holds it says
        // whether it lies on a disk at all. What is mounted below a folder
        // there cannot be seen.
        if (!kindKnown || folder) {
            Untold(walk, held);
            if (!kindKnown)
                continue;
        }
        if (InMemory(static_cast<unsigned long>(kind.f_type)))
            continue;
        PlaceFile(
            walk, file,
            static_cast<unsigned long>(kind.f_type) == BTRFS_SUPER_MAGIC ? BtrfsId(link, true) : "",
            false, held, depth + 1);
    }
    return placed;
}

// A mergerfs pool: every branch it may write into, asked of its control
// file as its own tool does; where that cannot be asked or read, or the
// server's paths are not ours, nothing can be told.
void CollectPool(Walk& walk, const MountEntry& mount, const std::vector<pid_t>& servers,
                 PathTie tie, int depth) {
    if (depth >= kMaxDepth)
        return;
    for (const pid_t pid : servers) {
        if (!SeesOurMounts(pid)) {
            UntoldServer(walk, tie);
            return;
        }
    }
    const std::string control = mount.mountPoint + "/.mergerfs";
    std::optional<std::vector<std::pair<std::string, bool>>> branches;
    for (const char* key : {"user.mergerfs.branches", "user.mergerfs.srcmounts"}) {
        std::string value(64 * 1024, '\0');
        const ssize_t n = ::lgetxattr(control.c_str(), key, value.data(), value.size());
        if (n < 0)
            continue;
        value.resize(static_cast<size_t>(n));
        branches = MergerfsBranches(value);
        break;
    }
    if (!branches || branches->empty()) {
        UntoldServer(walk, tie);
        return;
    }
    for (const auto& [branch, written] : *branches)
        if (written)
            CollectFolder(walk, branch, tie, depth);
}

// Whether the address (4 or 16 bytes) is one of this machine's: loopback,
// unspecified, or among `local`.
bool LocalAddress(const std::string& address, const std::set<std::string>& local) {
    static const std::string kMapped("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
    std::string a = address;
    if (a.size() == 16 && a.compare(0, 12, kMapped) == 0)
        a = a.substr(12);
    if (a.size() == 4 && (static_cast<unsigned char>(a[0]) == 127 || a == std::string(4, '\0')))
        return true;
    if (a.size() == 16 && (a == std::string(16, '\0') || a == std::string(15, '\0') + '\1'))
        return true;
    return local.count(a) != 0;
}

// The lines of a text, bounded.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size() && lines.size() < kMaxDescriptors) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A hexadecimal number of exactly the text given; nullopt else.
std::optional<uint32_t> Hex(std::string_view text) {
    uint32_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string ReadText(const std::string& path, size_t limit = 1 << 22) {
    std::string text;
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[8192];
    for (;;) {
        const FdIoResult got = ReadRetrying(fd, buffer, sizeof buffer);
        if (got.failed || got.done == 0 || text.size() > limit)
            break;
        text.append(buffer, got.done);
    }
    ::close(fd);
    return text;
}

// The addresses a network namespace (seen through process `pid`) gives
// its own interfaces.
void AddLocalAddresses(const std::string& base, std::set<std::string>& local) {
    // IPv4: the routing trie's host routes of kind LOCAL, each under the
    // address line before it.
    std::string last;
    for (const std::string& line : Lines(ReadText(base + "/net/fib_trie"))) {
        const size_t leaf = line.find("|-- ");
        if (leaf != std::string::npos) {
            in_addr a{};
            if (::inet_pton(AF_INET, line.substr(leaf + 4).c_str(), &a) == 1)
                last.assign(reinterpret_cast<const char*>(&a), 4);
            continue;
        }
        if (line.find("/32 host LOCAL") != std::string::npos && !last.empty())
            local.insert(last);
    }
    for (const std::string& line : Lines(ReadText(base + "/net/if_inet6"))) {
        if (line.size() < 32)
            continue;
        std::string a;
        for (size_t i = 0; i < 32; i += 2)
            if (const std::optional<uint32_t> byte = Hex(std::string_view(line).substr(i, 2)))
                a.push_back(static_cast<char>(*byte));
        if (a.size() == 16)
            local.insert(a);
    }
}

// The TCP sockets of a network namespace by inode: the remote address and
// whether the connection is made.
struct Connection {
    std::string remote;
    bool established = false;
};
void AddTcpSockets(const std::string& base, std::map<ino_t, Connection>& sockets) {
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        bool header = true;
        for (const std::string& line : Lines(ReadText(base + table))) {
            if (header) {
                header = false;
                continue;
            }
            std::vector<std::string> fields;
            size_t at = 0;
            while (at < line.size() && fields.size() < 10) {
                const size_t from = line.find_first_not_of(' ', at);
                if (from == std::string::npos)
                    break;
                const size_t to = line.find(' ', from);
                fields.push_back(line.substr(from, to == std::string::npos ? to : to - from));
                at = to == std::string::npos ? line.size() : to;
            }
            if (fields.size() < 10)
                continue;
            const std::string& remote = fields[2];
            const size_t colon = remote.find(':');
            if (colon == std::string::npos || colon % 8 != 0)
                continue;
            // Each 32-bit word as the kernel holds it, in the machine's order.
            std::string address;
            for (size_t i = 0; i < colon; i += 8)
                if (const std::optional<uint32_t> word = Hex(std::string_view(remote).substr(i, 8)))
                    address.append(reinterpret_cast<const char*>(&*word), 4);
            if (address.size() != colon / 2)
                continue;
            uint64_t inode = 0;
            std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
            if (inode != 0)
                sockets[static_cast<ino_t>(inode)] = {address, fields[3] == "01"};
        }
    }
}

// The peer of each UNIX socket of the network namespace `netns` (a /proc
// ns/net path), asked of the kernel's socket diagnostics from inside it.
std::map<ino_t, ino_t> UnixPeers(const std::string& netns) {
    std::map<ino_t, ino_t> peers;
    int sock = -1;
    // A thread enters the namespace so that the socket is made there; the
    // socket stays in it.
    std::thread([&] {
        const int ns = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
            sock = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (ns >= 0)
            ::close(ns);
    }).join();
    if (sock < 0)
        return peers;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0U;
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    if (::send(sock, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
        ::close(sock);
        return peers;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    for (size_t rounds = 0; !done && rounds < kMaxProcesses; ++rounds) {
        const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        size_t at = 0;
        while (at + sizeof(nlmsghdr) <= static_cast<size_t>(got)) {
            auto* h = reinterpret_cast<nlmsghdr*>(buffer + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > static_cast<size_t>(got) - at ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
                done = true;
                break;
            }
            at += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            for (auto* a = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(a, attributes);
                 a = RTA_NEXT(a, attributes)) {
                if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
                    uint32_t peer = 0;
                    std::memcpy(&peer, RTA_DATA(a), sizeof peer);
                    peers[message->udiag_ino] = peer;
                }
            }
        }
    }
    ::close(sock);
    return peers;
}

// Whether the FUSE servers `servers` and the processes they work through
// write only to other machines. The group: the servers, every process below
// them, and every process holding the other end of a pipe or UNIX socket of
// the group's (sshfs's ssh is started through a second fork, its parent
// gone). Each holds nothing on a disk (only devices such as /dev/null and
// /dev/fuse, in-memory files), its sockets are TCP connections to addresses
// none of this machine's (loopback, its own network namespace's, ours) or
// UNIX sockets whose peer is known, and at least one such connection leads
// away.
bool WritesLeaveTheMachine(const std::vector<pid_t>& servers) {
    if (servers.empty())
        return false;
    std::map<pid_t, std::vector<pid_t>> children;
    // Who holds each pipe and each socket (by its inode: one sockfs).
    std::map<FileId, std::vector<pid_t>> pipeHolders;
    std::map<ino_t, std::vector<pid_t>> socketHolders;
    for (const std::string& name : ListFolder("/proc", kMaxProcesses)) {
        if (!AllDigits(name) || name.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const std::string stat = ReadText("/proc/" + name + "/stat", 4096);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size()) {
            std::vector<std::string> fields = Split(stat.substr(close + 2), ' ');
            if (fields.size() > 1 && AllDigits(fields[1]) && fields[1].size() <= 9)
                children[static_cast<pid_t>(std::stol(fields[1]))].push_back(pid);
        }
        for (const std::string& fd : ListFolder("/proc/" + name + "/fd", kMaxDescriptors)) {
            const std::optional<Seen> seen = Look("/proc/" + name + "/fd/" + fd);
            if (seen && S_ISFIFO(seen->mode))
                pipeHolders[{seen->device, seen->inode}].push_back(pid);
            else if (seen && S_ISSOCK(seen->mode))
                socketHolders[seen->inode].push_back(pid);
        }
    }
    std::set<pid_t> group;
    std::vector<pid_t> todo;
    auto join = [&](pid_t pid) {
        if (group.size() < kMaxProcesses && group.insert(pid).second)
            todo.push_back(pid);
    };
    for (const pid_t pid : servers)
        join(pid);
    std::set<std::string> local;
    AddLocalAddresses("/proc/self", local);
    std::map<ino_t, Connection> tcp;
    std::map<ino_t, ino_t> peers;
    std::set<std::string> netnsSeen;
    std::vector<ino_t> unixHeld;
    // Holding nothing at all says nothing: a connection must lead away.
    bool elsewhere = false;
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (const pid_t child : children[pid])
            join(child);
        const std::string base = "/proc/" + std::to_string(pid);
        const std::optional<Seen> ns = Look(base + "/ns/net");
        if (!ns)
            return false;
        if (netnsSeen.insert(std::to_string(ns->device) + ":" + std::to_string(ns->inode)).second) {
            AddLocalAddresses(base, local);
            AddTcpSockets(base, tcp);
            for (const auto& [socket, peer] : UnixPeers(base + "/ns/net"))
                peers[socket] = peer;
        }
        const std::vector<std::string> fds = ListFolder(base + "/fd", kMaxDescriptors);
        if (fds.empty() && ::access((base + "/fd").c_str(), F_OK) != 0)
            return false;
        for (const std::string& name : fds) {
            const std::string link = base + "/fd/" + name;
            const std::optional<Seen> seen = Look(link);
            if (!seen)
                return false;
            if (S_ISCHR(seen->mode))
                continue;
            if (S_ISFIFO(seen->mode)) {
                for (const pid_t holder : pipeHolders[{seen->device, seen->inode}])
                    join(holder);
                continue;
            }
            if (S_ISSOCK(seen->mode)) {
                const auto connection = tcp.find(seen->inode);
                if (connection != tcp.end()) {
                    if (!connection->second.established ||
                        LocalAddress(connection->second.remote, local))
                        return false;
                    elsewhere = true;
                    continue;
                }
                // Its peer may be in a namespace not asked yet: looked up
                // once every process is in.
                unixHeld.push_back(seen->inode);
                for (const pid_t holder : socketHolders[seen->inode])
                    join(holder);
                continue;
            }
            struct statfs kind {};
            if (::statfs(link.c_str(), &kind) != 0 ||
                !InMemory(static_cast<unsigned long>(kind.f_type)))
                return false;
            // An in-memory file is no tie; a folder may have disks below it.
            if (S_ISDIR(seen->mode))
                return false;
        }
        // The peers of the UNIX sockets seen so far join too.
        if (todo.empty()) {
            for (const ino_t socket : unixHeld) {
                const auto peer = peers.find(socket);
                if (peer == peers.end() || peer->second == 0)
                    return false;
                const auto holders = socketHolders.find(peer->second);
                if (holders == socketHolders.end())
                    return false;
                for (const pid_t holder : holders->second)
                    join(holder);
            }
        }
    }
    return elsewhere;
}

}  // namespace

std::optional<LoopBacking> AskLoopDevice(const std::string& node, dev_t expected) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != expected)
        return std::nullopt;
    // Read-only, and without waiting: asking is all that is done with it.
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat opened {};
    loop_info64 info{};
    const bool ok = ::fstat(fd, &opened) == 0 && S_ISBLK(opened.st_mode) &&
                    opened.st_rdev == expected && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    if (!ok)
        return std::nullopt;
    LoopBacking backing;
    // The kernel fills these from the backing file's own attributes: a
    // device number in rdev means the loop reads a block device.
    if (info.lo_rdevice != 0)
        backing.device = DecodeKernelDevice(info.lo_rdevice);
    else
        backing.file = {DecodeKernelDevice(info.lo_device), static_cast<ino_t>(info.lo_inode)};
    info.lo_file_name[LO_NAME_SIZE - 1] = 0;
    backing.path = reinterpret_cast<const char*>(info.lo_file_name);
    return backing;
}

DeviceView::DeviceView(const std::string& root, const std::string& mountInfo)
    : registry(root), listing(registry.List()), mounts(mountInfo) {
    const bool machine = registry.root() == "/";
    for (const BlockDevice& device : listing.devices) {
        if (!device.whole || device.backingFile.empty())
            continue;
        std::optional<LoopBacking> backing;
        if (machine)
            backing = AskLoopDevice("/dev/" + device.bsdName, device.deviceId);
        if (backing) {
            // The status holds only the path's first 63 bytes; sysfs has
            // all of it.
            backing->path = WithoutDeleted(device.backingFile);
        } else {
            backing = BackingByPath(device.backingFile);
        }
        loops.emplace(device.deviceId, std::move(*backing));
    }
    if (std::any_of(mounts.entries().begin(), mounts.entries().end(), IsFuse))
        fuse = ReadFuseServers();
}

std::vector<std::pair<std::string, PathTie>> OverlayLayerTies(const std::string& superOptions) {
    std::vector<std::pair<std::string, PathTie>> layers;
    for (const std::string& option : Split(superOptions, ',')) {
        const size_t equals = option.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = option.substr(0, equals);
        const std::string value = option.substr(equals + 1);
        if (key == "lowerdir") {
            // Layers are separated by ":" ("::" before data-only layers).
            for (const std::string& part : Split(value, ':'))
                if (!part.empty() && layers.size() < kMaxLayers)
                    layers.emplace_back(UnescapeMountField(part), PathTie::kLowerLayer);
        } else if (key == "lowerdir+" || key == "datadir+") {
            if (!value.empty() && layers.size() < kMaxLayers)
                layers.emplace_back(UnescapeMountField(value), PathTie::kLowerLayer);
        } else if (key == "upperdir" || key == "workdir") {
            if (!value.empty() && layers.size() < kMaxLayers)
                layers.emplace_back(UnescapeMountField(value), PathTie::kWritten);
        }
    }
    return layers;
}

std::optional<std::vector<std::pair<std::string, bool>>> MergerfsBranches(const std::string& text) {
    std::vector<std::pair<std::string, bool>> branches;
    std::string value = text;
    while (!value.empty() && (value.back() == '\0' || value.back() == '\n'))
        value.pop_back();
    if (value.empty())
        return std::nullopt;
    for (const std::string& part : Split(value, ':')) {
        if (part.empty() || part[0] != '/')
            return std::nullopt;
        const size_t equals = part.rfind('=');
        if (equals == std::string::npos) {
            branches.emplace_back(part, true);
            continue;
        }
        // The mode, then perhaps ",minfreespace".
        const std::string mode = part.substr(equals + 1, part.find(',', equals) - equals - 1);
        if (mode != "RW" && mode != "NC" && mode != "RO")
            return std::nullopt;
        branches.emplace_back(part.substr(0, equals), mode != "RO");
    }
    return branches;
}

std::vector<std::string> OverlayLayers(const std::string& superOptions) {
    std::vector<std::string> layers;
    for (auto& [layer, tie] : OverlayLayerTies(superOptions))
        layers.push_back(std::move(layer));
    return layers;
}

std::optional<MountEntry> MountHolding(const std::string& path, const MountTable& mounts) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID) != 0) {
        for (const MountEntry& entry : mounts.entries())
            if (static_cast<uint64_t>(entry.mountId) == sx.stx_mnt_id)
                return entry;
    }
    return mounts.FindContaining(path);
}

PathHolders HoldersOfPath(const std::string& path, const DeviceView& view) {
    Walk walk{view, {}, {}};
    Collect(walk, path, PathTie::kWritten, 0);
    return walk.found;
}

PathHolders HoldersOfMount(const MountEntry& mount, const DeviceView& view) {
    Walk walk{view, {}, {}};
    CollectMount(walk, mount, "", PathTie::kWritten, 0);
    return walk.found;
}

PathHolders HoldersOfFile(const FileId& file, const DeviceView& view) {
    Walk walk{view, {}, {}};
    PlaceFile(walk, file, "", true, PathTie::kWritten, 0);
    return walk.found;
}

unsigned FuseConnection(dev_t fileSystem) {
    // The kernel's dev_t: major in the bits above the 20 of the minor.
    return (static_cast<unsigned>(major(fileSystem)) << 20) |
           static_cast<unsigned>(minor(fileSystem));
}

FuseServers ReadFuseServers(const std::string& proc) {
    FuseServers servers;
    auto add = [](std::vector<pid_t>& to, pid_t pid) {
        if (std::find(to.begin(), to.end(), pid) == to.end())
            to.push_back(pid);
    };
    for (const std::string& name : ListFolder(proc, kMaxProcesses)) {
        if (!AllDigits(name) || name.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const std::string base = proc + "/" + name;
        for (const std::string& fd : ListFolder(base + "/fd", kMaxDescriptors)) {
            const std::optional<Seen> seen = Look(base + "/fd/" + fd);
            if (!seen || !S_ISCHR(seen->mode) || seen->rdev != kFuseDevice)
                continue;
            const std::optional<uint64_t> connection =
                FdinfoField(base + "/fdinfo/" + fd, "fuse_connection:");
            if (connection) {
                add(servers.byConnection[static_cast<unsigned>(*connection)], pid);
                servers.told = true;
            } else {
                add(servers.untold, pid);
            }
        }
    }
    return servers;
}

}  // namespace velmora::platform
