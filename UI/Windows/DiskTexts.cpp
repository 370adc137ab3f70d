/*
 * Formats byte counts as size texts in decimal units through one shared helper, and maps engine
 * file-system codes to names. Each size function picks its unit by testing the count against
 * powers of 1000, from smallest to largest.
 */
#include "Windows/DiskTexts.h"

namespace velmora::windows {

namespace {

// The quotient goes through single precision before it is printed, so
// 999999 bytes print as 1000.00 KB.
QString Step(double value, double unit, const char* suffix) {
    const float quotient = static_cast<float>(value / unit);
    return QString::asprintf("%0.2f %s", static_cast<double>(quotient), suffix);
}

}  // namespace

QString longlongDiskSize(int64_t bytes) {
    const double v = static_cast<double>(bytes);
    // Below 1000 the count prints whole, also after passing through single precision. A negative
    // count lands here, so -5 prints as "-5 byte".
    if (v < 1e3)
        return QString::asprintf("%.0f byte", static_cast<double>(static_cast<float>(v)));
    if (v < 1e6)
        return Step(v, 1e3, "KB");
    if (v < 1e9)
        return Step(v, 1e6, "MB");
    if (v < 1e12)
        return Step(v, 1e9, "GB");
    return Step(v, 1e12, "TB");
}

QString convertVolSpace(uint64_t bytes) {
    const double v = static_cast<double>(bytes);
    if (bytes == 0)
        return Step(0, 1, "KB");
    // The KB step ends at 999999 inclusive. 1000000 falls through to MB as "1.00 MB", and anything
    // from 1000000000 up stays in GB.
    if (v <= 999999)
        return Step(v, 1e3, "KB");
    if (v >= 1e9)
        return Step(v, 1e9, "GB");
    return Step(v, 1e6, "MB");
}

QString fileSystemTypeForInt(int code, bool isDmg) {
    if (isDmg)
        return QStringLiteral("Disk Image");
    static const char* const kNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2",   "EXT3",
                                         "RAW",   "EXFAT", "HFS+",  "APFS", "Unknown"};
    if (code >= 0 && code < static_cast<int>(std::size(kNames)))
        return QString::fromLatin1(kNames[code]);
    return QStringLiteral("Disk");
}

}  // namespace velmora::windows
