#!/usr/bin/env bash
# Runs the checks inside a fresh Debian root of another release, or of this
# machine's, so that a test that depends on the machine's root or release
# fails here and not on a user's machine.
#
#   in-debian-root.sh all RELEASE ROOT_DIR
#       a copy of this checkout (what git tracks and what it does not
#       ignore) is put in the root at /src; there the project's
#       scripts/install-deps.sh installs what it needs, and scripts/test.sh
#       builds it, makes the fixtures, runs the tests, the e2e label and the
#       package check (the package made there installs into a root of that
#       release); the format check says it is skipped where clang-format 14
#       is not installed. The fuzzers and the ThreadSanitizer build give
#       nothing the machine's own run does not: left out. Then run-sh: the
#       README's other command, scripts/run.sh, run there as a user runs it
#       (tests/launcher/check_run_sh.sh: a Release build in /src/build/release,
#       the program's first window under Xvfb, Quit; the screen it showed is
#       kept in ROOT_DIR/system/src/build/run-sh-window.png).
#       VELMORA_ROOT_STAGES="e2e package" runs only those stages there.
#   in-debian-root.sh e2e RELEASE ROOT_DIR BUILD_DIR [CTEST_OPTION...]
#       the machine's own build, seen inside the root at its own path, runs
#       its e2e label there (once the project's script has installed what it
#       needs); only the root changes, not what was built. Then run-sh as
#       above, in a copy of the checkout at /src (the machine's checkout
#       gets no build/release of the root's). VELMORA_ROOT_STAGES="e2e" or
#       "run-sh" runs only one of the two.
#   in-debian-root.sh prepare RELEASE ROOT_DIR
#       only makes the root and runs the project's install-deps.sh in it (on
#       a copy of the checkout at /src), so that a run can have the roots
#       ready while it builds; the two modes above then find them made.
#       VELMORA_ROOT_STAGES=build also runs the build stage of
#       scripts/test.sh there ahead; the mode "all" then finds it built.
# In both modes above, run.sh's Release build (run.sh as a user runs it,
# with VELMORA_BUILD_ONLY=1: nothing started) is made at the lowest priority
# beside the tests before the run-sh check, which then starts what it built.
#
# The root is made once by debootstrap with its release's own apt sources
# (scripts/lib/debian-root.sh) and kept in ROOT_DIR (a build folder's); what
# is installed in it stays for the next run, and so does the build in /src.
# Each run enters it with chroot in a mount and process namespace of its
# own: /proc, /sys, /dev, /run, /tmp and the compiler cache are mounted
# there and go away with it, also when the run is stopped. The compiler
# cache (ccache) is this machine's, shared with a root of its release; a
# root of another release gets one of its own beside it (e.g.
# ~/.cache/ccache-trixie), so that the two compilers do not push each
# other's objects out.
# Needs root, debootstrap, unshare and the network the first time.
set -euo pipefail
mode=$1 release=$2 root=$3
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
# shellcheck source=lib/debian-root.sh
. "$here/lib/debian-root.sh"

[[ $(id -u) == 0 ]] || { echo "in-debian-root: needs root" >&2; exit 1; }
for tool in debootstrap unshare chroot flock tar git; do
    command -v "$tool" >/dev/null || { echo "in-debian-root: $tool is not installed" >&2; exit 1; }
done
mkdir -p "$root"
root=$(realpath "$root")
system=$root/system
make_debian_root "$release" "$system" "$root/debootstrap.log"

cache_dir=""
if [[ "${VELMORA_CCACHE:-1}" != 0 ]] && command -v ccache >/dev/null; then
    cache_dir=$(ccache --get-config cache_dir 2>/dev/null || true)
    # Another release's compiler fills a cache of its own beside this
    # machine's (ccache-trixie), so that neither pushes the other's out.
    if [[ -n "$cache_dir" && "$release" != "$(debian_release)" ]]; then
        cache_dir="${cache_dir%/}-$release"
    fi
    [[ -n "$cache_dir" ]] && mkdir -p "$cache_dir"
fi

# The command run inside, in the root, with a plain environment.
inside=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb
        DEBIAN_FRONTEND=noninteractive)
[[ -n "$cache_dir" ]] && inside+=(CCACHE_DIR=/var/cache/velmora-ccache)
[[ -n "${FUZZ_BUDGET:-}" ]] && inside+=("FUZZ_BUDGET=$FUZZ_BUDGET")
[[ -n "${VELMORA_SANITIZERS:-}" ]] && inside+=("VELMORA_SANITIZERS=$VELMORA_SANITIZERS")

# copy_checkout: the checkout as it is, edits not yet committed too, and
# nothing it no longer has, in the root at /src. The build folder there is
# kept, and unchanged files keep their times, so a build redoes only what
# changed.
copy_checkout() {
    rm -rf "$system/src.new"
    mkdir -p "$system/src.new"
    (cd "$checkout" && git ls-files -z -co --exclude-standard -- . ':!build' |
        tar --null -cf - -T -) | tar -xf - -C "$system/src.new"
    [[ -d "$system/src/build" ]] && mv "$system/src/build" "$system/src.new/build"
    rm -rf "$system/src"
    mv "$system/src.new" "$system/src"
}

# A run stopped while it installed (a background prepare stopped with its
# run) leaves packages unpacked but not set up: finished first.
finish_dpkg="dpkg --configure -a"
# run.sh's Release build in the root's copy (/src) is made beside the
# tests that run before its check, at the lowest priority, so that it takes
# the cores they leave unused: run.sh as a user runs it, with
# VELMORA_BUILD_ONLY=1 (nothing started); the check then starts what it
# built from nothing (below), at the normal priority.
build_ahead=" && { (cd /src && VELMORA_BUILD_ONLY=1 exec nice -n 19 bash scripts/run.sh) \
    >/tmp/run-sh-build.log 2>&1 & build_ahead=\$!; }"
