#include "platform/PathDevices.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velmora::platform {

namespace {

// Overlays on overlays, images in images, each layer a mount of its own: a
// bound walk.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxLayers = 512;
constexpr const char* kDeleted = " (deleted)";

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
    std::set<int> mounts;
    PathHolders found;
};

template <class Key>
void Tie(std::map<Key, PathTie>& into, const Key& key, PathTie tie) {
    auto [it, added] = into.emplace(key, tie);
    if (!added && tie < it->second)
        it->second = tie;
}

// The id ("uuid" as sysfs names its folder) of the btrfs file system that
// holds `path`; "" when it cannot be asked. Only a folder or a plain file is
// opened, and without waiting.
std::string BtrfsId(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 ||
        (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
        return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    btrfs_ioctl_fs_info_args info{};
    const bool ok = ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
    ::close(fd);
    if (!ok)
        return {};
    char text[40];
    const unsigned char* id = info.fsid;
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return text;
}

void AddByName(Walk& walk, const std::string& name, PathTie tie) {
    if (const BlockDevice* device = FindBlockDevice(walk.view.listing, name))
        Tie(walk.found.devices, device->deviceId, tie);
}

void Collect(Walk& walk, const std::string& path, PathTie tie, int depth);

// What one mount's file system lies on. `inside` is a path on it (for
// btrfs's id), or "" when none can be trusted.
void CollectMount(Walk& walk, const MountEntry& mount, const std::string& inside, PathTie tie,
                  int depth) {
    if (depth >= kMaxDepth || !walk.mounts.insert(mount.mountId).second)
        return;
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
            // An image file served by FUSE (ntfs-3g, fuse2fs, squashfuse):
            // what is written here is written into that file, and so onto
            // whatever holds it.
            Tie(walk.found.files, FileId{node.st_dev, node.st_ino}, tie);
            Collect(walk, mount.source, std::max(tie, PathTie::kThroughImageFile), depth + 1);
        }
    }
    if (mount.fsType == "btrfs") {
        // Every device of the file system holds some of its data; the
        // source names only the one it was mounted by. The file system's
        // id says which of sysfs's lists is its own; without it, the list
        // holding the source is.
        const std::string fsid = BtrfsId(inside);
        for (const std::string& id : walk.view.registry.BtrfsFileSystems()) {
            const std::vector<std::string> names = walk.view.registry.BtrfsDevices(id);
            const bool ours =
                fsid.empty()
                    ? std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) {
                                      const BlockDevice* device =
                                          FindBlockDevice(walk.view.listing, n);
                                      return device != nullptr && device->deviceId == source;
                                  })
                    : id == fsid;
            if (ours)
                for (const std::string& name : names)
                    AddByName(walk, name, tie);
        }
    } else if (mount.fsType == "overlay") {
        for (const auto& [layer, layerTie] : OverlayLayerTies(mount.superOptions))
            Collect(walk, layer, std::max(tie, layerTie), depth + 1);
    }
}

void Collect(Walk& walk, const std::string& path, PathTie tie, int depth) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0)
        return;
    Tie(walk.found.devices, st.st_dev, tie);
    if (const std::optional<MountEntry> mount = MountHolding(path, walk.view.mounts))
        CollectMount(walk, *mount, path, tie, depth);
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

PathHolders HoldersOfFileSystem(dev_t fileSystem, const DeviceView& view) {
    Walk walk{view, {}, {}};
    if (major(fileSystem) != 0) {
        Tie(walk.found.devices, fileSystem, PathTie::kWritten);
        return walk.found;
    }
    // Every mount of that file system shows the same devices beneath it;
    // none is reached through a path (it may be hidden by a later mount).
    for (const MountEntry& mount : view.mounts.entries())
        if (mount.deviceId == fileSystem)
            CollectMount(walk, mount, "", PathTie::kWritten, 0);
    return walk.found;
}

}  // namespace velmora::platform
