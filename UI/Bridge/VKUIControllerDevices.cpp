/*
 * Gives the windows the device catalogue as rows and reads a folder's protection settings.
 * AppendDeviceRows copies each catalogue disk and its volumes into shared rows while the catalogue
 * is held, and GetDeviceInfoToArray does this for the process's catalogue. Disk images are checked
 * here before the catalogue opens them; edi images go straight to it. WQGetConfigDictionary reads
 * a settings file under one shared lock and keeps the keys whose values read as booleans, and each
 * protect query reads the file afresh.
 */
#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "DmgImageCheck.h"
#include "VKUIController.h"
#include "VKUIDeviceData.h"
#include "platform/PlistMemory.h"

namespace {

// Settings files are a few lines; anything larger is not ours.
constexpr std::streamsize kMaxConfigBytes = 1 << 20;

// Only the file read is under this lock; the parse runs outside it.
std::mutex& ConfigLock() {
    static std::mutex configLock;
    return configLock;
}

// A value's truth as a property list's readers take it: booleans and
// numbers by value, strings by their first character (Y, y, T, t or a
// digit other than 0).
bool BoolValue(plist_t node, bool* value) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            *value = b != 0;
            return true;
        }
        case PLIST_UINT: {
            uint64_t n = 0;
            plist_get_uint_val(node, &n);
            *value = n != 0;
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            *value = d != 0;
            return true;
        }
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            // A missing string counts as an empty one, so it reads false: "yes" gives true, while
            // "0" and "no" give false.
            const char c = text != nullptr ? text[0] : '\0';
            std::free(text);
            *value = c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
            return true;
        }
        // Dictionaries, arrays, dates and data have no truth here, so the caller leaves their keys
        // out of the map.
        default:
            return false;
    }
}

}  // namespace

void VKUIController::AppendDeviceRows(VKUIDeviceData& catalogue,
                                      std::vector<DiskVolumeNodePtr>& rows) {
    // The records' names point into the devices: the rows copy them while
    // the catalogue is held, so a rebuild on the device list's worker cannot
    // free them in between.
    catalogue.WithAllDeviceInfo([&rows](const std::vector<_DiskVolumeData>& disks) {
        for (const _DiskVolumeData& disk : disks) {
            auto row = std::make_shared<DiskVolumeNodeData>(disk);
            if (!disk.volumes.empty()) {
                std::vector<DiskVolumeNodePtr> volumes;
                for (const _DiskVolumeData& volume : disk.volumes)
                    volumes.push_back(std::make_shared<DiskVolumeNodeData>(volume));
                row->setSubNode(std::move(volumes));
            }
            rows.push_back(std::move(row));
        }
    });
}

void VKUIController::GetDeviceInfoToArray(std::vector<DiskVolumeNodePtr>* array) {
    if (array != nullptr)
        AppendDeviceRows(VKUIDeviceData::instance(), *array);
}

int VKUIController::VKOpenDmgFile(const std::string& path) {
    CDMGDeviceInfoStruct record;
    // The image reaches the catalogue only when its record could be filled and the parse returned
    // nonzero; otherwise 0 comes back and the catalogue is untouched.
    if (!InitDmgRecord(path.c_str(), record) || ParseDmgFile(path.c_str(), record) == 0)
        return 0;
    return VKUIDeviceData::instance().VKOpenDmgFileImp(path.c_str(), record);
}

int VKUIController::VKOpenEdiFile(const std::string& path) {
    return VKUIDeviceData::instance().VKOpenEdiFileImp(path.c_str());
}

std::map<std::string, bool> VKUIController::WQGetConfigDictionary(const std::string& folder) {
    std::map<std::string, bool> values;
    const std::string path = folder + "/.Velmorafiles/config.plist";
    std::string bytes;
    {
        std::lock_guard<std::mutex> hold(ConfigLock());
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return values;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The whole file is read before its size is checked, so a file over 1 MiB (1048576 bytes) is
    // read in full and then dropped.
    if (bytes.empty() || static_cast<std::streamsize>(bytes.size()) > kMaxConfigBytes)
        return values;
    plist_t root = velmora::platform::PlistFromMemory(bytes.data(), bytes.size());
    // The parsed tree is freed on every return below.
    std::unique_ptr<void, void (*)(plist_t)> owned(root, plist_free);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        return values;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root, it, &key, &item);
        // The iterator marks the end by leaving `key` null; each key is freed, even when its value
        // is skipped.
        if (key == nullptr)
            break;
        bool value = false;
        if (item != nullptr && BoolValue(item, &value))
            values[key] = value;
        std::free(key);
    }
    std::free(it);
    return values;
}

int VKUIController::WQGetCompleteProtect(const std::string& folder) {
    const auto values = WQGetConfigDictionary(folder);
    auto it = values.find("WQKeyCompleteProtect");
    // A missing key and a false value both give 0.
    return it != values.end() && it->second ? 1 : 0;
}

int VKUIController::WQGetQuickProtect(const std::string& folder) {
    const auto values = WQGetConfigDictionary(folder);
    auto it = values.find("WQKeyQuickProtect");
    return it != values.end() && it->second ? 1 : 0;
}