case $mode in
    all)
        copy_checkout
        stages=${VELMORA_ROOT_STAGES:-format build fixtures tests e2e package run-sh}
        script="$finish_dpkg && cd /src && bash scripts/install-deps.sh"
        [[ " $stages " == *" run-sh "* ]] && script+=$build_ahead
        test_stages=$(echo "${stages/run-sh/}" | xargs)
        [[ -n "$test_stages" ]] && script+=" && STAGES='$test_stages' bash scripts/test.sh"
        binds=()
        ;;
    e2e)
        build=$(realpath "$4")
        extra=$(printf " %q" "${@:5}")
        stages=${VELMORA_ROOT_STAGES:-e2e run-sh}
        script="$finish_dpkg && cd '$checkout' && bash scripts/install-deps.sh"
        # run.sh builds in its checkout: a copy of its own in the root, so
        # that the machine's checkout is left as it is.
        if [[ " $stages " == *" run-sh "* ]]; then
            copy_checkout
            script+=$build_ahead
        fi
        if [[ " $stages " == *" e2e "* ]]; then
            # The tests' folders under a TMPDIR of their own: what they
            # leave there (a folder, a mount, a loop device's file) fails
            # the run, as on the machine (scripts/test.sh); a loop device
            # is let go a moment after its last close, so it is looked for
            # again for a while.
            script+=" && mkdir -m 755 /tmp/velmora-tests && mkdir -m 700 /tmp/velmora-runtime \
                && cd '$build' && TMPDIR=/tmp/velmora-tests XDG_RUNTIME_DIR=/tmp/velmora-runtime \
                ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                LSAN_OPTIONS=suppressions='$checkout/tests/lsan.supp' \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 VELMORA_REQUIRE_TOOLS=1 \
                xvfb-run -a -s '-screen 0 1920x1080x24' \
                ctest -j $(nproc) --output-on-failure --no-tests=error -L e2e$extra &&"'
                for try in 0 1 2 3 4 5 6 7 8 9 10; do
                    left=$( { find /tmp/velmora-tests -mindepth 1 -maxdepth 1;
                        grep -F /tmp/velmora-tests /proc/self/mounts;
                        losetup -a | grep -F /tmp/velmora-tests; } || true);
                    [ -z "$left" ] && break; sleep 1; done &&
                if [ -n "$left" ]; then printf "the e2e tests left behind:\n%s\n" "$left" >&2; false; fi'
        fi
        binds=("$checkout")
        ;;
    prepare)
        copy_checkout
        stages=""
        script="$finish_dpkg && cd /src && bash scripts/install-deps.sh"
        # Stages of scripts/test.sh that run no test may be run ahead there
        # as well (VELMORA_ROOT_STAGES=build).
        [[ -n "${VELMORA_ROOT_STAGES:-}" ]] && script+=" && STAGES='$VELMORA_ROOT_STAGES' bash scripts/test.sh"
        binds=()
        ;;
    *)
        echo "in-debian-root: mode all, e2e or prepare, not $mode" >&2
        exit 2
        ;;
esac
# Then the README's other command, as a user runs it in the root's copy:
# install, a Release build, the program's first window, Quit
# (tests/launcher/check_run_sh.sh).
if [[ " $stages " == *" run-sh "* ]]; then
    script+=" && echo '== run-sh' && start=\$SECONDS &&
        { wait \$build_ahead || { tail -n 40 /tmp/run-sh-build.log >&2;
            echo 'FAIL: run.sh: its build (VELMORA_BUILD_ONLY=1) failed' >&2; false; }; } &&
        echo \"== run-sh: built in the background beside the tests; \$((SECONDS - start)) s waited\" &&
        bash /src/tests/launcher/check_run_sh.sh /src &&
        echo \"== run-sh took \$((SECONDS - start)) s\""
fi
script+="; exit \$?"

echo "== in a Debian $release root ($system)"
unshare --mount --pid --fork --propagation private bash -c '
set -euo pipefail
system=$1 cache_dir=$2 script=$3 nbinds=$4
shift 4
binds=("${@:1:$nbinds}")
shift "$nbinds"
# The root a mount of its own, as a machine'"'"'s is: the checks inside make
# mount namespaces of their own (unshare --propagation private), which
# fails where the root is only a folder of another mount.
mount --bind "$system" "$system"
mount -t proc proc "$system/proc"
mount -t sysfs sysfs "$system/sys"
mount --rbind /dev "$system/dev"
mount -t tmpfs -o mode=755 tmpfs "$system/run"
# What a booted system has in /run (systemd-tmpfiles): the lock folder the
# program'"'"'s single-instance lock lives in.
mkdir -m 1777 "$system/run/lock"
mount -t tmpfs -o mode=1777 tmpfs "$system/tmp"
if [[ -n "$cache_dir" ]]; then
    mkdir -p "$system/var/cache/velmora-ccache"
    mount --bind "$cache_dir" "$system/var/cache/velmora-ccache"
fi
for dir in "${binds[@]}"; do
    mkdir -p "$system$dir"
    mount --bind "$dir" "$system$dir"
done
# Not exec (nor the last command, which bash would exec): this shell stays
# the namespace'"'"'s first process (it reaps orphans; xvfb-run as that
# process waits for ever for its server).
status=0
chroot "$system" "$@" bash -c "$script" || status=$?
exit "$status"
' bash "$system" "$cache_dir" "$script" "${#binds[@]}" "${binds[@]}" "${inside[@]}"
