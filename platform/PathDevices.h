// Which block devices and files hold a file's data. A file's st_dev says
// little on its own: btrfs gives every subvolume an anonymous number, an
// overlay and FUSE give their own, so the mount that holds the file is found
// and its source followed down to the block devices beneath it, and a FUSE
// mount down to the files its server holds open and what holds them.
#pragma once

#include <sys/types.h>

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/BlockRegistry.h"
#include "platform/MountInfo.h"

namespace velmora::platform {

// A file by the numbers stat gives it: its file system's and its inode's.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// What a loop device reads, as the loop device itself says
// (LOOP_GET_STATUS64), never by its backing path alone: that path may name
// a file deleted since, one hidden by a later mount, or one seen from
// another mount namespace.
struct LoopBacking {
    // A block device node: the device's number (the node's own numbers are
    // those of the devtmpfs holding it, which name nothing). 0 for a file.
    dev_t device = 0;
    // A regular file: its numbers. {0, 0} when nothing is known.
    FileId file;
    // The path the kernel shows (" (deleted)" taken off); may be stale.
    std::string path;
};

// Asks the loop device node `node`, which must be the block device
// `expected`, what it reads; nullopt when it cannot be asked.
std::optional<LoopBacking> AskLoopDevice(const std::string& node, dev_t expected);

// The processes serving FUSE mounts, by the connection the kernel gives
// each of their /dev/fuse descriptors (its fdinfo's "fuse_connection", the
// number of the mount's file system). Kernels before 6.16 do not say it:
// their servers are all `untold`.
struct FuseServers {
    std::map<unsigned, std::vector<pid_t>> byConnection;
    std::vector<pid_t> untold;
    // Whether any descriptor said its connection: the kernel tells, and an
    // untold one serves no mount yet.
    bool told = false;
};

// Reads the processes below `proc` that hold /dev/fuse open.
FuseServers ReadFuseServers(const std::string& proc = "/proc");

// The connection number fdinfo gives for a FUSE mount of file system
// number `fileSystem` (the kernel's own device encoding).
unsigned FuseConnection(dev_t fileSystem);

// What the kernel says about the machine's devices and mounts, read once
// for a whole question.
struct DeviceView {
    explicit DeviceView(const std::string& root = "/",
                        const std::string& mountInfo = "/proc/self/mountinfo");
    SysfsBlockRegistry registry;
    BlockListing listing;
    MountTable mounts;
    // Each attached loop device's backing, by the loop's number: asked of
    // the loop device where the registry is the machine's own (root "/"),
    // else read from the registry's backing path.
    std::map<dev_t, LoopBacking> loops;
    // Read from the machine's /proc when a FUSE mount is there.
    FuseServers fuse;
};

// How what holds a path's data is reached from it, the weakest tie last.
enum class PathTie : int {
    kWritten = 0,  // the path's data is written there
    // Written there too, but inside an image file (or folder) that a FUSE
    // server holds open (ntfs-3g, fuse2fs, fusefat of a file).
    kThroughImageFile = 1,
    // Perhaps written there: held open by a FUSE server that may be the
    // mount's, where the kernel does not say which mount each serves.
    kPerhaps = 2,
    // Only read: a lower folder of an overlay, which never writes there.
    kLowerLayer = 3,
};

// The block devices and image files the data of the existing `path` lies on,
// each with its tie: the number the file system gives it, and the mount that
// holds it (by statx's mount id, else by the longest mount point) followed
// to its source: a block device node; every device of a btrfs file system
// (sysfs lists them); the lower folders of an overlay (only read), each
// followed the same way where its options' text still finds it, and its
// upper folder (the work folder lies on the same mount) only once the
// overlay's root shows that folder's own attributes, else `untold`; for a
// FUSE mount, never its source text (a name
// that may since lead elsewhere, or none), but what the processes serving
// it hold open (/proc/PID/fd): block devices, and image files and folders
// each placed by the mount it was opened through (fdinfo's mnt_id) or by
// its numbers. What lies below those (the disk of a partition, the file
// behind a loop device, the devices under a mapping) is not followed. A
// folder a server holds is followed with every mount below it (a server
// writing into it reaches them too); a mergerfs pool by every branch its
// control file names that it may write into, each a folder followed the
// same way. A server holding nothing that places its writes is untold,
// unless its writes provably leave the machine (its and its children's
// only ties are TCP connections to addresses not this machine's). A
// device or file reached by several ties keeps the strongest.
struct PathHolders {
    std::map<dev_t, PathTie> devices;
    std::map<FileId, PathTie> files;
    // Something written on the way cannot be told: a FUSE mount whose
    // server is not to be seen, or a file it holds that lies on nothing
    // mounted here.
    bool untold = false;
    // Of those, a FUSE mount whose server holds nothing that places what it
    // writes (no device, no file or folder on a disk: it writes by path or
    // over a connection) and is neither a pool whose branches can be read
    // nor one whose only connections leave the machine. `untold` is set too.
    bool untoldServer = false;
};
PathHolders HoldersOfPath(const std::string& path, const DeviceView& view);

// The same for everything written through `mount` (one of view.mounts),
// asked anew: for a FUSE mount, what its servers hold open now (a
// pass-through server holds the file beneath each file open through it) and
// the branches a pool names now.
PathHolders HoldersOfMount(const MountEntry& mount, const DeviceView& view);

// What holds the data of a file whose path cannot be trusted, by its
// numbers alone: the block device of its file system; the mounts of that
// anonymous number followed as above; else the btrfs file system one of
// whose subvolumes holds that inode under that number (each subvolume has
// a number of its own, which mountinfo never shows). `untold` when none
// does.
PathHolders HoldersOfFile(const FileId& file, const DeviceView& view);

// The branches a mergerfs pool's control file gives ("user.mergerfs.
// branches": "/a=RW:/b=NC:/c=RO", older versions' "srcmounts" without
// modes), each with whether new files or writes may land there (RW, NC:
// an existing file there is written in place); nullopt where the text
// does not read as such a list.
std::optional<std::vector<std::pair<std::string, bool>>> MergerfsBranches(const std::string& text);

// The folders an overlay mount's options name (lowerdir, upperdir, workdir
// and the "+" forms), decoded, in the order given; for tests.
std::vector<std::string> OverlayLayers(const std::string& superOptions);

// The same, each with its tie: lower and data folders are only read.
std::vector<std::pair<std::string, PathTie>> OverlayLayerTies(const std::string& superOptions);

// The mount holding `path`: statx's mount id where the kernel gives it,
// else the longest mount point that holds the resolved path.
std::optional<MountEntry> MountHolding(const std::string& path, const MountTable& mounts);

}  // namespace velmora::platform
