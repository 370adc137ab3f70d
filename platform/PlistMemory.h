// The two libplist calls whose form changed between the releases the
// program builds on (cmake/Plist.cmake finds which one is installed).
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>

namespace velmora::platform {

// The property list in `size` bytes at `data`, or null. Only the two forms
// a property list file of ours or an answer to us is ever written in, XML
// and binary, are read: libplist 2.3 and later also take JSON and OpenStep
// text, so that any text in braces, or a bare word, would parse.
inline plist_t PlistFromMemory(const char* data, size_t size) {
    if (data == nullptr || size == 0 || size > UINT32_MAX)
        return nullptr;
    plist_t root = nullptr;
#if VELMORA_PLIST_HAS_FORMAT
    plist_format_t format = PLIST_FORMAT_NONE;
    plist_from_memory(data, static_cast<uint32_t>(size), &root, &format);
    if (root != nullptr && format != PLIST_FORMAT_XML && format != PLIST_FORMAT_BINARY) {
        plist_free(root);
        root = nullptr;
    }
#else
    plist_from_memory(data, static_cast<uint32_t>(size), &root);
#endif
    return root;
}

// Frees the text plist_to_xml gave.
inline void PlistTextFree(char* text) {
#if VELMORA_PLIST_HAS_FORMAT
    plist_mem_free(text);
#else
    plist_to_xml_free(text);
#endif
}

}  // namespace velmora::platform
