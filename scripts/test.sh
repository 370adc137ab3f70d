#!/usr/bin/env bash
# Installs what the tests need, then runs every check in stages:
#
#   format  every C and C++ source as clang-format 14 makes it
#   build   one clang build of everything (libraries, program, tools, tests
#           and fuzz targets) under AddressSanitizer + UBSan, the libraries
#           instrumented for the fuzzer as well; benchmarks are left out (a
#           run without the fuzz stage builds no fuzz targets and no
#           coverage hooks, unless its build folder has them already;
#           VELMORA_SANITIZERS=undefined builds under UBSan alone, without
#           fuzz targets: the Debian 13 stage's)
#   includes each source of that build that changed lately (or includes a
#           header that did) compiled again on its own, without the batch
#           and the precompiled header that could hide an include it lacks
#           (scripts/check-includes.py; below)
#   fixtures the disk images the tests read (file systems, whole disks, the
#           signature search's layouts and wiped volumes), made and checked
#           once, alone on the machine (the tests of both trees below share
#           them)
#   tests   every other test of that build (unit, interface offscreen, the
#           scans of images)
#   fuzz    every fuzz target of that build on its seeds, within one budget
#   tsan    the code that runs threads of its own (event relay, read-ahead
#           cache, controllers, timed reads, bridge, result trees) and its
#           tests, built again under ThreadSanitizer (in the background from
#           the run's start)
#   e2e     the windows end to end under Xvfb with the real engine (tests
#           labelled "e2e" of the build above); where root-e2e runs (as
#           root, on CI) it runs this label and this stage says so
#   package the Debian package of the build above: lintian, then installed
#           with apt into a scratch Debian root of this machine's release
#           (made by debootstrap once per build folder, with its own apt
#           sources), checked there and removed (label "package")
#   root-e2e a fresh Debian root of this machine's release (Debian 12 on CI)
#           entered with chroot: the project's install-deps.sh, the e2e
#           label of the build above (a test that depends on the machine's
#           root fails; as on the machine, a test that leaves a folder, a
#           mount or a loop device behind fails), then the README's run
#           command on a copy of this checkout as a user runs it (tests/launcher/
#           check_run_sh.sh: scripts/run.sh installs and makes its Release
#           build, the program's first window shows under Xvfb, Ctrl+Q ends
#           it with status 0)
#   debian13 the other release: a fresh Debian 13 root (made by debootstrap
#           once per build folder, with its own apt sources), and inside it
#           (chroot, a mount namespace of its own) the project's
#           install-deps.sh, then the stages format (said to be skipped:
#           Debian 13 has no clang-format 14), build, fixtures, tests, e2e
#           and package of this script on a copy of this checkout, built and
#           tested under UndefinedBehaviorSanitizer alone (AddressSanitizer's
#           checks are Debian 12's: the stages above), then the same check
#           of run.sh (scripts/in-debian-root.sh). The fuzzers
#           and the ThreadSanitizer build are left out there for their time
#           (VELMORA_ROOT_STAGES=tsan runs the latter there by hand; its
#           suppression of the C library's time-zone lock needs libc6-dbg,
#           which a fresh root lacked until install-deps.sh installed it).
#           Debian 13's compiler fills a compiler cache of its own beside
#           this machine's.
#   The roots of the last two stages (debootstrap, then the project's
#           install-deps.sh inside) and the package check's are made in the
#           background from the run's start, at the lowest priority, and
#           so are the builds that run no test (the ThreadSanitizer build,
#           the Debian 13 build, run.sh's Release build in both roots, the
#           includes check): they take the cores the stages leave unused.
#           Each stage waits for its own. dpkg in these scratch roots skips
#           its syncs and man-db.
#   From nothing, as a fresh CI machine runs them (the roots made in the
#           background, every package installed in them, empty compiler
#           caches), pinned to 2 cores of an otherwise quiet machine (14
#           December 2026, wall/CPU seconds): format 5/6, build 795/1296,
#           fixtures 181/316, tests 1056/1415, fuzz 177/314, tsan-build
#           75/638, tsan-tests 303/245, package 108/50, root-e2e 291/428,
#           debian13 1094/3209 (inside: fixtures 163/295, tests 613/629, e2e
#           214/171, package 49/45, run.sh 13): 68 minutes and 7,917
#           CPU-seconds, the two cores busy 97% of it. Work on the other
#           cores meanwhile costs the two half as much again. Earlier
#           timings and what cut them: docs/architecture.md.
#
# The stages that run tests (fixtures, tests, tsan-tests, e2e) run them with a
# TMPDIR of this run's own; each fails, by its name, when its tests left a
# mount, a loop device or a folder of this run behind.
#
# Prints how long each stage took, in wall time and in CPU time (user + system
# of everything it ran: on a loaded machine the CPU time is the steadier
# figure, though load on other cores raises it too; divided by the cores it is
# the least wall time the stage can take).
#
#   STAGES="a b"     run only these stages (format build includes fixtures
#                    tests fuzz tsan e2e package root-e2e debian13); without "fixtures",
#                    the tests that need the images make them first as a
#                    test of their own
#   FUZZ_BUDGET=N    seconds of fuzzing for all targets together (default 600,
#                    300 on fewer than 4 cores). Each target gets N / targets,
#                    at least FUZZ_MIN (5) and at most FUZZ_MAX (60) seconds.
#                    Targets run side by side, one per core: on 2 cores 300 s
#                    of fuzzing take 2.5 minutes.
#   FUZZ_SECONDS=N   a fixed time per target instead (long runs by hand,
#                    e.g. FUZZ_SECONDS=600); 0 skips fuzzing.
#   VELMORA_CCACHE=0 never use a compiler cache (one is used when ccache is
#                    installed; it only helps when warm from an earlier run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Every outside tool the tests check against is installed above: a missing
# one fails its test instead of skipping it.
export VELMORA_REQUIRE_TOOLS=1
# Windows are tested without a display unless a stage says otherwise.
export QT_QPA_PLATFORM=offscreen
# The fixture tools (mtools above all) write non-ASCII names only under a
# UTF-8 locale; a fresh machine or a bare environment may have none set.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
    export LC_ALL=C.UTF-8
