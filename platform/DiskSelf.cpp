#include "platform/DiskSelf.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::platform {

namespace {

// The most read of any one attribute: a serial or a model is a few dozen
// bytes, a vpd page at most a few hundred.
constexpr std::streamsize kMaxAttribute = 4096;

std::string ReadAttribute(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text(static_cast<size_t>(kMaxAttribute), '\0');
    in.read(text.data(), kMaxAttribute);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Printable text with the padding the kernel and firmware leave around it
// (spaces, newlines, NULs) taken off; a value of nothing but padding is
// none.
std::string Trimmed(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7F ? c : ' ');
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The unit serial number page: a four-byte header, its length in bytes 2
// and 3, then the serial.
std::string VpdSerial(const std::string& page) {
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80)
        return {};
    const size_t length = (static_cast<size_t>(static_cast<unsigned char>(page[2])) << 8) |
                          static_cast<unsigned char>(page[3]);
    return Trimmed(page.substr(4, length));
}

bool ReadDeviceNumber(const std::filesystem::path& devFile, unsigned* major, unsigned* minor) {
    const std::string text = ReadAttribute(devFile);
    return std::sscanf(text.c_str(), "%u:%u", major, minor) == 2;
}

}  // namespace

std::optional<DiskSelf> ReadDiskSelf(const std::string& bsdName, const std::string& root) {
    namespace fs = std::filesystem;
    if (bsdName.empty() || bsdName.find('/') != std::string::npos || bsdName == "." ||
        bsdName == "..")
        return std::nullopt;
    const fs::path classBlock = fs::path(root) / "sys/class/block";
    std::error_code error;
    fs::path entry = classBlock / bsdName;
    if (!fs::exists(entry, error))
        return std::nullopt;
    // A partition's entry lies inside its disk's.
    std::string disk = bsdName;
    if (fs::exists(entry / "partition", error)) {
        const fs::path resolved = fs::canonical(entry, error);
        if (error || !resolved.has_parent_path())
            return std::nullopt;
        disk = resolved.parent_path().filename().string();
        entry = classBlock / disk;
    }
    DiskSelf self;
    const fs::path device = entry / "device";
    self.model = Trimmed(ReadAttribute(device / "model"));
    self.serial = Trimmed(ReadAttribute(device / "serial"));
    self.vpdSerial = VpdSerial(ReadAttribute(device / "vpd_pg80"));
    self.wwid = Trimmed(ReadAttribute(device / "wwid"));
    self.removable = Trimmed(ReadAttribute(entry / "removable")) == "1";
    unsigned major = 0, minor = 0;
    if (!ReadDeviceNumber(entry / "dev", &major, &minor))
        return self;
    const std::string udev =
        ReadAttribute(fs::path(root) / "run/udev/data" /
                      ("b" + std::to_string(major) + ":" + std::to_string(minor)));
    std::string serial, shortSerial;
    size_t at = 0;
    while (at < udev.size()) {
        size_t end = udev.find('\n', at);
        if (end == std::string::npos)
            end = udev.size();
        const std::string line = udev.substr(at, end - at);
        at = end + 1;
        auto value = [&](const char* key) -> std::optional<std::string> {
            const std::string prefix = std::string("E:") + key + "=";
            if (line.compare(0, prefix.size(), prefix) != 0)
                return std::nullopt;
            return Trimmed(line.substr(prefix.size()));
        };
        if (auto v = value("ID_SERIAL_SHORT"))
            shortSerial = *v;
        else if (auto v = value("ID_SERIAL"))
            serial = *v;
        else if (auto v = value("ID_WWN"))
            self.udevWwn = *v;
    }
    self.udevSerial = !shortSerial.empty() ? shortSerial : serial;
    // Only a loop device has a loop folder; it is asked what it reads.
    if (root == "/" && fs::exists(entry / "loop", error))
        self.loop = AskLoopDevice("/dev/" + disk, makedev(major, minor));
    return self;
}

}  // namespace velmora::platform
