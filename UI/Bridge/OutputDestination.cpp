#include "OutputDestination.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/UserFiles.h"

namespace velmora::bridge {

namespace {

// Bounds against a damaged or cyclic listing.
constexpr size_t kMaxDevices = 4096;

}  // namespace

bool IsOnScannedDevice(OutputProblem problem) {
    return problem >= OutputProblem::kOnScannedDevice &&
           problem <= OutputProblem::kOnScannedThroughOverlay;
}

std::string OutputProblemWords(OutputProblem problem) {
    constexpr const char* kOverwrite = "; writing there would overwrite the files being recovered.";
    switch (problem) {
        case OutputProblem::kNone:
            return {};
        case OutputProblem::kNotChosen:
            return "No folder was chosen.";
        case OutputProblem::kNoParent:
            return "The folder cannot be reached.";
        case OutputProblem::kNotAFolder:
            return "The place chosen is not a folder.";
        case OutputProblem::kNoPermission:
            return "You are not allowed to write in this folder.";
        case OutputProblem::kForeignLink:
            return "The path passes through a link that belongs to another user.";
        case OutputProblem::kOnScannedDevice:
            return std::string("This folder is on the disk being scanned") + kOverwrite;
        case OutputProblem::kOnScannedThroughEncrypted:
            return std::string(
                       "This folder is on the disk being scanned (through an encrypted "
                       "volume)") +
                   kOverwrite;
        case OutputProblem::kOnScannedThroughLvm:
            return std::string("This folder is on the disk being scanned (through an LVM volume)") +
                   kOverwrite;
        case OutputProblem::kOnScannedThroughRaid:
            return std::string("This folder is on the disk being scanned (through a RAID array)") +
                   kOverwrite;
        case OutputProblem::kOnScannedThroughLoop:
            return std::string(
                       "This folder is on the disk being scanned (through a disk image "
                       "stored on it)") +
                   kOverwrite;
        case OutputProblem::kOnScannedThroughMapping:
            return std::string(
                       "This folder is on the disk being scanned (through a mapped "
                       "device)") +
                   kOverwrite;
        case OutputProblem::kOnScannedThroughOverlay:
            return "This folder is in an overlay file system whose lower layer is on the disk "
                   "being "
                   "scanned, as when the computer was started from that disk. What is saved there "
                   "may be kept only until the computer is turned off.";
    }
    return "The folder cannot be used.";
}

void ScannedSet::Add(const struct stat& st) {
    if (S_ISBLK(st.st_mode))
        devices.push_back(st.st_rdev);
    else if (S_ISREG(st.st_mode))
        files.push_back({st.st_dev, st.st_ino});
}

namespace {

// How a device made on a found one (a sysfs holder) lies on it, by its kind.
OutputProblem HolderKind(const platform::BlockDevice& device) {
    if (device.dmUuid.rfind("CRYPT-", 0) == 0)
        return OutputProblem::kOnScannedThroughEncrypted;
    if (device.dmUuid.rfind("LVM-", 0) == 0)
        return OutputProblem::kOnScannedThroughLvm;
    if (!device.dmUuid.empty() || device.bsdName.rfind("dm-", 0) == 0)
        return OutputProblem::kOnScannedThroughMapping;
    if (device.mdArray)
        return OutputProblem::kOnScannedThroughRaid;
    return OutputProblem::kOnScannedDevice;
}

// What holds a loop device's file: through its path while that path is
// still the very file the loop reads, else by its file system's number
// alone (the file deleted, its folder mounted over, or the loop set up in
// another mount namespace).
platform::PathHolders HoldersOfLoopFile(const platform::LoopBacking& backing,
                                        const platform::DeviceView& view) {
    struct stat st {};
    if (!backing.path.empty() && ::stat(backing.path.c_str(), &st) == 0 &&
        st.st_dev == backing.file.device && st.st_ino == backing.file.inode)
        return platform::HoldersOfPath(backing.path, view);
    return platform::HoldersOfFileSystem(backing.file.device, view);
}

}  // namespace

OnScanned DevicesOnScanned(const ScannedSet& scanned, const platform::DeviceView& view) {
    const platform::BlockListing& listing = view.listing;
    OnScanned on;
    std::vector<dev_t> pending;
    auto join = [&](dev_t dev, OutputProblem how) {
        if (dev != 0 && on.devices.size() < kMaxDevices && on.devices.emplace(dev, how).second)
            pending.push_back(dev);
    };
    on.files.insert(scanned.files.begin(), scanned.files.end());
    // Down: what a scanned loop device (or a partition of one) reads is
    // scanned data too; writing into it writes what the scan reads.
    std::vector<dev_t> down(scanned.devices.begin(), scanned.devices.end());
    for (size_t i = 0; i < down.size() && i < kMaxDevices; ++i) {
        join(down[i], OutputProblem::kOnScannedDevice);
        const platform::BlockDevice* device = platform::FindBlockDevice(listing, down[i]);
        if (device != nullptr && !device->whole)
            device = platform::FindBlockDevice(listing, device->parentBsd);
        if (device == nullptr)
            continue;
        const auto loop = view.loops.find(device->deviceId);
        if (loop == view.loops.end())
            continue;
        const platform::LoopBacking& backing = loop->second;
        if (backing.device != 0) {
            if (std::find(down.begin(), down.end(), backing.device) == down.end())
                down.push_back(backing.device);
        } else if (backing.file != platform::FileId{}) {
            on.files.insert(backing.file);
        }
    }
    // What holds each loop device's file, asked once: the file may sit on
    // btrfs, an overlay or a FUSE mount, whose numbers name no block device.
    struct Loop {
        dev_t dev;
        const platform::LoopBacking* backing;
        platform::PathHolders under;
    };
    std::vector<Loop> loops;
    for (const auto& [dev, backing] : view.loops) {
        Loop loop{dev, &backing, {}};
        if (backing.device == 0 && backing.file != platform::FileId{})
            loop.under = HoldersOfLoopFile(backing, view);
        loops.push_back(std::move(loop));
    }
    // Only what a loop device writes into counts: an overlay's lower folder
    // is never written through it.
    auto writesOnFound = [&](const platform::PathHolders& under) {
        for (const auto& [dev, tie] : under.devices)
            if (tie != platform::PathTie::kLowerLayer && on.devices.count(dev) != 0)
                return true;
        for (const auto& [file, tie] : under.files)
            if (tie != platform::PathTie::kLowerLayer && on.files.count(file) != 0)
                return true;
        return false;
    };
    for (;;) {
        while (!pending.empty()) {
            const dev_t dev = pending.back();
            pending.pop_back();
            const platform::BlockDevice* device = platform::FindBlockDevice(listing, dev);
            if (device == nullptr)
                continue;
            const OutputProblem how = on.devices[dev];
            // Its partitions lie on it as it lies on the scanned device;
            // the devices made on it (LUKS, LVM, md) by their kind.
            if (device->whole)
                for (const platform::BlockDevice* part :
                     platform::PartitionsOf(listing, device->bsdName))
                    join(part->deviceId, how);
            for (const std::string& name : device->holders)
                if (const platform::BlockDevice* holder = platform::FindBlockDevice(listing, name))
                    join(holder->deviceId, HolderKind(*holder));
        }
        // Loop devices over a device found so far (a view of it), over a
        // scanned image file (the scanned data itself), or over a file
        // lying on what was found (an image stored there).
        for (const Loop& loop : loops) {
            if (on.devices.count(loop.dev) != 0)
                continue;
            if (loop.backing->device != 0) {
                const auto found = on.devices.find(loop.backing->device);
                if (found != on.devices.end())
                    join(loop.dev, found->second);
            } else if (on.files.count(loop.backing->file) != 0) {
                join(loop.dev, OutputProblem::kOnScannedDevice);
            } else if (writesOnFound(loop.under)) {
                join(loop.dev, OutputProblem::kOnScannedThroughLoop);
            }
        }
        if (pending.empty())
            return on;
    }
}

OutputDestination OutputDestination::Choose(const std::string& folder, const ScannedSet& scanned,
                                            const std::string& deviceRoot) {
    OutputDestination out;
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string existing;
    std::string missing;
    switch (platform::CheckFolderForUser(base, &existing, &missing)) {
        case platform::FolderCheck::kUsable:
            break;
        case platform::FolderCheck::kNotAbsolute:
            out.problem_ = OutputProblem::kNotChosen;
            return out;
        case platform::FolderCheck::kNoParent:
            out.problem_ = OutputProblem::kNoParent;
            return out;
        case platform::FolderCheck::kNotAFolder:
            out.problem_ = OutputProblem::kNotAFolder;
            return out;
        case platform::FolderCheck::kNoPermission:
            out.problem_ = OutputProblem::kNoPermission;
            return out;
        case platform::FolderCheck::kForeignLink:
            out.problem_ = OutputProblem::kForeignLink;
            return out;
    }
    struct stat st {};
    if (::stat(existing.c_str(), &st) != 0) {
        out.problem_ = OutputProblem::kNoParent;
        return out;
    }
    if (!scanned.empty()) {
        // Judged by the block devices and image files under the mount that
        // holds the folder, never by its own number alone: btrfs
        // subvolumes, overlays and FUSE have numbers of their own that name
        // no device. What is written there counts before what is only read.
        const platform::DeviceView view(deviceRoot);
        const OnScanned on = DevicesOnScanned(scanned, view);
        const platform::PathHolders holders = platform::HoldersOfPath(existing, view);
        OutputProblem worst = OutputProblem::kNone;
        platform::PathTie worstTie = platform::PathTie::kLowerLayer;
        auto weigh = [&](platform::PathTie tie, OutputProblem how) {
            // Overlays never write into their lower folders.
            if (tie == platform::PathTie::kLowerLayer)
                how = OutputProblem::kOnScannedThroughOverlay;
            if (worst == OutputProblem::kNone || tie < worstTie) {
                worst = how;
                worstTie = tie;
            }
        };
        for (const auto& [dev, tie] : holders.devices) {
            const auto found = on.devices.find(dev);
            if (found != on.devices.end())
                weigh(tie, tie == platform::PathTie::kThroughImageFile
                               ? OutputProblem::kOnScannedThroughLoop
                               : found->second);
        }
        for (const auto& [file, tie] : holders.files)
            if (on.files.count(file) != 0)
                weigh(tie, OutputProblem::kOnScannedDevice);
        if (worst != OutputProblem::kNone) {
            out.problem_ = worst;
            return out;
        }
    }
    out.problem_ = OutputProblem::kNone;
    out.folder_ = missing.empty() ? existing : (existing == "/" ? "" : existing) + "/" + missing;
    return out;
}

}  // namespace velmora::bridge