fi
# Most checks and every fixture script start python3, many of them per
# test; the Debian one installed above (with the modules install-deps.sh
# adds) is the one meant. A version manager's shim earlier on PATH (pyenv's)
# lacks those modules and runs a shell script and several processes before
# each start: about 2 s of CPU a time instead of a tenth of one.
run_tmp=$(mktemp -d)
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
    mkdir "$run_tmp/bin"
    ln -s /usr/bin/python3 "$run_tmp/bin/python3"
    export PATH="$run_tmp/bin:$PATH"
fi
# The carve checks open each carved copy with a reader not ours; the five
# layouts carve the same samples, so a reader's acceptance of the same bytes
# is noted once for this run (tests/carve/check.py).
export VELMORA_VERIFIED="$run_tmp/verified"
# The tests make their folders under TMPDIR: one of this run's own, so that
# what a test leaves there is known to be a test's (see check_left_behind).
tests_tmp=$(mktemp -d)
chmod 755 "$tests_tmp"
# Qt makes a runtime folder under TMPDIR where the session names none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -m 700 "$run_tmp/runtime"
    export XDG_RUNTIME_DIR="$run_tmp/runtime"
fi
# The lock the fixture scripts take around losetup is shared by every run on
# the machine, and stays: it lies outside that folder, where it always did.
if [ -z "${VELMORA_LOOP_LOCK:-}" ] && [ ! -d /work ]; then
    export VELMORA_LOOP_LOCK=/tmp/velmora-loop.lock
fi

jobs=$(nproc)
# The Debian 13 stage builds and tests under UndefinedBehaviorSanitizer
# alone: its tests run at about twice the speed, and the memory checks of
# AddressSanitizer are Debian 12's build's (build, tests, fuzz, root-e2e).
debian13_env=(VELMORA_SANITIZERS=undefined)
stages=${STAGES:-format build includes fixtures tests fuzz tsan e2e package root-e2e debian13}
build_dir=build/ci
tsan_dir=build/ci-tsan
# Work done in the background, by name (see in_background).
declare -A background_pid=() background_log=()

stage_names=()
stage_seconds=()
stage_cpu=()
run_start=$SECONDS
cpu_file=$(mktemp)

# Sets cpu to the CPU seconds used so far by every finished child.
cpu_now() {
    times >"$cpu_file"
    cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                          printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$cpu_file")
}

