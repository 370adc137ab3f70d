#include "OutputDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/MountInfo.h"
#include "platform/UserFiles.h"

namespace velmora::bridge {

namespace {

// Bounds against a damaged or cyclic listing.
constexpr size_t kMaxDevices = 4096;

bool IsFuseMount(const platform::MountEntry& mount) {
    return major(mount.deviceId) == 0 &&
           (mount.fsType == "fuse" || mount.fsType.rfind("fuse.", 0) == 0);
}

}  // namespace

bool IsOnScannedDevice(OutputProblem problem) {
    return problem >= OutputProblem::kOnScannedDevice &&
           problem <= OutputProblem::kMayBeOnScannedThroughServer;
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
        case OutputProblem::kMayBeOnScanned:
            return "It cannot be told whether this folder lies on the disk being scanned (a "
                   "mounted disk image or a device over that disk whose place cannot be read); "
                   "writing there might overwrite the files being recovered.";
        case OutputProblem::kMayBeOnScannedThroughServer:
            return "It cannot be told where the program serving this folder writes what it is "
                   "given (it holds nothing open on a disk); writing there might overwrite the "
                   "files being recovered.";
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

// How a device made on others (a sysfs holder) lies on them, by its kind.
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
// still the very file the loop reads, else by the file's numbers alone (the
// file deleted, its folder mounted over, or the loop set up in another
// mount namespace).
platform::PathHolders HoldersOfLoopFile(const platform::LoopBacking& backing,
                                        const platform::DeviceView& view) {
    struct stat st {};
    if (!backing.path.empty() && ::stat(backing.path.c_str(), &st) == 0 &&
        st.st_dev == backing.file.device && st.st_ino == backing.file.inode)
        return platform::HoldersOfPath(backing.path, view);
    return platform::HoldersOfFile(backing.file, view);
}

constexpr uint64_t kToEnd = UINT64_MAX;
constexpr int kMaxDepth = 16;

// A block device or an image file.
struct Place {
    dev_t device = 0;
    platform::FileId file;
    friend auto operator<=>(const Place&, const Place&) = default;
};

// Bytes [begin, end) of a place. An exact span is those bytes; an inexact
// one some of them, which cannot be told.
struct Span {
    uint64_t begin = 0;
    uint64_t end = kToEnd;
    bool exact = true;
};

uint64_t AddCapped(uint64_t a, uint64_t b) {
    return a > kToEnd - b ? kToEnd : a + b;
}

// Where `span` of a view lies in what is beneath it: the view starts
// `offset` bytes in and is `size` bytes long.
Span Beneath(const Span& span, uint64_t offset, uint64_t size) {
    return {AddCapped(offset, std::min(span.begin, size)),
            AddCapped(offset, std::min(span.end, size)), span.exact};
}

bool Meet(const Span& a, const Span& b) {
    return a.begin < b.end && b.begin < a.end;
}

// The scanned data a place holds.
struct Extent {
    Span span;
    OutputProblem how;
};

class Sectors {
public:
    explicit Sectors(const platform::DeviceView& view) : view_(view) {
        for (const platform::BlockDevice& device : view.listing.devices)
            for (const std::string& name : device.holders)
                below_[name].push_back(&device);
    }

    // Calls visit(place, span, kind) for `place` and each place beneath it
    // with where `span` of it lies there; `kind` is the outcome of the first
    // mapping or array stepped down from, or kNone.
    template <class Visit>
    void Down(const Place& place, const Span& span, OutputProblem kind, int depth,
              Visit&& visit) const {
        visit(place, span, kind);
        if (depth >= kMaxDepth || place.device == 0)
            return;
        const platform::BlockDevice* device =
            platform::FindBlockDevice(view_.listing, place.device);
        if (device == nullptr)
            return;
        if (!device->whole) {
            if (const platform::BlockDevice* disk =
                    platform::FindBlockDevice(view_.listing, device->parentBsd))
                Down(Place{disk->deviceId, {}},
                     Beneath(span, device->startBytes, device->sizeBytes), kind, depth + 1, visit);
            return;
        }
        const auto loop = view_.loops.find(device->deviceId);
        if (loop != view_.loops.end()) {
            Place read;
            if (loop->second.device != 0)
                read.device = loop->second.device;
            else if (loop->second.file != platform::FileId{})
                read.file = loop->second.file;
            else
                return;
            // Without its offset only the whole of what it reads bounds it.
            const Span there = device->loopOffset
                                   ? Beneath(span, *device->loopOffset, device->sizeBytes)
                                   : Span{0, kToEnd, false};
            Down(read, there, kind, depth + 1, visit);
            return;
        }
        const auto below = below_.find(device->bsdName);
        if (below == below_.end())
            return;
        // Which sectors of each a mapping or an array takes cannot be read.
        const OutputProblem through = kind == OutputProblem::kNone ? HolderKind(*device) : kind;
        for (const platform::BlockDevice* under : below->second)
            Down(Place{under->deviceId, {}},
                 Span{0, under->sizeBytes != 0 ? under->sizeBytes : kToEnd, false}, through,
                 depth + 1, visit);
    }

private:
    const platform::DeviceView& view_;
    std::map<std::string, std::vector<const platform::BlockDevice*>> below_;
};

// How `place` lies on the scanned data: its certain outcome, else
// kMayBeOnScanned, else kNone.
OutputProblem Judge(const Sectors& sectors, const std::map<Place, std::vector<Extent>>& scanned,
                    const Place& place) {
    OutputProblem certain = OutputProblem::kNone;
    bool perhaps = false;
    sectors.Down(place, Span{}, OutputProblem::kNone, 0,
                 [&](const Place& at, const Span& span, OutputProblem kind) {
                     const auto found = scanned.find(at);
                     if (found == scanned.end() || certain != OutputProblem::kNone)
                         return;
                     for (const Extent& extent : found->second) {
                         if (!Meet(span, extent.span))
                             continue;
                         // Some unknown part of a span lies in the scanned
                         // bytes for sure only when all of it does.
                         const bool sure =
                             extent.span.exact && (span.exact || (extent.span.begin <= span.begin &&
                                                                  span.end <= extent.span.end));
                         if (!sure) {
                             perhaps = true;
                             continue;
                         }
                         certain = kind != OutputProblem::kNone ? kind : extent.how;
                         return;
                     }
                 });
    if (certain != OutputProblem::kNone)
        return certain;
    return perhaps ? OutputProblem::kMayBeOnScanned : OutputProblem::kNone;
}

}  // namespace

OnScanned DevicesOnScanned(const ScannedSet& scanned, const platform::DeviceView& view) {
    const Sectors sectors(view);
    // The scanned data where it lies: in each scanned device or file, and in
    // each place beneath them.
    std::map<Place, std::vector<Extent>> extents;
    auto mark = [&](const Place& at, const Span& span, OutputProblem how) {
        std::vector<Extent>& list = extents[at];
        if (list.size() < kMaxDevices)
            list.push_back({span, how});
    };
    for (const dev_t dev : scanned.devices)
        sectors.Down(Place{dev, {}}, Span{}, OutputProblem::kNone, 0,
                     [&](const Place& at, const Span& span, OutputProblem) {
                         mark(at, span, OutputProblem::kOnScannedDevice);
                     });
    for (const platform::FileId& file : scanned.files)
        mark(Place{0, file}, Span{}, OutputProblem::kOnScannedDevice);
    // What holds each loop device's file, asked once: the file may sit on
    // btrfs, an overlay or a FUSE mount, whose numbers name no block device.
    struct Loop {
        dev_t dev;
        platform::PathHolders under;
        OutputProblem joined = OutputProblem::kNone;
    };
    std::vector<Loop> loops;
    for (const auto& [dev, backing] : view.loops) {
        if (backing.device != 0 || backing.file == platform::FileId{})
            continue;
        loops.push_back({dev, HoldersOfLoopFile(backing, view)});
    }
    OnScanned on;
    // Each round joins a loop device or makes one sure: a bound walk.
    for (size_t round = 0; round <= 2 * loops.size(); ++round) {
        on.devices.clear();
        on.files.clear();
        auto judge = [&](const Place& place) {
            const OutputProblem how = Judge(sectors, extents, place);
            if (how == OutputProblem::kNone)
                return;
            if (place.device != 0)
                on.devices.emplace(place.device, how);
            else
                on.files.emplace(place.file, how);
        };
        for (const platform::BlockDevice& device : view.listing.devices)
            judge(Place{device.deviceId, {}});
        for (const auto& [place, list] : extents)
            judge(place);
        // A loop device over a file lying on what was found (an image
        // stored there) writes there as a whole. Only what it writes into
        // counts: an overlay's lower folder is never written through it.
        bool joined = false;
        for (Loop& loop : loops) {
            if (loop.joined != OutputProblem::kNone &&
                loop.joined != OutputProblem::kMayBeOnScanned)
                continue;
            OutputProblem how =
                loop.under.untold ? OutputProblem::kMayBeOnScanned : OutputProblem::kNone;
            auto weigh = [&](OutputProblem found, platform::PathTie tie) {
                if (tie == platform::PathTie::kLowerLayer)
                    return;
                if (found != OutputProblem::kMayBeOnScanned && tie != platform::PathTie::kPerhaps)
                    how = OutputProblem::kOnScannedThroughLoop;
                else if (how == OutputProblem::kNone)
                    how = OutputProblem::kMayBeOnScanned;
            };
            for (const auto& [dev, tie] : loop.under.devices)
                if (const auto found = on.devices.find(dev); found != on.devices.end())
                    weigh(found->second, tie);
            for (const auto& [file, tie] : loop.under.files)
                if (const auto found = on.files.find(file); found != on.files.end())
                    weigh(found->second, tie);
            if (how == OutputProblem::kNone || how == loop.joined)
                continue;
            loop.joined = how;
            joined = true;
            mark(Place{loop.dev, {}}, Span{0, kToEnd, how != OutputProblem::kMayBeOnScanned}, how);
        }
        if (!joined)
            break;
    }
    return on;
}

OutputProblem ProblemOnScanned(const std::string& path, const ScannedSet& scanned,
                               const platform::DeviceView& view) {
    // Judged by the block devices and image files under the mount that
    // holds the folder, never by its own number alone: btrfs
    // subvolumes, overlays and FUSE have numbers of their own that name
    // no device. What is written there counts before what is only read.
    return ProblemOfHolders(platform::HoldersOfPath(path, view), DevicesOnScanned(scanned, view));
}

OutputProblem ProblemOfHolders(const platform::PathHolders& holders, const OnScanned& on) {
    // What is surely written onto the scanned data counts first (what
    // is written there directly before what goes through an image
    // file), then what perhaps is, then a lower folder of an overlay
    // (only read).
    OutputProblem worst = OutputProblem::kNone;
    int worstRank = 0;
    auto weigh = [&](platform::PathTie tie, OutputProblem how) {
        int rank = static_cast<int>(tie);
        if (tie == platform::PathTie::kLowerLayer) {
            // Overlays never write into their lower folders; one that
            // perhaps lies on the scanned data harms nothing there.
            if (how == OutputProblem::kMayBeOnScanned)
                return;
            how = OutputProblem::kOnScannedThroughOverlay;
        } else if (how == OutputProblem::kMayBeOnScanned || tie == platform::PathTie::kPerhaps) {
            how = OutputProblem::kMayBeOnScanned;
            rank = static_cast<int>(platform::PathTie::kPerhaps);
        }
        if (worst == OutputProblem::kNone || rank < worstRank) {
            worst = how;
            worstRank = rank;
        }
    };
    for (const auto& [dev, tie] : holders.devices) {
        const auto found = on.devices.find(dev);
        if (found != on.devices.end())
            weigh(tie, tie == platform::PathTie::kThroughImageFile &&
                               found->second != OutputProblem::kMayBeOnScanned
                           ? OutputProblem::kOnScannedThroughLoop
                           : found->second);
    }
    for (const auto& [file, tie] : holders.files) {
        const auto found = on.files.find(file);
        if (found != on.files.end())
            weigh(tie, found->second);
    }
    if (holders.untold)
        weigh(platform::PathTie::kWritten, OutputProblem::kMayBeOnScanned);
    // Said in words of its own: the folder's server, not a device, is what
    // cannot be placed.
    if (holders.untoldServer && worst == OutputProblem::kMayBeOnScanned)
        worst = OutputProblem::kMayBeOnScannedThroughServer;
    return worst;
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
        const platform::DeviceView view(deviceRoot);
        const OutputProblem problem = ProblemOnScanned(existing, scanned, view);
        if (problem != OutputProblem::kNone) {
            out.problem_ = problem;
            return out;
        }
        // A FUSE server places each new file anew (a pool by its policy and
        // branches, which may change while a recovery runs): every file
        // made there is judged again while it is open.
        const std::optional<platform::MountEntry> mount =
            platform::MountHolding(existing, view.mounts);
        if (!mount || IsFuseMount(*mount))
            out.fileCheck_ = std::make_shared<DestinationFileCheck>(scanned, deviceRoot);
    }
    out.problem_ = OutputProblem::kNone;
    out.folder_ = missing.empty() ? existing : (existing == "/" ? "" : existing) + "/" + missing;
    return out;
}

