// What a whole disk says of itself, apart from anything written on it: the
// device's own model, serial number and world-wide name as the kernel and
// udev give them, and for a loop device the file or device it reads. A
// result file records it so that a load can tell two disks apart whose
// bytes say nothing (a stick whose start was wiped, two sticks of one make
// with blank or cloned volumes).
#pragma once

#include <optional>
#include <string>

#include "platform/PathDevices.h"

namespace velmora::platform {

struct DiskSelf {
    std::string model;       // sysfs device/model (vendor and model text)
    std::string serial;      // sysfs device/serial
    std::string vpdSerial;   // sysfs device/vpd_pg80: the unit serial number page
    std::string wwid;        // sysfs device/wwid
    std::string udevSerial;  // udev ID_SERIAL_SHORT, else ID_SERIAL
    std::string udevWwn;     // udev ID_WWN
    // sysfs removable: the medium can be taken out of the device (a card
    // reader's slot, and many sticks say so too); what the device says of
    // itself then names the device, not necessarily the medium in it.
    bool removable = false;
    // A loop device: what it reads, as the loop device says (never by its
    // path alone); none for other disks, or where it cannot be asked.
    std::optional<LoopBacking> loop;
};

// What the disk holding the block device `bsdName` ("sdb", "sdb1",
// "loop3") says of itself, read below `root` (sysfs at <root>/sys, udev's
// database at <root>/run/udev/data); a partition answers for its disk.
// nullopt when no such device is listed. A loop device is asked through
// its node only where `root` is the machine's own ("/").
std::optional<DiskSelf> ReadDiskSelf(const std::string& bsdName, const std::string& root = "/");

}  // namespace velmora::platform
