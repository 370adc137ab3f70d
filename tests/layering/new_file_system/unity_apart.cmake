# Read by the copy's configuration (CMAKE_PROJECT_INCLUDE) for its unity
# build: a source file that opens a namespace for the rest of the file
# ("using namespace" outside any function) would open it for every file
# compiled after it in the same batch, where names such as kLimit then
# clash. Such files are compiled on their own.
include_guard(GLOBAL)

function(velmora_unity_apart_in dir files)
    set_source_files_properties(${files} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        velmora_unity_apart_in(${sub} "${files}")
    endforeach()
endfunction()

function(velmora_unity_apart)
    file(GLOB_RECURSE sources ${CMAKE_SOURCE_DIR}/*.cpp)
    set(apart "")
    foreach(source IN LISTS sources)
        file(STRINGS ${source} opens REGEX "^using namespace ")
        if(opens)
            list(APPEND apart ${source})
        endif()
    endforeach()
    if(apart)
        velmora_unity_apart_in(${CMAKE_SOURCE_DIR} "${apart}")
    endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_unity_apart)
