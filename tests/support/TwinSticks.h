// Two USB sticks of one make for the tests of a saved result replayed onto
// the wrong disk: images of one size, named "stick.img" each in a folder of
// its own (a loop disk is named by its file, so both sticks have one name),
// made by mkfs.fat or mkfs.exfat and mtools; the scanned one holds
// kTwinFiles files, its twin files of the same names and other bytes, all
// or the first few deleted since (what a quick scan shows); the start of
// either may be wiped, so that nothing there says what it is. And the swap
// itself: a loop
// device made to read the other image, as if the sticks had been plugged in
// the other way round.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace velmora::test {

constexpr off_t kTwinStickBytes = 64 << 20;
constexpr int kTwinFiles = 24;

// The bytes of the scanned stick's file `index` (a twin holds them
// inverted): each file its own, a few KiB to a hundred. Each is a bitmap
// by its header (its length in it), so that a deep scan of a stick whose
// file system is gone still finds the files by their content, whole.
inline std::vector<uint8_t> TwinFileBytes(int index) {
    std::vector<uint8_t> bytes(static_cast<size_t>(3000 + index * 4093));
    uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // "BM", the file's length, two zero reserved words, where the pixels
    // begin, and an info header of version 3.
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<uint32_t>(bytes.size()));
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    return bytes;
}

// "F00.BIN" and on; a deleted FAT entry loses the first letter.
inline std::string TwinFileName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.BIN", index);
    return name;
}

// A system tool's path, "" when it is not installed.
inline std::string TwinTool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        struct stat st {};
        if (::stat((dir + name).c_str(), &st) == 0)
            return dir + name;
    }
    return {};
}

struct TwinStickPlan {
    std::string fileSystem;  // "fat32" or "exfat"
    std::string label;
    std::string serial;  // FAT volume ID, 8 hex digits; empty: the tool's own
    // FAT only: the kTwinFiles files in its root, deleted, with their own
    // bytes or (a twin's) others under their names.
    enum Files { kNone, kTheFiles, kOtherBytes } files = kNone;
    int deleted = kTwinFiles;  // the first this many of them
    // Bytes zeroed at the image's start once the files are in: the boot
    // sector, its copy and the first FAT's start gone.
    off_t wipedStart = 0;
};

// Makes the stick in `folder` (made if missing); its image's path.
inline std::string MakeTwinStick(const std::string& folder, const TwinStickPlan& plan) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const std::string image = folder + "/stick.img";
    { std::ofstream out(image, std::ios::binary | std::ios::trunc); }
    fs::resize_file(image, kTwinStickBytes);
    if (plan.fileSystem == "exfat") {
        EXPECT_TRUE(RunProgram({TwinTool("mkfs.exfat"), "-L", plan.label, image}));
        return image;
    }
    std::vector<std::string> mkfs = {TwinTool("mkfs.fat"), "-F", "32", "-n", plan.label};
    if (!plan.serial.empty())
        mkfs.insert(mkfs.end(), {"-i", plan.serial});
    mkfs.push_back(image);
    EXPECT_TRUE(RunProgram(mkfs));
    for (int i = 0; plan.files != TwinStickPlan::kNone && i < kTwinFiles; ++i) {
        const std::string source = folder + "/" + TwinFileName(i);
        std::vector<uint8_t> bytes = TwinFileBytes(i);
        if (plan.files == TwinStickPlan::kOtherBytes)
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(~b);
        WriteFile(source, bytes);
        EXPECT_TRUE(RunProgram({TwinTool("mcopy"), "-i", image, source, "::/" + TwinFileName(i)}));
        fs::remove(source);
    }
    for (int i = 0; plan.files != TwinStickPlan::kNone && i < plan.deleted; ++i)
        EXPECT_TRUE(RunProgram({TwinTool("mdel"), "-i", image, "::/" + TwinFileName(i)}));
    if (plan.wipedStart > 0) {
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        const std::string zeros(static_cast<size_t>(plan.wipedStart), '\0');
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        EXPECT_TRUE(out.flush().good()) << "wiping the start of " << image;
    }
    return image;
}

// The loop device `node` (attached read-only) reads `image` from now on:
// another stick plugged in where it was, as the program sees it. False
// with errno.
inline bool PutInPlace(const std::string& node, const std::string& image) {
    const int device = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    const int file = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const bool changed = device >= 0 && file >= 0 && ::ioctl(device, LOOP_CHANGE_FD, file) == 0 &&
                         ::ioctl(device, BLKFLSBUF, 0) == 0;
    const int error = errno;
    if (file >= 0)
        ::close(file);
    if (device >= 0)
        ::close(device);
    errno = error;
    return changed;
}

}  // namespace velmora::test
