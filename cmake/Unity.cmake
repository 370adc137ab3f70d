# Compiles the sources of each target in batches (a unity build) when
# VELMORA_UNITY is on: the headers every file includes (the standard library,
# GoogleTest, Qt, the engine's interfaces) are then read once per batch
# instead of once per file, which takes a large part of a clean build's time.
# CI and the new-file-system copy use it; a developer's build compiles file
# by file, so an edit recompiles one file only.
#
# A source file that opens a namespace for the rest of the file ("using
# namespace" outside any function) would open it for every file compiled
# after it in the same batch, where names such as kLimit then clash: such
# files are compiled on their own. Two files of one target that each keep a
# file-private helper of the same name cannot share a batch either: give
# such helpers names of their own.
include_guard(GLOBAL)

option(VELMORA_UNITY "Compile each target's sources in batches (faster clean builds)" OFF)
set(VELMORA_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per batch of a unity build")

function(_velmora_unity_apart_in dir files)
    set_source_files_properties(${files} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _velmora_unity_apart_in(${sub} "${files}")
    endforeach()
endfunction()

function(_velmora_unity_apart)
    # The project's own folders only: a build folder inside the checkout
    # holds generated sources and, at times, whole copies of the tree.
    set(sources "")
    file(GLOB top_folders LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/*)
    foreach(folder IN LISTS top_folders)
        if(NOT IS_DIRECTORY ${folder} OR folder MATCHES "^${CMAKE_SOURCE_DIR}/(build|out)"
           OR folder STREQUAL CMAKE_BINARY_DIR)
            continue()
        endif()
        file(GLOB_RECURSE found ${folder}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    set(apart "")
    foreach(source IN LISTS sources)
        file(STRINGS ${source} opens REGEX "^using namespace ")
        if(opens)
            list(APPEND apart ${source})
        endif()
    endforeach()
    if(apart)
        _velmora_unity_apart_in(${CMAKE_SOURCE_DIR} "${apart}")
    endif()
endfunction()

if(VELMORA_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _velmora_unity_apart)
endif()
