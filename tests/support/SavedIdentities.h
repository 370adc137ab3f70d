// What a saved result file says identifies the disk it was made from: its
// volume identities frame, read back as a load reads it. For the tests that
// save through the program's own roads and look into what was written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RSData.h"
#include "ResultFrames.h"
#include "VolumeIdentity.h"

namespace velmora::test {

// The frame's identities; nothing when the file cannot be read or holds no
// such frame, or the frame is damaged.
inline std::optional<std::vector<SaveRestoreResult::VolumeIdentity>> SavedVolumeIdentities(
    const std::string& path) {
    CRSData archive(kRSRead);
    if (!archive.StartRS(path.c_str(), 0))
        return std::nullopt;
    std::optional<std::vector<SaveRestoreResult::VolumeIdentity>> out;
    FILEHEADER header;
    if (archive.ReadFileHeader(header) &&
        archive.OpenFrame(SaveRestoreResult::frVolumeIdentities)) {
        SaveRestoreResult::FrameReader in(&archive);
        std::vector<SaveRestoreResult::VolumeIdentity> identities;
        if (SaveRestoreResult::ReadVolumeIdentities(in, &identities))
            out = std::move(identities);
        archive.CloseFrame();
    }
    archive.EndRS();
    return out;
}

// A FAT volume ID as mkfs.fat -i takes it ("1234ABCD") in the bytes its
// boot sector holds (little-endian).
inline std::vector<uint8_t> FatVolumeIdBytes(const std::string& hex) {
    const unsigned long value = std::stoul(hex, nullptr, 16);
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Whether `identities` name a volume whose serial is `serial`.
inline bool NamesSerial(const std::vector<SaveRestoreResult::VolumeIdentity>& identities,
                        const std::vector<uint8_t>& serial) {
    for (const SaveRestoreResult::VolumeIdentity& id : identities)
        if (id.serial == serial)
            return true;
    return false;
}

// The identities for a failure message.
inline std::string Describe(const std::vector<SaveRestoreResult::VolumeIdentity>& identities) {
    std::string out = std::to_string(identities.size()) + " identities:";
    for (const SaveRestoreResult::VolumeIdentity& id : identities) {
        out += " [at " + std::to_string(id.offset) + " kind " + std::to_string(id.kind) + " serial";
        for (uint8_t b : id.serial) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", b);
            out += hex;
        }
        out += "]";
    }
    return out;
}

}  // namespace velmora::test
