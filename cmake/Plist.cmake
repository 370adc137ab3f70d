# libplist, as every target that reads or writes a property list links it
# (Velmora::Plist), with the calls that changed between its releases settled
# once here: Debian 12 has 2.2, Debian 13 has 2.6. From 2.3 on,
# plist_from_memory takes a fourth argument (the format it found, and it
# reads JSON and OpenStep text besides XML and binary), and the XML text
# plist_to_xml gives is freed with plist_mem_free (plist_to_xml_free is gone
# in 2.6). platform/PlistMemory.h calls whichever the installed one has.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_PLIST REQUIRED IMPORTED_TARGET GLOBAL libplist-2.0)

include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_INCLUDES ${VELMORA_PLIST_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LINK_OPTIONS ${VELMORA_PLIST_LDFLAGS})
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#include <plist/plist.h>
int main() {
    plist_t root = nullptr;
    plist_format_t format = PLIST_FORMAT_XML;
    plist_from_memory("", 0, &root, &format);
    char* text = nullptr;
    plist_mem_free(text);
    return format == PLIST_FORMAT_BINARY;
}]] VELMORA_PLIST_HAS_FORMAT)
cmake_pop_check_state()
if(VELMORA_PLIST_HAS_FORMAT)
    message(STATUS "libplist ${VELMORA_PLIST_VERSION}: plist_from_memory names the format")
else()
    message(STATUS "libplist ${VELMORA_PLIST_VERSION}: plist_from_memory of three arguments")
endif()

# Imported, as the other outside libraries are: not a layer of ours.
add_library(Velmora::Plist INTERFACE IMPORTED GLOBAL)
target_link_libraries(Velmora::Plist INTERFACE PkgConfig::VELMORA_PLIST)
target_include_directories(Velmora::Plist INTERFACE ${VELMORA_STAGED_INCLUDE_DIR})
target_compile_definitions(Velmora::Plist INTERFACE
    VELMORA_PLIST_HAS_FORMAT=$<BOOL:${VELMORA_PLIST_HAS_FORMAT}>)
