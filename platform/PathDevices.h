// Which block devices hold a file's data. A file's st_dev says little on
// its own: btrfs gives every subvolume an anonymous number, an overlay and
// FUSE give their own, so the mount that holds the file is found and its
// source followed down to the block devices beneath it.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "platform/BlockRegistry.h"
#include "platform/MountInfo.h"

namespace velmora::platform {

// What the kernel says about the machine's devices and mounts, read once
// for a whole question.
struct DeviceView {
    explicit DeviceView(const std::string& root = "/",
                        const std::string& mountInfo = "/proc/self/mountinfo");
    SysfsBlockRegistry registry;
    BlockListing listing;
    MountTable mounts;
};

// The block devices the data of the existing `path` lies on: the number the
// file system gives it, and the mount that holds it (by statx's mount id,
// else by the longest mount point) followed to its source: a block device
// node; every device of a btrfs file system (sysfs lists them); the upper and
// lower folders of an overlay, each followed the same way. What lies below
// those (the disk of a partition, the file behind a loop device, the devices
// under a mapping) is not followed.
std::set<dev_t> BlockDevicesOfPath(const std::string& path, const DeviceView& view);

// The folders an overlay mount's options name (lowerdir, upperdir, workdir
// and the "+" forms), decoded, in the order given; for tests.
std::vector<std::string> OverlayLayers(const std::string& superOptions);

// The mount holding `path`: statx's mount id where the kernel gives it,
// else the longest mount point that holds the resolved path.
std::optional<MountEntry> MountHolding(const std::string& path, const MountTable& mounts);

}  // namespace velmora::platform
