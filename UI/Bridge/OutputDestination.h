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
};

// Whether the outcome is one of the scanned device's (directly, stacked, or
// an overlay made of it).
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

// Everything whose data is the data a scan reads, and how each lies on it.
struct OnScanned {
    // Block devices, each with the kOnScanned... outcome that names how.
    std::map<dev_t, OutputProblem> devices;
    // Image files: the scanned ones and those behind a scanned loop device.
    std::set<platform::FileId> files;
};

class OutputDestination {
public:
    OutputDestination() = default;
    // Checks `folder` as the invoking user and against what the scan reads:
    // refused when a block device or image file under the mount that holds
    // it (through btrfs, an overlay, FUSE of a device or of an image file)
    // is one of `scanned`, stacked on one (partitions, LUKS, LVM, md, loop
    // devices over it or over a file on it) or beneath a scanned loop
    // device. The devices are read from the registry below `deviceRoot`
    // (tests give a fake tree). A folder not made yet is judged by its
    // nearest existing parent.
    static OutputDestination Choose(const std::string& folder, const ScannedSet& scanned,
                                    const std::string& deviceRoot = "/");

    bool ok() const { return problem_ == OutputProblem::kNone; }
    OutputProblem problem() const { return problem_; }
    std::string Words() const { return OutputProblemWords(problem_); }
    // The folder as resolved (its existing part real); "" when refused.
    const std::string& folder() const { return folder_; }

private:
    OutputProblem problem_ = OutputProblem::kNotChosen;
    std::string folder_;
};

// Everything whose data is what `scanned` reads. Down from each scanned
// device that is a loop device (or a partition of one): the device or image
// file it reads, and on down. Then up from all of those: partitions, the
// devices made on them (sysfs holders: LUKS, LVM, md), loop devices over one
// of them, over a scanned image file or over a file lying on one of them
// (wherever the file's mount leads: btrfs, an overlay, FUSE), again and
// again until nothing joins. A loop device is asked what it reads, never
// trusted by its path. The disks beneath a scanned partition or mapping are
// not taken (their other partitions hold no scanned data); a loop device's
// backing is, since writing into it writes what the loop device shows.
OnScanned DevicesOnScanned(const ScannedSet& scanned, const platform::DeviceView& view);

}  // namespace velmora::bridge
