#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the
# fixture generators need, on Debian 12 (bookworm) and Debian 13 (trixie)
# alike: the names are the releases' own default ones (libclang-rt-dev for
# the compiler's runtime, default-jre-headless), and where a release splits
# a package otherwise, "a|b" takes the first that apt knows. A name ending
# in "?" is installed where the release has it and left out where it has none. Safe to run
# again: apt-get skips what is there, and nothing is fetched when all is.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

PACKAGES=(
  # build (clang builds the program and the checks, lld links them; ccache
  # helps when warm)
  build-essential cmake ninja-build pkg-config clang lld ccache git
  # tests, format check, benchmarks, fuzzing
  clang-format libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-dev
  # llvm-symbolizer: the sanitizers' reports name functions, and the leak
  # suppressions that name one (tests/lsan.supp) match only then
  llvm
  # the C library's own functions by name, for the sanitizers' suppressions
  # of its internals (race:tzset_internal): without its debug symbols a
  # frame of libc.so.6 has no name and no suppression can match it
  libc6-dbg
  # engine dependencies
  zlib1g-dev libtinyxml2-dev libchardet-dev libplist-dev libblkid-dev
  # interface, and the windows tested under a real X server
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-svg-dev
  qt6-image-formats-plugins libudev-dev
  # the SVG image plugin, which draws the icon theme's scalable icons (Debian
  # 13 ships it alone, Debian 12 inside the SVG library)
  "qt6-svg-plugins|libqt6svg6" nlohmann-json3-dev adwaita-icon-theme fonts-urw-base35
  xvfb xauth
  # walking through the program by hand (scripts/hand-walk.sh)
  xdotool
  # installing: the package, the desktop entry, the MIME type, the polkit action
  pkexec polkitd dbus desktop-file-utils shared-mime-info x11-xserver-utils dpkg-dev
  # the package's checks: lintian, and the scratch Debian root it is installed into
  lintian debootstrap
  # fixture generators and independent readers
  # (e2fsprogs for mkfs.ext2: a minimal Debian 13 root has none)
  dosfstools mtools exfatprogs e2fsprogs exfat-fuse ntfs-3g sleuthkit fdisk gdisk
  # destinations on btrfs volumes, refused on a scanned disk
  btrfs-progs
  # FUSE destinations judged by the image files their servers hold open
  # (ext2 and FAT images mounted by fuse2fs and fusefat); fusefat is also
  # the FAT32 destination that does not tell case
  fuse2fs fusefat
  # FUSE destinations that write by path (pools, binds, unions, network and
  # encrypted folders), refused where their writes cannot be placed; sshd for
  # sshfs to this machine and to a network namespace of the test's own;
  # iproute2 for that namespace. rclone is also the cloud folder as users
  # mount one: a FUSE destination without links or a rename that refuses to
  # replace. Debian 13 has no unionfs-fuse ("?": only where the release has
  # it; its test case is left out there alone)
  mergerfs bindfs "unionfs-fuse?" fuse-overlayfs rclone sshfs openssh-server openssh-client encfs
  iproute2
  # icat for a whole image's files in one process (tests/support/sleuthkit_cat)
  libtsk-dev
  parted util-linux libfsapfs-utils libfshfs-utils libfsntfs-utils
  apfsprogs dmg2img python3 gzip xxd
  # carve samples and the signature-search benchmark (PhotoRec is in testdisk)
  testdisk libjpeg-turbo-progs libimage-exiftool-perl netpbm icoutils icnsutils
  sox gcab
  # office and ZIP samples and the readers that check the carved copies
  zip unzip libgsf-bin msitools python3-olefile python3-docx python3-openpyxl
  python3-xlwt libspreadsheet-writeexcel-perl libole-storage-lite-perl
  # TIFF and camera-raw samples
  imagemagick libtiff-tools
  # archive samples and the readers that check carved archives
  bzip2 libarchive-tools lhasa unar sqlite3 jlha-utils default-jre-headless fonttools ffmpeg
  fonts-dejavu-core assimp-utils
  # PDF, PostScript and drawing samples, and the reader that checks carved PDFs
  ghostscript qpdf python3-ezdxf poppler-utils gpsbabel libxml2-utils dcraw
  # audio and video carve samples and the readers that check them
  lame id3v2 python3-mido
  # whole-disk images (waiting for FUSE daemons) and their benchmark
  psmisc time
  # the small screenshots of docs/screenshots (scripts/update-screenshots.sh)
  pngquant optipng
)

export DEBIAN_FRONTEND=noninteractive
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
# known NAME: apt's package lists (as they are; nothing fetched) have a real
# package of that name, not only one that others provide or once provided:
# apt-cache answers 0 with nothing for those. Read whole before it is looked
# at: grep -q ending at the first line would leave apt-cache writing into a
# closed pipe, and pipefail would count that as no package.
known() {
  local shown
  shown=$(apt-cache show --no-all-versions "$1" 2>/dev/null || true)
  grep -q '^Package:' <<<"$shown"
}
# apt_get ARGS...: apt-get, waiting while another package manager holds
# apt's locks (unattended-upgrades on a machine just started, or a second
# run of this script), as a person would, instead of failing at once.
apt_get() {
  local output status waited=0
  output=$(mktemp)
  while :; do
    status=0
    # The lock's words looked for in apt's own language.
    $SUDO env LC_ALL=C apt-get "$@" 2>&1 | tee "$output" || status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ]; then
      rm -f "$output"
      return 0
    fi
    if ! grep -q 'Could not get lock' "$output" || [ "$waited" -ge 600 ]; then
      rm -f "$output"
      return "$status"
    fi
    [ "$waited" -gt 0 ] || echo "install-deps: another package manager holds apt's lock; waiting for it"
    sleep 5
    waited=$((waited + 5))
  done
}
# Skip the network when everything is already installed. An optional
# package ("?") this release has none of, as far as apt's lists say, is not
# missing: otherwise every run on that release would update the lists, ask
# for sudo and race any other apt at work.
missing=()
unlisted=()
for entry in "${PACKAGES[@]}"; do
  IFS='|' read -r -a choices <<<"${entry%\?}"
  found=0
  for p in "${choices[@]}"; do
    if installed "$p"; then
      found=1
      break
    fi
  done
  if [ "$found" -eq 0 ] && [ "${entry%\?}" != "$entry" ]; then
    found=1
    for p in "${choices[@]}"; do
      if known "$p"; then
        found=0
        break
      fi
    done
    [ "$found" -eq 0 ] || unlisted+=("$entry")
  fi
  [ "$found" -eq 1 ] || missing+=("$entry")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
# The lists are fetched anyway: looked for again in the fresh ones (a
# machine's lists may be empty or old).
missing+=("${unlisted[@]}")
apt_get update -qq
wanted=()
for entry in "${missing[@]}"; do
  IFS='|' read -r -a choices <<<"${entry%\?}"
  pick=${choices[0]}
  known=0
  for p in "${choices[@]}"; do
    if known "$p"; then
      pick=$p
      known=1
      break
    fi
  done
  if [ "$known" -eq 0 ] && [ "${entry%\?}" != "$entry" ]; then
    echo "install-deps: this release has no ${entry%\?}; left out"
    continue
  fi
  wanted+=("$pick")
done
[ "${#wanted[@]}" -eq 0 ] || apt_get install -y -qq --no-install-recommends "${wanted[@]}"
