// The one road of everything the program writes for the user (recovered
// files, saved results, disk images, the list of files not written): the
// destination is chosen once, resolved once and checked once, as the user
// who started the program, and then handed down as this value. Below it the
// engine's writer (platform/UserFiles.h, RecoveryOutput.h) makes every file
// and folder as that user, walking from the destination without following
// a link; a file that replaces another does so only once it is whole.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/PathDevices.h"

namespace velmora::bridge {

// The outcomes of the road, one form for all of them.
enum class OutputProblem : int {
    kNone = 0,
    kNotChosen = 1,        // no folder, or no absolute path
    kNoParent = 2,         // neither it nor a parent of it can be reached
    kNotAFolder = 3,       // it is there, but no folder
    kNoPermission = 4,     // the user may not write there
    kForeignLink = 5,      // a link on the way belongs to someone else
    kOnScannedDevice = 6,  // on the scanned device (or a partition of it)
    // On a device stacked on the scanned one, by the kind of that device:
    kOnScannedThroughEncrypted = 7,  // an encrypted (dm-crypt/LUKS) volume
    kOnScannedThroughLvm = 8,        // an LVM logical volume
    kOnScannedThroughRaid = 9,       // a software RAID (md) array
    kOnScannedThroughLoop = 10,      // a loop device backed by a file there
    kOnScannedThroughMapping = 11,   // another device-mapper device
    // In an overlay whose only ties to the scanned device are lower
    // folders: nothing written there lands on it, but the folder is made of
    // it (a system started from the scanned disk keeps what is written
    // there wherever its upper folder lies, often only in memory).
    kOnScannedThroughOverlay = 12,
    // It cannot be told whether what is written there lands on the scanned
    // data: a FUSE mount whose server is not to be seen or not told apart
    // from one holding an image there, a file that lies on nothing mounted
    // here, a device over the scanned one's disk whose sectors cannot be
    // read (a mapping), or the scanned mapping's own sectors unknown.
    kMayBeOnScanned = 13,
    // It cannot be told where the program serving a FUSE folder on the way
    // writes what it is given: it holds nothing open on a disk (it writes
    // by path: a bind, a pass-through, an encrypted folder), and is neither
    // a pool whose branches can be read nor a network folder whose writes
    // surely leave the machine.
    kMayBeOnScannedThroughServer = 14,
};

// Whether the outcome is one of the scanned device's (directly, stacked, an
// overlay made of it, or perhaps on it).
bool IsOnScannedDevice(OutputProblem problem);

// The words the user reads for an outcome (kNone: ""); the windows take
// theirs from the text table, these are for the log.
std::string OutputProblemWords(OutputProblem problem);

// What a scan reads: block devices (as stat's st_rdev gives them) and disk
// image files (as stat gives the file: a scanned image has no device
// number of its own).
struct ScannedSet {
    ScannedSet() = default;
    ScannedSet(std::vector<dev_t> devices, std::vector<platform::FileId> files = {})
        : devices(std::move(devices)), files(std::move(files)) {}
    ScannedSet(std::initializer_list<dev_t> devices) : devices(devices) {}
    // A block device by its number, a regular file by its numbers; anything
    // else adds nothing.
    void Add(const struct stat& st);
    bool empty() const { return devices.empty() && files.empty(); }

    std::vector<dev_t> devices;
    std::vector<platform::FileId> files;
};

// Everything whose data meets the data a scan reads, and how each lies on
// it.
struct OnScanned {
    // Block devices, each with the kOnScanned... outcome that names how
    // (kMayBeOnScanned where it cannot be told).
    std::map<dev_t, OutputProblem> devices;
    // Image files: the scanned ones and those a scanned loop device reads
    // (in part), the same way.
    std::map<platform::FileId, OutputProblem> files;
};

// The check of each file made in a destination on a FUSE mount, while the
// file is open and before any byte is written into it: what the mount's
// servers hold now (a pass-through server holds the file beneath ours) and
// the branches a pool names now, against what the scan reads. The devices
// and mounts are read once and again only when the mounts change, so a
// file costs the mount table and the walk of its server's descriptors.
// Called by the program with its own rights (the server's descriptors are
// root's to read), from any thread.
class DestinationFileCheck {
public:
    explicit DestinationFileCheck(ScannedSet scanned, std::string deviceRoot = "/",
                                  std::string mountInfo = "/proc/self/mountinfo");
    ~DestinationFileCheck();
    DestinationFileCheck(const DestinationFileCheck&) = delete;
    DestinationFileCheck& operator=(const DestinationFileCheck&) = delete;