print_times() {
    local status=$?
    local i total_cpu=0
    if [ "${#stage_names[@]}" -ne 0 ]; then
        echo "== stage times on $jobs cores (seconds)"
        printf '  %-14s %6s %6s\n' stage wall cpu
        for i in "${!stage_names[@]}"; do
            printf '  %-14s %6d %6d\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_cpu[$i]}"
            total_cpu=$((total_cpu + stage_cpu[i]))
        done
        printf '  %-14s %6d %6d\n' total $((SECONDS - run_start)) "$total_cpu"
    fi
    stop_background
    rm -f "$cpu_file"
    rm -rf "$run_tmp"
    rmdir "$tests_tmp" 2>/dev/null || true
    return $status
}
trap print_times EXIT

wanted() { [[ " $stages " == *" $1 "* ]]; }

# need_tools STAGE TOOL...: names every tool the stage needs that is missing,
# before the stage starts.
need_tools() {
    local stage=$1
    shift
    local missing=() t
    for t in "$@"; do
        command -v "$t" >/dev/null 2>&1 || missing+=("$t")
    done
    if [ "${#missing[@]}" -ne 0 ]; then
        echo "stage $stage needs ${missing[*]}, which is not installed" \
            "(scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
}

# run_stage NAME COMMAND...: runs the command and records its time.
run_stage() {
    local name=$1
    shift
    local start=$SECONDS start_cpu
    cpu_now
    start_cpu=$cpu
    echo "== $name"
    "$@"
    cpu_now
    stage_names+=("$name")
    stage_seconds+=($((SECONDS - start)))
    stage_cpu+=($((cpu - start_cpu)))
    echo "== $name took $((SECONDS - start)) s ($((cpu - start_cpu)) s of CPU)"
}

