# One ctest test per GoogleTest suite instead of one per case.
#
# A test process under the sanitizers costs about a third of a second of CPU
# before its first case runs; most cases take less than that. Running a
# suite's cases in one process keeps what a failure tells (gtest prints the
# failing case's name and the suite's test lists every case) at a fraction
# of the cost.
#
#   velmora_gtest_suites(TARGET t [PREFIX p] TIMEOUT seconds [LABELS l ...]
#                        [ENVIRONMENT VAR=value ...] [RESOURCE_LOCK r [LOCKED suite ...]]
#                        [FIXTURES_REQUIRED f] [SPLIT suite ...])
#
# The suites are listed when ctest starts (the executable's --gtest_list_tests,
# again only when the executable changed). TIMEOUT is for one case: a suite
# gets it once per case, up to four times, so a hang is still caught and a
# long suite on a slow machine is not. SPLIT names suites whose cases stay
# tests of their own: cases that each take long, run apart so a machine
# with cores to spare runs them side by side. LOCKED names the suites that
# hold RESOURCE_LOCK (without it, every suite does): the executable's other
# suites then run beside the other holders of the lock.
#
# A suite whose every case was skipped is reported as skipped: the
# executable then prints the line AllSkippedListener.cpp prints (the same
# text there and here; tests/support/GTestSuitesTest.cpp checks they agree).

set(VELMORA_GTEST_SUITES_MODULE ${CMAKE_CURRENT_LIST_FILE})
set(VELMORA_ALL_SKIPPED_MARK "velmora-tests: every case was skipped")

function(velmora_gtest_suites)
    cmake_parse_arguments(S "" "TARGET;PREFIX;TIMEOUT;RESOURCE_LOCK;FIXTURES_REQUIRED"
                          "LABELS;ENVIRONMENT;SPLIT;LOCKED" ${ARGN})
    target_sources(${S_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/AllSkippedListener.cpp)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${S_TARGET}_suites_include.cmake)
    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${S_TARGET}_suites_tests.cmake)
    # Everything is written in bracket arguments: a list of labels or
    # variables stays one argument.
    file(GENERATE OUTPUT ${include} CONTENT
"include([==[${VELMORA_GTEST_SUITES_MODULE}]==])
velmora_gtest_suites_write(
  [==[$<TARGET_FILE:${S_TARGET}>]==] [==[${ctest_file}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==]
  [==[${S_PREFIX}]==] [==[${S_TIMEOUT}]==] [==[${S_LABELS}]==] [==[${S_ENVIRONMENT}]==]
  [==[${S_RESOURCE_LOCK}]==] [==[${S_FIXTURES_REQUIRED}]==] [==[${S_SPLIT}]==] [==[${S_LOCKED}]==])
include([==[${ctest_file}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# At ctest time: lists the executable's suites and writes their tests into
# ctest_file, unless that is newer than the executable.
function(velmora_gtest_suites_write exe ctest_file dir prefix timeout labels environment lock
         fixtures split locked)
    if(NOT EXISTS "${exe}")
        # Not built (yet): a test that says so, rather than none at all.
        file(WRITE "${ctest_file}"
             "add_test([==[${prefix}NOT_BUILT]==] [==[${exe}]==])\n"
             "set_tests_properties([==[${prefix}NOT_BUILT]==] PROPERTIES TIMEOUT 10)\n")
        return()
    endif()
    # The list is made again when the executable, this module or the
    # registration's arguments changed.
    string(MD5 key "${exe}|${dir}|${prefix}|${timeout}|${labels}|${environment}|${lock}|${fixtures}|${split}|${locked}")
    set(key "# ${key}")
    if(EXISTS "${ctest_file}" AND "${ctest_file}" IS_NEWER_THAN "${exe}"
       AND "${ctest_file}" IS_NEWER_THAN "${VELMORA_GTEST_SUITES_MODULE}")
        file(STRINGS "${ctest_file}" first LIMIT_COUNT 1)
        if(first STREQUAL key)
            return()
        endif()
    endif()
    execute_process(COMMAND "${exe}" --gtest_list_tests
                    WORKING_DIRECTORY "${dir}"
                    TIMEOUT 60
                    OUTPUT_VARIABLE output
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "listing the tests of ${exe} failed (${result}):\n${output}")
    endif()
    # Suites and their cases, in the order the executable runs them.
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
            set(suite "${CMAKE_MATCH_1}")
            list(APPEND suites "${suite}")
            set(cases_${suite} "")
        elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
            list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(props "[==[WORKING_DIRECTORY]==] [==[${dir}]==]")
    string(APPEND props " [==[SKIP_REGULAR_EXPRESSION]==] [==[${VELMORA_ALL_SKIPPED_MARK}]==]")
    if(NOT labels STREQUAL "")
        string(APPEND props " [==[LABELS]==] [==[${labels}]==]")
    endif()
    if(NOT environment STREQUAL "")
        string(APPEND props " [==[ENVIRONMENT]==] [==[${environment}]==]")
    endif()
    if(NOT fixtures STREQUAL "")
        string(APPEND props " [==[FIXTURES_REQUIRED]==] [==[${fixtures}]==]")
    endif()
    set(script "${key}\n")
    foreach(suite IN LISTS suites)
        set(cases ${cases_${suite}})
        list(LENGTH cases count)
        if(count EQUAL 0)
            continue()
        endif()
        # (ctest reads this with its default policies: no IN_LIST.)
        list(FIND split "${suite}" split_at)
        set(suite_props "${props}")
        list(FIND locked "${suite}" locked_at)
        if(NOT lock STREQUAL "" AND (locked STREQUAL "" OR locked_at GREATER -1))
            string(APPEND suite_props " [==[RESOURCE_LOCK]==] [==[${lock}]==]")
        endif()
        if(split_at GREATER -1)
            foreach(case IN LISTS cases)
                string(APPEND script
                       "add_test([==[${prefix}${suite}.${case}]==] [==[${exe}]==] "
                       "[==[--gtest_filter=${suite}.${case}]==])\n"
                       "set_tests_properties([==[${prefix}${suite}.${case}]==] PROPERTIES "
                       "[==[TIMEOUT]==] ${timeout} ${suite_props})\n")
            endforeach()
        else()
            if(count GREATER 4)
                set(count 4)
            endif()
            math(EXPR limit "${timeout} * ${count}")
            string(APPEND script
                   "add_test([==[${prefix}${suite}]==] [==[${exe}]==] "
                   "[==[--gtest_filter=${suite}.*]==])\n"
                   "set_tests_properties([==[${prefix}${suite}]==] PROPERTIES "
                   "[==[TIMEOUT]==] ${limit} ${suite_props})\n")
        endif()
    endforeach()
    file(WRITE "${ctest_file}" "${script}")
endfunction()
