#!/usr/bin/env bash
# The README's run command, run as a user runs it in a graphical session:
# `bash scripts/run.sh` in the checkout installs what the program needs,
# builds it in build/release and starts it. Here the session is an X server
# of its own (xvfb-run -a). The program must show its first window within
# RUN_SH_WINDOW_WAIT seconds (120) of its start; a picture of the screen is
# kept; then the window is given the keyboard and Ctrl+Q pressed, as a user
# quits, and the program must end with status 0 within 30 s. Fails in words
# when run.sh ends before the program starts (the install or the build
# failed), when no window shows, or when the program does not end cleanly.
#   check_run_sh.sh CHECKOUT [PICTURE]
# PICTURE (default CHECKOUT/build/run-sh-window.png) is the screen with the
# first window. Run as root (as in a fresh root or container, run.sh then
# starts the program directly, without polkit). Needs xvfb-run, xdotool and
# ImageMagick's import (scripts/install-deps.sh installs them).
set -euo pipefail
checkout=$(realpath "$1")
picture=${2:-$checkout/build/run-sh-window.png}

fail() { printf 'FAIL: run.sh: %b\n' "$*" >&2; exit 1; }

# Always an X server of its own, also under a desktop (whose windows would
# take the keys).
if [[ "${CHECK_RUN_SH_IN_XVFB:-}" != 1 ]]; then
    command -v xvfb-run >/dev/null || fail "xvfb-run is not installed"
    CHECK_RUN_SH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" \
        bash "$0" "$checkout" "$picture"
fi
unset CHECK_RUN_SH_IN_XVFB
for tool in xdotool import; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d)
log=$work/run.log
pid=""
finish() {
    local status=$?
    # What run.sh started (the build, the program) goes with it.
    if [[ -n "$pid" ]]; then
        kill -KILL -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    return $status
}
trap finish EXIT

# show_log: the end of what run.sh and the program printed.
show_log() {
    echo "-- the end of run.sh's output:" >&2
    tail -n 40 "$log" >&2 || true
}

# A graphical session names a runtime folder of the user's; Qt would make
# one under /tmp and leave it.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR=$work/runtime
fi

app=$checkout/build/release/bin/Tamsweld
started=$SECONDS
# A session of its own (setsid does not fork here: the same process id), so
# that a failed check can end all that run.sh started.
(cd "$checkout" && exec setsid bash scripts/run.sh) </dev/null >"$log" 2>&1 &
pid=$!

# run.sh ends by putting the program in its own place (exec): the program
# has started when the process runs the built file.
build_limit=${RUN_SH_BUILD_LIMIT:-3600}
while :; do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    [[ "$exe" == "$(realpath -m "$app")" ]] && break
    if [[ -n "$exe" && "$exe" != */bash && "$exe" != */setsid ]]; then
        show_log
        fail "scripts/run.sh started $exe, not the program it built ($app)"
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        pid=""
        show_log
        fail "scripts/run.sh ended with status $status and no window was shown:" \
            "the install or the build failed, or the program ended at once (see the output's end above)"
    fi
    if ((SECONDS - started > build_limit)); then
        show_log
        fail "scripts/run.sh had not started the program after $build_limit s"
    fi
    sleep 0.2
done
echo "run.sh installed and built in $((SECONDS - started)) s and started $app"

# The first window: one the program shows (mapped), found by its process id.
window_wait=${RUN_SH_WINDOW_WAIT:-120}
shown=$SECONDS
window=""
while :; do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        pid=""
        show_log
        fail "the program ended with status $status before it showed a window"
    fi
    if ((SECONDS - shown > window_wait)); then
        show_log
        fail "the program showed no window within $window_wait s of its start"
    fi
    sleep 0.5
done
name=$(xdotool getwindowname "$window" 2>/dev/null || true)
echo "its first window (\"$name\") showed $((SECONDS - shown)) s after its start"
# Drawn a moment after it is mapped.
sleep 2
mkdir -p "$(dirname "$picture")"
if import -window root "$picture" 2>/dev/null; then
    echo "the screen with it: $picture"
else
    echo "no picture of the screen could be taken"
fi

# Quit as a user does: the window has the keyboard, Ctrl+Q.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    import -window root "$picture" 2>/dev/null || true
    show_log
    fail "the program did not end within 30 s of Ctrl+Q (the screen then: $picture)"
fi
status=0
wait "$pid" || status=$?
pid=""
if [[ "$status" != 0 ]]; then
    show_log
    fail "the program ended with status $status after Ctrl+Q, not 0"
fi
echo "Ctrl+Q ended it with status 0: run.sh checks out"