cache_flags=()
if [ "${VELMORA_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null 2>&1; then
    cache_flags=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths relative to the checkout, so that a fresh clone elsewhere hits.
    export CCACHE_BASEDIR=$PWD
    # The precompiled headers (VELMORA_PCH below) are cached only when ccache
    # may leave their macros and timestamps out of its key: the headers are
    # written without a timestamp and hold no __DATE__ or __TIME__.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
    # A miss costs only the compile: the files a source read are taken from
    # the compiler's own dependency list (ninja has it write one) instead of
    # a second pass of the preprocessor over Qt's headers for each source.
    # A fresh machine (CI's) misses on every file: its builds took a fifth
    # more CPU with the cache than without, a fourteenth more like this;
    # later builds hit as before.
    export CCACHE_DEPEND=1
fi

# configure DIR ARGS...: clang, benchmarks left out (they are run by hand).
configure() {
    local dir=$1
    shift
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DVELMORA_BUILD_BENCH=OFF \
        "${cache_flags[@]}" "$@"
}

in_dir() {
    local dir=$1
    shift
    (cd "$dir" && "$@")
}

# What the tests may leave on the machine: mounts, loop devices and folders
# of this run (under its TMPDIR or this checkout). Each line says what it is;
# the lines of other users of the machine are not this run's business.
left_behind() {
    local here=$PWD
    {
        awk -v a="$tests_tmp" -v b="$here" 'index($1, a) == 1 || index($1, b) == 1 ||
            index($2, a) == 1 || index($2, b) == 1 { print "mount " $2 " (" $3 " from " $1 ")" }' /proc/self/mounts
        losetup -a 2>/dev/null | awk -v a="$tests_tmp" -v b="$here" \
            'index($0, a) || index($0, b) { print "loop device " $0 }'
        find "$tests_tmp" -mindepth 1 -maxdepth 1 -printf 'folder or file %p\n' 2>/dev/null
    } | sort
}

# run_checked_stage NAME COMMAND...: a stage of tests, run with this run's
# TMPDIR; fails, by the stage's name, when its tests left a mount, a loop
# device or a folder behind that was not there before.
run_checked_stage() {
    local name=$1
    shift
    local before new tries=0
    before=$(left_behind)
    TMPDIR="$tests_tmp" run_stage "$name" "$@"
    # A loop device held open at its last test's end is let go by the
    # kernel a moment after its last close: looked at again for a while.
    while :; do
        new=$(comm -13 <(printf '%s\n' "$before") <(left_behind) | sed '/^$/d')
        [ -z "$new" ] || [ "$tries" -ge 10 ] && break
        tries=$((tries + 1))
        sleep 1
    done
    if [ -n "$new" ]; then
        echo "stage $name left behind:" >&2
        printf '%s\n' "$new" | sed 's/^/  /' >&2
        return 1
    fi
}

# Work that runs no test, and so has no time-out a busy machine could
# reach, is done in the background from the point it can start, at the
# lowest priority: it takes only the time the stages in front leave unused
# (the tests stage's waits and its last long tests, the tests of the threaded
# code, the windows' tests under Xvfb, the mirror's and the disk's waits),
# about a third of two cores' time. The stage that needs it waits for it
# and raises it to the normal priority meanwhile; its wall time is then what
# was left to do, its CPU time all that the work took. Done so:
#   - the Debian roots of root-e2e and debian13 (debootstrap, then every
#     package the project's install-deps.sh installs there) and the package
#     check's root, from the run's start; the stages run install-deps.sh
#     there again (nothing left to install) and everything else themselves;
#   - in the Debian 13 root, the build stage as well (the stage then finds
#     it built and goes on with the fixtures);
#   - in both roots, within their stages, the Release build of
#     scripts/run.sh beside the tests before its check, run as a user runs
#     it but without starting the program (scripts/in-debian-root.sh; the
#     check then starts what it built there from nothing, at the normal
#     priority);
#   - the ThreadSanitizer build, from the run's start;
#   - the includes check, once the first build is done or, where the
#     Debian 13 build is made in the background, from the Debian 13
#     stage's start (waited for last).
# What could not be done in the background is done by its stage, which then
# says why.
# in_background NAME LOG COMMAND...: runs COMMAND, logged in LOG, in a
# session of its own (a run that ends early stops it) at the lowest
# priority; its last line in the log says how long it took. Where the
# kernel groups each session's processes for the scheduler (autogroup, as
# on CI's machines), a nice value counts only within the session: the
# session's group is given the lowest priority as well, or the background
# work would take half the cores whatever its nice value.
in_background() {
    local name=$1 log=$2
    shift 2
    mkdir -p "$(dirname "$log")"
    setsid nice -n 19 bash -c 'echo 19 2>/dev/null >/proc/self/autogroup || true
        start=$SECONDS; status=0; "$@" || status=$?
        echo "== in the background: exit $status after $((SECONDS - start)) s"; exit $status' \
        bash "$@" >"$log" 2>&1 &
    background_pid[$name]=$!
    background_log[$name]=$log
}
prepare_root() {
    in_background "$2" "$2.prepare.log" env "${@:3}" bash scripts/in-debian-root.sh prepare "$1" "$2"
}
# The package check's root (tests/package/check_apt_install.sh), likewise.
prepare_package_root() {
    in_background "$1" "$1.prepare.log" bash -c '. scripts/lib/debian-root.sh &&
        make_debian_root "$(debian_release)" "$1" "$1.log" "${package_root_options[@]}"' bash "$1"
}
# The processes of a background job: its session's (the compilers that ninja
# starts in process groups of their own too).
background_pids() {
    ps -s "$1" -o pid= 2>/dev/null || true
}
stop_background() {
    local name pid tries pids
    for name in "${!background_pid[@]}"; do
        pid=${background_pid[$name]}
        pids=$(background_pids "$pid")
        # shellcheck disable=SC2086
        [ -n "$pids" ] && kill -TERM $pids 2>/dev/null || true
        # A namespace's first process ignores TERM: KILL for what stays.
        for tries in 1 2 3 4 5 6 7 8 9 10; do
            pids=$(background_pids "$pid")
            [ -z "$pids" ] && break
            sleep 1
        done
        # shellcheck disable=SC2086
        [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        unset "background_pid[$name]"
    done
}
# wait_for_background NAME WHAT: before the stage that needs it; returns 1
# (after saying so) when it failed.
wait_for_background() {
    local name=$1 what=$2 pids status=0
    [ -n "${background_pid[$name]:-}" ] || return 0
    pids=$(background_pids "${background_pid[$name]}")
    # shellcheck disable=SC2086
    [ -n "$pids" ] && renice -n 0 -p $pids >/dev/null 2>&1 || true
    echo 0 2>/dev/null >"/proc/${background_pid[$name]}/autogroup" || true
    echo "== waiting for $what, made in the background (${background_log[$name]})"
    wait "${background_pid[$name]}" 2>/dev/null || status=$?
    unset "background_pid[$name]"
    tail -n 1 "${background_log[$name]}"
    if [ "$status" -ne 0 ]; then
        echo "== it was not made in the background; the stage makes it:"
        tail -n 20 "${background_log[$name]}"
        return 1
    fi
}
if [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null && command -v unshare >/dev/null; then
    if wanted root-e2e; then
        prepare_root "$(. scripts/lib/debian-root.sh && debian_release)" "$build_dir/debian-root-e2e"
    fi
    if wanted debian13; then
        prepare_root trixie "$build_dir/debian13" "${debian13_env[@]}" VELMORA_ROOT_STAGES=build
    fi
    if wanted package; then
        prepare_package_root "$build_dir/package/debian-root"
    fi
fi

# Only the threaded code and its tests are built for the tsan stage (below),
# from the run's start in the background.
build_threaded() {
    configure "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON -DVELMORA_UNITY=ON -DVELMORA_PCH=ON \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
    cmake --build "$tsan_dir" -j "$jobs" --target threaded_tests
}
if wanted tsan; then
    in_background tsan "$tsan_dir.background.log" bash -c "set -euo pipefail
        $(declare -p cache_flags tsan_dir jobs); $(declare -f configure build_threaded); build_threaded"
fi

sanitizer_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    "LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp"
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

if wanted format; then
    need_tools format clang-format git
    run_stage format bash scripts/check-format.sh
fi

if wanted build || wanted fixtures || wanted tests || wanted fuzz || wanted e2e || wanted package; then
    need_tools build cmake ninja clang clang++
    build_all() {
        # Line tables are all the sanitizers' reports need, and the tests' own
        # code builds twice as fast unoptimised (the code under test is not).
        # Each target's sources are compiled in batches (cmake/Unity.cmake),
        # on GoogleTest's, Qt's and the standard library's headers parsed
        # once per kind of target (cmake/PrecompiledHeaders.cmake).
        # The fuzz targets, and the coverage hooks in the libraries they
        # link, only where they are run: a run without the fuzz stage (the
        # other release's) builds and tests the code without them, unless
        # its build folder has them already (not all rebuilt for that).
        local fuzz=ON
        if ! wanted fuzz && ! grep -qs '^VELMORA_FUZZ:BOOL=ON' "$build_dir/CMakeCache.txt"; then
            fuzz=OFF
        fi
        # UndefinedBehaviorSanitizer alone where asked (VELMORA_SANITIZERS,
        # the Debian 13 stage's): no fuzz targets, which need AddressSanitizer.
        local sanitizers=${VELMORA_SANITIZERS:-address,undefined}
        [ "$sanitizers" = undefined ] && fuzz=OFF
        configure "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=$fuzz \
            "-DVELMORA_SANITIZERS=$sanitizers" -DVELMORA_UNITY=ON -DVELMORA_PCH=ON \
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
            -DVELMORA_TEST_COMPILE_OPTIONS=-O0
        cmake --build "$build_dir" -j "$jobs"
    }
    run_stage build build_all
fi

# Each source file of that build that changed lately, or that includes a
# header that did, compiled once more on its own, without the batch and
# the precompiled header that could hide an include it lacks
# (scripts/check-includes.py, checking only: -fsyntax-only). Lately: since
# the last commit on this branch's first-parent line made four hours before
# its newest (what was merged into it since, whenever its own commits were
# made): more than a session's work (three hours), which CI checks at its
# end.
# VELMORA_INCLUDES_SINCE names another commit, or "all" (every file: about
# as much CPU as the build stage). In the background, from here or, where
# the Debian 13 build is made in the background, from the Debian 13 stage's
# start: until then the cores the stages leave are that build's, which its
# stage waits for (with the check beside it, almost six minutes), while the
# check is waited for only at the end and fills what that stage leaves.
# The includes stage at the end waits for it.
start_includes() { :; }
if wanted includes; then
    need_tools includes python3 git
    includes_args=()
    if [ "${VELMORA_INCLUDES_SINCE:-}" != all ]; then
        includes_base=${VELMORA_INCLUDES_SINCE:-}
        if [ -z "$includes_base" ] && git rev-parse -q --verify HEAD >/dev/null 2>&1; then
            includes_base=$(git rev-list -1 --first-parent \
                --before="@$(($(git log -1 --format=%ct HEAD) - 4 * 3600))" HEAD)
        fi
        # A history shorter than that: all its files.
        [ -n "$includes_base" ] && includes_args=(--since "$includes_base")
    fi
    start_includes() {
        [ -z "${background_log[includes]:-}" ] || return 0
        in_background includes "$build_dir.includes.log" \
            python3 scripts/check-includes.py "$build_dir" -j "$jobs" "${includes_args[@]}"
    }
    [ -n "${background_pid[$build_dir/debian13]:-}" ] || start_includes
fi

# A test without a time-out could hold CI until its limit; name any.
check_timeouts() {
    in_dir "$1" ctest --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
bad = [t["name"] for t in tests
       if not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
if bad:
    print("tests without a TIMEOUT:", *bad[:20], sep="\n  ", file=sys.stderr)
    sys.exit(1)
print(len(tests), "tests, each with a time-out")'
}

# The images are made in a stage of their own, with the machine to
# themselves: beside the tests they took four times as long on a busy
# machine. Later stages then leave the setup test out (-FS) and read them.
fixture_flags=()
tests_exclude='e2e|^package$'
if wanted fixtures; then
    need_tools fixtures ctest python3 fls icat mkfs.fat mkfs.exfat mkntfs
    run_checked_stage fixtures in_dir "$build_dir" env "${sanitizer_env[@]}" \
        ctest --output-on-failure --no-tests=error -L '^fixtures$'
    fixture_flags=(-FS fixture_images)
    tests_exclude="$tests_exclude|^fixtures\$"
fi

if wanted tests; then
    need_tools tests ctest python3 fls icat mkfs.fat mkfs.exfat mkntfs
    check_timeouts "$build_dir"
    run_checked_stage tests in_dir "$build_dir" env "${sanitizer_env[@]}" \
        ctest -j "$jobs" --output-on-failure --no-tests=error -LE "$tests_exclude" \
        "${fixture_flags[@]}"
fi

# run_fuzzer FUZZER SECONDS: one target on a copy of its seeds; a crash, a
# leak or an input slower than 10 s fails it.
run_fuzzer() {
    local fuzzer=$1 seconds=$2
    local name
    name=$(basename "$fuzzer")
    local work
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name"/. "$work"/
    local status=0
    "$fuzzer" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$work/" >"$work.log" 2>&1 || status=$?
    {
        echo "== fuzz $name for ${seconds}s: exit $status"
        tail -n 25 "$work.log"
    } >"$work.out"
    cat "$work.out"
    rm -rf "$work" "$work.log" "$work.out"
    return $status
}

fuzz_all() {
    local fuzzers=()
    local f
    for f in "$build_dir"/fuzz/fuzz_*; do
        [ -f "$f" ] && [ -x "$f" ] && fuzzers+=("$f")
    done
    local count=${#fuzzers[@]}
    if [ "$count" -eq 0 ]; then
        echo "no fuzz targets were built" >&2
        return 1
    fi
    local seconds
    if [ -n "${FUZZ_SECONDS:-}" ]; then
        seconds=$FUZZ_SECONDS
    else
        # On fewer than 4 cores each target gets half the time (a budget of
        # 300 s): CI's run must keep its margin there; longer fuzzing is a
        # command of its own (FUZZ_SECONDS, README).
        local default_budget=600
        [ "$jobs" -lt 4 ] && default_budget=300
        local budget=${FUZZ_BUDGET:-$default_budget} min=${FUZZ_MIN:-5} max=${FUZZ_MAX:-60}
        seconds=$((budget / count))
        [ "$seconds" -lt "$min" ] && seconds=$min
        [ "$seconds" -gt "$max" ] && seconds=$max
    fi
    echo "== fuzz $count targets, ${seconds}s each, $jobs at a time"
    # Each wait is for a fuzzer of this stage: a bare "wait -n" would also
    # take a root made in the background that ended meanwhile, and start
    # one fuzzer more than there are cores each time.
    local failed=0 ended pid
    local -A running=()
    for f in "${fuzzers[@]}"; do
        if [ "${#running[@]}" -ge "$jobs" ]; then
            wait -n -p ended "${!running[@]}" || failed=1
            unset "running[$ended]"
        fi
        run_fuzzer "$f" "$seconds" &
        running[$!]=1
    done
    for pid in "${!running[@]}"; do
        wait "$pid" || failed=1
    done
    if [ "$failed" -ne 0 ]; then
        echo "a fuzz target failed (see above)" >&2
        return 1
    fi
}

if wanted fuzz && [ "${FUZZ_SECONDS:-}" != "0" ]; then
    run_stage fuzz fuzz_all
fi

# Only the threaded code and its tests are built here: the other layers run
# no threads, and the build above has checked them for memory errors.
if wanted tsan; then
    need_tools tsan cmake ninja clang clang++ ctest
    # Started in the background at the run's start (above): built here only
    # what is left, or all of it when that failed.
    finish_threaded() {
        if wait_for_background tsan "the ThreadSanitizer build"; then
            cmake --build "$tsan_dir" -j "$jobs" --target threaded_tests
        else
            build_threaded
        fi
    }
    run_stage tsan-build finish_threaded
    # The images made above serve this tree as well.
    tsan_fixture_flags=()
    if [ "${#fixture_flags[@]}" -ne 0 ]; then
        rm -rf "$tsan_dir/fixtures"
        ln -sfn "$PWD/$build_dir/fixtures" "$tsan_dir/fixtures"
        tsan_fixture_flags=("${fixture_flags[@]}")
    fi
    run_checked_stage tsan-tests in_dir "$tsan_dir" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest -j "$jobs" --output-on-failure --no-tests=error -L threads "${tsan_fixture_flags[@]}"
fi

# The windows under a real X server, driven as a user would. Where the
# root-e2e stage runs below (as root), it runs this same label of this same
# build in a fresh Debian root of this release, and this run is left to it.
if wanted e2e && wanted root-e2e && [ "$(id -u)" -eq 0 ]; then
    echo "== e2e: run by the root-e2e stage below (the same label of this build, in a fresh root)"
elif wanted e2e; then
    need_tools e2e xvfb-run ctest
    e2e_count=$(in_dir "$build_dir" ctest -N -L e2e | awk '/^Total Tests:/ { print $3 }')
    if [ "${e2e_count:-0}" -eq 0 ]; then
        echo "== e2e: no end-to-end tests yet"
    else
        run_checked_stage e2e in_dir "$build_dir" env -u QT_QPA_PLATFORM "${sanitizer_env[@]}" \
            xvfb-run -a -s "-screen 0 1920x1080x24" \
            ctest -j "$jobs" --output-on-failure -L e2e "${fixture_flags[@]}"
    fi
fi

if wanted package; then
    need_tools package ctest cpack lintian debootstrap dpkg-deb
    check_package() {
        wait_for_background "$build_dir/package/debian-root" "the package check's Debian root" || true
        in_dir "$build_dir" ctest --output-on-failure --no-tests=error -L '^package$'
    }
    run_stage package check_package
fi
# Making and entering a Debian root (debootstrap, chroot, mounts) needs
# root, as the tests that mount do; without it the two stages say so.
root_stage() {
    [ "$(id -u)" -eq 0 ] && return 0
    echo "== $1: skipped: making and entering a Debian root needs root"
    return 1
}

# The machine's build once more in a root nothing else was installed in,
# and the README's run command there.
if wanted root-e2e && root_stage root-e2e; then
    need_tools root-e2e debootstrap unshare chroot flock
    in_root_e2e() {
        wait_for_background "$build_dir/debian-root-e2e" "the Debian root" || true
        bash scripts/in-debian-root.sh e2e "$(. scripts/lib/debian-root.sh && debian_release)" \
            "$build_dir/debian-root-e2e" "$build_dir" "${fixture_flags[@]}"
    }
    run_stage root-e2e in_root_e2e
fi

# The other release, from this checkout, in a root of its own.
if wanted debian13 && root_stage debian13; then
    need_tools debian13 debootstrap unshare chroot flock
    in_debian13() {
        wait_for_background "$build_dir/debian13" "the Debian 13 root and its build" || true
        start_includes
        env "${debian13_env[@]}" bash scripts/in-debian-root.sh all trixie "$build_dir/debian13"
    }
    run_stage debian13 in_debian13
fi
if wanted includes; then
    check_includes() {
        local status=0
        # (not started yet where the Debian 13 stage was to start it)
        start_includes
        wait_for_background includes "the check of each changed file on its own" >/dev/null || status=$?
        sed '/^== in the background/d' "$build_dir.includes.log"
        tail -n 1 "$build_dir.includes.log"
        return $status
    }
    run_stage includes check_includes
fi
echo "== all stages passed"
