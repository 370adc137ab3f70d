# Scratch Debian roots made by debootstrap, shared by the package check
# (tests/package/check_apt_install.sh) and the stages that build and test in
# a root of each release (scripts/in-debian-root.sh). Sourced, not run.

# The Debian mirror this machine's apt uses, or Debian's own.
debian_mirror() {
    local uri
    uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list |
          grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' ')
    echo "${uri:-http://deb.debian.org/debian}"
}

# The code name of this machine's release (bookworm, trixie).
debian_release() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    echo "${codename:-bookworm}"
}

# What the package check's root has beside debootstrap's minimal system: the
# tools its checks use that the package does not bring.
package_root_options=(--include=desktop-file-utils,shared-mime-info,libglib2.0-bin)

# make_debian_root RELEASE DIR LOG [DEBOOTSTRAP_OPTION...]: makes DIR unless a
# finished one of that release is there, one maker at a time (DIR.lock). The root's apt reads
# its own release's sources (the release, its updates and its security
# fixes), never this machine's, which may be another release. No service
# starts inside it. Returns 1 with the log's end on stderr on failure.
make_debian_root() {
    local release=$1 dir=$2 log=$3
    shift 3
    mkdir -p "$(dirname "$dir")"
    (
        exec 9>"$dir.lock"
        flock 9
        # A root kept from another release, or by an older way of making
        # it, is made again.
        [[ -f "$dir/.root-ready" && "$(cat "$dir/.root-ready")" == "$release" ]] && exit 0
        rm -rf "$dir" "$dir.new"
        local mirror
        mirror=$(debian_mirror)
        echo "== making a Debian $release root with debootstrap (once, in $dir)"
        # debootstrap mounts /proc and /sys in the new root while it works: in
        # a mount namespace of its own, so that a run's stages, which make the
        # roots beside them, never see its mounts as theirs, and a stopped
        # debootstrap leaves none behind.
        unshare --mount --propagation private \
            debootstrap --variant=minbase "$@" "$release" "$dir.new" "$mirror" >"$log" 2>&1 ||
            { tail -n 30 "$log" >&2; echo "debootstrap failed (log: $log)" >&2; exit 1; }
        rm -f "$dir.new/etc/apt/sources.list" "$dir.new"/etc/apt/sources.list.d/*
        cat >"$dir.new/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: $release $release-updates
Components: main

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: $release-security
Components: main
SOURCES
        printf '#!/bin/sh\nexit 101\n' >"$dir.new/usr/sbin/policy-rc.d"
        chmod 755 "$dir.new/usr/sbin/policy-rc.d"
        # A scratch root is made again, never repaired, after a crash: dpkg
        # need not sync each file it unpacks (about 2,000 packages' worth of
        # waits on a slow disk), nor man-db index the pages of each package.
        echo force-unsafe-io >"$dir.new/etc/dpkg/dpkg.cfg.d/scratch-root-unsafe-io"
        echo 'man-db man-db/auto-update boolean false' |
            chroot "$dir.new" debconf-set-selections >>"$log" 2>&1 ||
            { tail -n 30 "$log" >&2; echo "debconf in the root failed (log: $log)" >&2; exit 1; }
        chroot "$dir.new" apt-get update -qq >>"$log" 2>&1 ||
            { tail -n 30 "$log" >&2; echo "apt-get update in the root failed (log: $log)" >&2; exit 1; }
        echo "$release" >"$dir.new/.root-ready"
        mv "$dir.new" "$dir"
    )
}
