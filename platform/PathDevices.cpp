#include "platform/PathDevices.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace velmora::platform {

namespace {

// Overlays on overlays, each layer a mount of its own: a bound walk.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxLayers = 512;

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

struct Walk {
    const DeviceView& view;
    std::set<int> mounts;
    std::set<dev_t> found;
};

// The id ("uuid" as sysfs names its folder) of the btrfs file system that
// holds `path`; "" when it cannot be asked. Only a folder or a plain file is
// opened, and without waiting.
std::string BtrfsId(const std::string& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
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

void AddByName(Walk& walk, const std::string& name) {
    if (const BlockDevice* device = FindBlockDevice(walk.view.listing, name))
        walk.found.insert(device->deviceId);
}

void Collect(Walk& walk, const std::string& path, int depth) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0)
        return;
    walk.found.insert(st.st_dev);
    const std::optional<MountEntry> mount = MountHolding(path, walk.view.mounts);
    if (!mount || depth >= kMaxDepth || !walk.mounts.insert(mount->mountId).second)
        return;
    // A file system on a block device says so in its numbers (btrfs,
    // overlay and FUSE do not: theirs are anonymous).
    if (major(mount->deviceId) != 0)
        walk.found.insert(mount->deviceId);
    dev_t source = 0;
    struct stat node {};
    if (!mount->source.empty() && mount->source[0] == '/' &&
        ::stat(mount->source.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) {
        source = node.st_rdev;
        walk.found.insert(source);
    }
    if (mount->fsType == "btrfs") {
        // Every device of the file system holds some of its data; the
        // source names only the one it was mounted by. The file system's
        // id says which of sysfs's lists is its own; without it, the list
        // holding the source is.
        const std::string fsid = BtrfsId(path, st);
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
                    AddByName(walk, name);
        }
    } else if (mount->fsType == "overlay") {
        for (const std::string& layer : OverlayLayers(mount->superOptions))
            Collect(walk, layer, depth + 1);
    }
}

}  // namespace

DeviceView::DeviceView(const std::string& root, const std::string& mountInfo)
    : registry(root), listing(registry.List()), mounts(mountInfo) {}

std::vector<std::string> OverlayLayers(const std::string& superOptions) {
    std::vector<std::string> layers;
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
                    layers.push_back(UnescapeMountField(part));
        } else if (key == "lowerdir+" || key == "datadir+" || key == "upperdir" ||
                   key == "workdir") {
            if (!value.empty() && layers.size() < kMaxLayers)
                layers.push_back(UnescapeMountField(value));
        }
    }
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

std::set<dev_t> BlockDevicesOfPath(const std::string& path, const DeviceView& view) {
    Walk walk{view, {}, {}};
    Collect(walk, path, 0);
    return walk.found;
}

}  // namespace velmora::platform
