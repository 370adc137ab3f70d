# Precompiled headers (VELMORA_PCH): GoogleTest, Qt's most used headers and
# the standard library's are parsed once per kind of target instead of once
# per compiled file. A test file's batch at -O0 spends most of its time
# parsing gtest.h; a window's file spends most of its in Qt's headers.
#
# A precompiled header only serves a file compiled with the same
# optimisation level, the same position-independence (-fPIE for programs,
# -fPIC for libraries and for everything that links Qt's widgets) and the same
# sanitizers: clang refuses it otherwise. So there is one host per kind, an
# object library compiled with that kind's flags, and each target reuses its
# kind's header (REUSE_FROM):
#   velmora_pch_tests     test programs without Qt (the tests' options, -fPIE)
#   velmora_pch_qt_tests  test programs with Qt's widgets (the tests' options,
#                         -fPIC)
#   velmora_pch_qt        libraries and programs with Qt's widgets (no test
#                         options)
# Targets compiled with libFuzzer's coverage (velmora_instrument_fuzzed_code),
# Qt targets without widgets and targets of any other shape are left as they
# are. Macros a target
# defines beyond its host's are allowed; one defined by both must agree.
#
# The headers hold nothing a file's meaning depends on: GoogleTest, Qt
# classes, the standard library. QtTest is left out: what it declares
# follows the QT_*_LIB macros of the target that includes it.
#
# With ccache: the header is written without a timestamp, and ccache needs
# CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/test.sh sets it);
# without that it compiles such files itself, correctly, uncached.
include_guard(GLOBAL)

option(VELMORA_PCH "Precompile GoogleTest, Qt and standard headers once per kind of target" OFF)

set(_velmora_pch_std
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <set> <string> <thread> <vector>)
set(_velmora_pch_qt
    <QApplication> <QDir> <QFile> <QImage> <QKeyEvent> <QLabel> <QMouseEvent> <QObject> <QPainter>
    <QPixmap> <QPointer> <QPushButton> <QString> <QThread> <QTimer> <QVariant> <QWidget>)

function(_velmora_pch_host name)
    cmake_parse_arguments(H "" "" "HEADERS;OPTIONS;LINKS" ${ARGN})
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/PchHost.cpp)
    target_compile_options(${name} PRIVATE ${H_OPTIONS} "SHELL:-Xclang -fno-pch-timestamp")
    target_link_libraries(${name} PRIVATE ${H_LINKS})
    target_precompile_headers(${name} PRIVATE ${H_HEADERS})
endfunction()

function(_velmora_pch_make_hosts)
    if(BUILD_TESTING)
        # Programs are compiled with -fPIE; an object library would get -fPIC.
        _velmora_pch_host(velmora_pch_tests HEADERS <gtest/gtest.h> ${_velmora_pch_std}
                          OPTIONS ${VELMORA_TEST_COMPILE_OPTIONS} -fPIE LINKS GTest::gtest)
        set_target_properties(velmora_pch_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    endif()
    if(TARGET Qt6::Widgets)
        _velmora_pch_host(velmora_pch_qt HEADERS ${_velmora_pch_std} ${_velmora_pch_qt}
                          LINKS Qt6::Widgets)
        if(BUILD_TESTING)
            _velmora_pch_host(velmora_pch_qt_tests
                              HEADERS <gtest/gtest.h> ${_velmora_pch_std} ${_velmora_pch_qt}
                              OPTIONS ${VELMORA_TEST_COMPILE_OPTIONS} LINKS GTest::gtest Qt6::Widgets)
        endif()
    endif()
endfunction()

# Whether `target` is compiled with the test programs' options.
function(_velmora_pch_has_test_options target out_var)
    set(has ON)
    get_target_property(options ${target} COMPILE_OPTIONS)
    foreach(option IN LISTS VELMORA_TEST_COMPILE_OPTIONS)
        if(NOT option IN_LIST options)
            set(has OFF)
        endif()
    endforeach()
    set(${out_var} ${has} PARENT_SCOPE)
endfunction()

# Gives every target of the project the precompiled header of its kind.
# Called once every target exists, after velmora_instrument_fuzzed_code().
function(velmora_precompile_headers)
    if(NOT VELMORA_PCH)
        return()
    endif()
    _velmora_pch_make_hosts()
    get_property(fuzzed GLOBAL PROPERTY VELMORA_FUZZ_INSTRUMENTED)
    set(_velmora_qt_gives_pic OFF)
    if(TARGET Qt6::Core)
        get_target_property(qt_options Qt6::Core INTERFACE_COMPILE_OPTIONS)
        if(qt_options AND "-fPIC" IN_LIST qt_options)
            set(_velmora_qt_gives_pic ON)
        endif()
    endif()
    _velmora_all_targets(${CMAKE_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(t MATCHES "^velmora_pch_" OR t IN_LIST fuzzed
           OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        set(closure "")
        _velmora_link_closure(${t} closure)
        # The Qt header holds widgets: a target of Qt's core or GUI alone
        # would then need Qt's widget library at link time (the UBSan checks
        # of the header's inline code name its classes' type information).
        set(qt OFF)
        if("Qt6::Widgets" IN_LIST closure)
            set(qt ON)
        elseif("Qt6::Core" IN_LIST closure)
            continue()
        endif()
        set(gtest OFF)
        if("GTest::gtest" IN_LIST closure)
            set(gtest ON)
        endif()
        set(host "")
        if(gtest)
            # Only programs with the tests' options; helpers such as the
            # suites probe keep the build's own.
            _velmora_pch_has_test_options(${t} test_options)
            if(type STREQUAL "EXECUTABLE" AND test_options)
                if(qt)
                    set(host velmora_pch_qt_tests)
                else()
                    set(host velmora_pch_tests)
                endif()
            endif()
        elseif(qt)
            set(host velmora_pch_qt)
        endif()
        if(host AND TARGET ${host})
            target_precompile_headers(${t} REUSE_FROM ${host})
            # Qt 6.4 (Debian 12) gives every target that uses it -fPIC; 6.8
            # (Debian 13) no longer does, and a program would then be compiled
            # with -fPIE against a header its -fPIC host made. There programs
            # with Qt take -fPIC themselves, as with the older Qt.
            if(qt AND type STREQUAL "EXECUTABLE" AND NOT _velmora_qt_gives_pic)
                target_compile_options(${t} PRIVATE -fPIC)
            endif()
        endif()
    endforeach()
endfunction()