DestinationFileCheck::DestinationFileCheck(ScannedSet scanned, std::string deviceRoot,
                                           std::string mountInfo)
    : scanned_(std::move(scanned)),
      deviceRoot_(std::move(deviceRoot)),
      mountInfo_(std::move(mountInfo)) {}

DestinationFileCheck::~DestinationFileCheck() = default;

void DestinationFileCheck::Refresh() {
    view_ = std::make_unique<platform::DeviceView>(deviceRoot_, mountInfo_);
    on_ = DevicesOnScanned(scanned_, *view_);
}

OutputProblem DestinationFileCheck::Check(int fd) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!view_)
        Refresh();
    // The view is read again only when the mounts changed since (a branch
    // on a disk mounted meanwhile, a server started again): reading the
    // mount table is cheap, the devices' registry is not.
    const platform::MountTable now(mountInfo_);
    auto ids = [](const platform::MountTable& table) {
        std::vector<std::pair<int, dev_t>> list;
        for (const platform::MountEntry& entry : table.entries())
            list.emplace_back(entry.mountId, entry.deviceId);
        return list;
    };
    bool fresh = false;
    if (ids(now) != ids(view_->mounts)) {
        Refresh();
        fresh = true;
    }
    OutputProblem problem = OutputProblem::kMayBeOnScanned;
    struct statx sx {};
    const bool told =
        ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0;
    for (int pass = 0; told && pass < 2; ++pass) {
        const platform::MountEntry* mount = nullptr;
        for (const platform::MountEntry& entry : view_->mounts.entries())
            if (static_cast<uint64_t>(entry.mountId) == sx.stx_mnt_id)
                mount = &entry;
        const platform::PathHolders holders =
            mount != nullptr ? platform::HoldersOfMount(*mount, *view_) : platform::PathHolders{};
        // A device or mount the view does not know came since it was read.
        bool unknown = mount == nullptr;
        for (const auto& [dev, tie] : holders.devices)
            if (major(dev) != 0 && platform::FindBlockDevice(view_->listing, dev) == nullptr)
                unknown = true;
        if (unknown && !fresh) {
            Refresh();
            fresh = true;
            continue;
        }
        if (mount != nullptr)
            problem = ProblemOfHolders(holders, on_);
        break;
    }
    if (problem != OutputProblem::kNone && refused_ == OutputProblem::kNone)
        refused_ = problem;
    return problem;
}

OutputProblem DestinationFileCheck::refused() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return refused_;
}

}  // namespace velmora::bridge
