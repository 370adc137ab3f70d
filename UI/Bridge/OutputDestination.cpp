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
           problem <= OutputProblem::kOnScannedThroughMapping;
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
    }
    return "The folder cannot be used.";
}

OutputProblem HowOnScannedDevice(dev_t dev, const std::vector<dev_t>& scanned,
                                 const platform::BlockListing& listing) {
    const platform::BlockDevice* device = platform::FindBlockDevice(listing, dev);
    if (std::find(scanned.begin(), scanned.end(), dev) != scanned.end() || device == nullptr ||
        !device->whole)
        return OutputProblem::kOnScannedDevice;
    if (device->dmUuid.rfind("CRYPT-", 0) == 0)
        return OutputProblem::kOnScannedThroughEncrypted;
    if (device->dmUuid.rfind("LVM-", 0) == 0)
        return OutputProblem::kOnScannedThroughLvm;
    if (!device->dmUuid.empty() || device->bsdName.rfind("dm-", 0) == 0)
        return OutputProblem::kOnScannedThroughMapping;
    if (device->mdArray)
        return OutputProblem::kOnScannedThroughRaid;
    if (!device->backingFile.empty())
        return OutputProblem::kOnScannedThroughLoop;
    return OutputProblem::kOnScannedDevice;
}

std::set<dev_t> DevicesOnScanned(const std::vector<dev_t>& scanned,
                                 const platform::DeviceView& view) {
    const platform::BlockListing& listing = view.listing;
    std::set<dev_t> found(scanned.begin(), scanned.end());
    std::vector<dev_t> pending(scanned.begin(), scanned.end());
    auto add = [&](const platform::BlockDevice* device) {
        if (device != nullptr && found.size() < kMaxDevices &&
            found.insert(device->deviceId).second)
            pending.push_back(device->deviceId);
    };
    // Where each loop device's file lies, asked once: the file may sit on
    // btrfs or an overlay, whose numbers name no block device.
    std::vector<std::pair<const platform::BlockDevice*, std::set<dev_t>>> loops;
    for (const platform::BlockDevice& device : listing.devices) {
        if (!device.whole || device.backingFile.empty())
            continue;
        std::string backing = device.backingFile;
        constexpr const char* kDeleted = " (deleted)";
        if (backing.size() > 10 && backing.compare(backing.size() - 10, 10, kDeleted) == 0)
            backing.resize(backing.size() - 10);
        loops.emplace_back(&device, platform::BlockDevicesOfPath(backing, view));
    }
    for (;;) {
        while (!pending.empty()) {
            const dev_t dev = pending.back();
            pending.pop_back();
            const platform::BlockDevice* device = platform::FindBlockDevice(listing, dev);
            if (device == nullptr)
                continue;
            // Its partitions, and the devices made on it (LUKS, LVM, md).
            if (device->whole)
                for (const platform::BlockDevice* part :
                     platform::PartitionsOf(listing, device->bsdName))
                    add(part);
            for (const std::string& holder : device->holders)
                add(platform::FindBlockDevice(listing, holder));
        }
        // Loop devices whose file lies on a device found so far.
        for (const auto& [loop, under] : loops)
            if (found.count(loop->deviceId) == 0 &&
                std::any_of(under.begin(), under.end(),
                            [&](dev_t d) { return found.count(d) != 0; }))
                add(loop);
        if (pending.empty())
            return found;
    }
}

OutputDestination OutputDestination::Choose(const std::string& folder,
                                            const std::vector<dev_t>& scanned,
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
        // Judged by the block devices under the mount that holds the
        // folder, never by its own number alone: btrfs subvolumes and
        // overlays have numbers of their own that name no device.
        const platform::DeviceView view(deviceRoot);
        const std::set<dev_t> onScanned = DevicesOnScanned(scanned, view);
        for (dev_t dev : platform::BlockDevicesOfPath(existing, view)) {
            if (onScanned.count(dev) != 0) {
                out.problem_ = HowOnScannedDevice(dev, scanned, view.listing);
                return out;
            }
        }
    }
    out.problem_ = OutputProblem::kNone;
    out.folder_ = missing.empty() ? existing : (existing == "/" ? "" : existing) + "/" + missing;
    return out;
}

}  // namespace velmora::bridge
