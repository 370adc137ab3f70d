#!/usr/bin/env bash
# Helpers for walking through the program by hand as a person does: a real
# X server (Xvfb), the program started as root the way the launcher starts
# it, xdotool for the mouse and the keys, and pictures of the whole screen.
# Source it from an interactive root shell:
#   . scripts/hand-walk.sh [BUILD_DIR]        (default build/ci)
#   hw_start IMAGE                # Xvfb, the image on a read-only loop device, the program
#   hw_program [RESULT_FILE]      # the program again (after it ended), as the launcher starts it
#   hw_shot NAME                  # the screen as $HW_OUT/NAME.png (look at it)
#   hw_click X Y [BUTTON]         # a click at screen coordinates
#   hw_key KEYS...                # xdotool key names, e.g. ctrl+q Return Tab
#   hw_type TEXT                  # typed text
#   hw_windows                    # the program's windows and their geometry
#   hw_ns CMD...                  # a command in the program's mount namespace, e.g.
#                                 #   hw_ns mount.exfat-fuse -o ro /dev/loopN /home/u/mnt
#   hw_stop                       # the program, the loop device and Xvfb end
# HW_DISPLAY (default :77), HW_OUT (default a private folder made with
# mktemp -d; the ids of what hw_start started are kept there, so that later
# shells that set the same HW_OUT reach them) and HW_UID (the invoking user the program writes for; default
# 1000) may be set before sourcing. Needs xdotool (scripts/install-deps.sh).
hw_build=$(realpath "${1:-build/ci}")
HW_DISPLAY=${HW_DISPLAY:-:77}
HW_UID=${HW_UID:-1000}
HW_OUT=${HW_OUT:-$(mktemp -d -t velmora-walk-XXXXXX)}
[ -f "$HW_OUT/state" ] && . "$HW_OUT/state"

hw_start() {
    local image=${1:?hw_start IMAGE}
    Xvfb "$HW_DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$HW_OUT/xvfb.log" 2>&1 &
    hw_xvfb_pid=$!
    sleep 1
    hw_loop=$(losetup --find --show --read-only "$image")
    echo "hand-walk: $image on $hw_loop, pictures in $HW_OUT"
    hw_program
}

hw_program() {
    # The launcher's own argument vector (its language choice), run directly
    # as root with the invoking user named as pkexec names them.
    local app plan args=() i
    app=$(realpath "$hw_build/bin/Tamsweld")
    mapfile -t plan < <("$hw_build/bin/VexaLoader" --dry-run "$@")
    for ((i = 0; i < ${#plan[@]}; i++)); do
        if [[ "${plan[i]}" == "$app" ]]; then
            args=("${plan[@]:i+1}")
            break
        fi
    done
    # In a mount namespace of its own with a private /run/Tamsweld, so that
    # another copy on the machine (a test's, another walk's) holds neither
    # its single-instance lock nor its socket. Mounts made outside later
    # reach it only where the outer mount is shared (findmnt -o PROPAGATION
    # /); where it is private, a destination or a FUSE volume the program is
    # to see is mounted with hw_ns, else the program writes into the folder
    # under the mount point.
    mkdir -p -m 0700 /run/Tamsweld
    DISPLAY=$HW_DISPLAY PKEXEC_UID=$HW_UID \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        unshare --mount --propagation slave \
        sh -c 'mount -t tmpfs -o mode=0700 tamsweld-run /run/Tamsweld && exec "$@"' sh \
        "$app" "${args[@]}" >>"$HW_OUT/program.log" 2>&1 &
    hw_app_pid=$!
    printf 'hw_xvfb_pid=%s\nhw_app_pid=%s\nhw_loop=%s\n' "$hw_xvfb_pid" "$hw_app_pid" "$hw_loop" >"$HW_OUT/state"
    sleep 4
}

hw_shot() {
    DISPLAY=$HW_DISPLAY import -window root "$HW_OUT/${1:?hw_shot NAME}.png"
    echo "$HW_OUT/$1.png"
}

hw_click() {
    DISPLAY=$HW_DISPLAY xdotool mousemove "$1" "$2" sleep 0.2 click "${3:-1}"
    sleep 0.6
}

hw_key() {
    DISPLAY=$HW_DISPLAY xdotool key --delay 120 "$@"
    sleep 0.6
}

hw_type() {
    DISPLAY=$HW_DISPLAY xdotool type --delay 60 "$1"
    sleep 0.4
}

hw_windows() {
    local w
    for w in $(DISPLAY=$HW_DISPLAY xdotool search --onlyvisible --pid "$hw_app_pid" 2>/dev/null); do
        echo "$w $(DISPLAY=$HW_DISPLAY xdotool getwindowname "$w") $(DISPLAY=$HW_DISPLAY xdotool getwindowgeometry "$w" | tr '\n' ' ')"
    done
}

hw_ns() {
    nsenter -t "${hw_app_pid:?no program started}" -m -- "$@"
}

hw_stop() {
    [ -n "$hw_app_pid" ] && kill "$hw_app_pid" 2>/dev/null
    sleep 1
    [ -n "$hw_loop" ] && losetup --detach "$hw_loop"
    [ -n "$hw_xvfb_pid" ] && kill "$hw_xvfb_pid" 2>/dev/null
    hw_app_pid= hw_loop= hw_xvfb_pid=
    rm -f "$HW_OUT/state"
}