    // How the file open as `fd` lies on the scanned data; kNone when it may
    // be written (kMayBeOnScanned where it can no longer be told).
    OutputProblem Check(int fd);
    // The first file's refusal; kNone while none was refused.
    OutputProblem refused() const;

private:
    void Refresh();

    const ScannedSet scanned_;
    const std::string deviceRoot_;
    const std::string mountInfo_;
    mutable std::mutex mutex_;
    // Under mutex_.
    std::unique_ptr<platform::DeviceView> view_;
    OnScanned on_;
    OutputProblem refused_ = OutputProblem::kNone;
};

class OutputDestination {
public:
    OutputDestination() = default;
    // Checks `folder` as the invoking user and against what the scan reads:
    // refused when a block device or image file under the mount that holds
    // it (through btrfs, an overlay, what a FUSE server holds open) meets
    // the scanned data (see DevicesOnScanned), and refused as perhaps on it
    // where that cannot be told. The devices are read from the registry
    // below `deviceRoot` (tests give a fake tree). A folder not made yet is
    // judged by its nearest existing parent.
    static OutputDestination Choose(const std::string& folder, const ScannedSet& scanned,
                                    const std::string& deviceRoot = "/");

    bool ok() const { return problem_ == OutputProblem::kNone; }
    OutputProblem problem() const { return problem_; }
    std::string Words() const { return OutputProblemWords(problem_); }
    // The folder as resolved (its existing part real); "" when refused.
    const std::string& folder() const { return folder_; }
    // For a destination on a FUSE mount (or one whose mount cannot be
    // told), the check every file made there takes while it is open; null
    // where the check made here holds for every file.
    std::shared_ptr<DestinationFileCheck> fileCheck() const { return fileCheck_; }

private:
    OutputProblem problem_ = OutputProblem::kNotChosen;
    std::string folder_;
    std::shared_ptr<DestinationFileCheck> fileCheck_;
};

// Everything whose data meets what `scanned` reads, judged by sectors. Down
// from each scanned device to what it lies on, each with the byte range the
// scanned data takes there: a partition's in its disk (sysfs start and
// size), a loop device's in the device or image file it reads (its offset
// and size), a mapping's or array's somewhere in the devices below it
// (sysfs holds no mapping tables: a range that cannot be read). Then every
// device is followed down the same way: one whose range meets a scanned
// range is on the scanned data (a sibling partition that does not meet is
// not), named by the first encrypted, LVM, RAID or mapped device on its way
// down; one where either range cannot be read perhaps is. A loop device
// over a file lying on what was found (wherever the file's mount leads:
// btrfs, an overlay, FUSE) is on it as a whole, and so again until nothing
// joins. A loop device is asked what it reads, never trusted by its path.
OnScanned DevicesOnScanned(const ScannedSet& scanned, const platform::DeviceView& view);

// How the existing folder `path` lies on what `scanned` reads: the devices
// and files under it (HoldersOfPath) against DevicesOnScanned, what is
// surely written there first, then what perhaps is, then an overlay's lower
// folder; kNone when none meets it. Choose's check, over a given view.
OutputProblem ProblemOnScanned(const std::string& path, const ScannedSet& scanned,
                               const platform::DeviceView& view);

// The same for what holds some data (HoldersOfPath, HoldersOfMount) against
// what was found on the scanned data.
OutputProblem ProblemOfHolders(const platform::PathHolders& holders, const OnScanned& on);

}  // namespace velmora::bridge
