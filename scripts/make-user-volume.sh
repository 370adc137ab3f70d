#!/usr/bin/env bash
# Makes a disk image with one volume that looks like a person's USB stick:
# documents (PDF, DOCX, ODT, TXT), photos (JPEG, PNG with real pixel
# content) and songs (MP3, FLAC, OGG) in nested folders, some with
# non-ASCII names, then deletes some of them (one folder whole) so that a
# scan has something to find. For walking through the program by hand
# (scripts/hand-walk.sh); the tests use the generators under tests/fixtures/
# instead.
#   scripts/make-user-volume.sh OUT_DIR [fat32|exfat|ntfs]     (default fat32)
# Writes OUT_DIR/user_volume.img (64 MiB, no partition table) and
# OUT_DIR/originals/ with a copy of every file as it was written, deleted or
# not, so that recovered files can be compared with cmp; OUT_DIR/deleted.txt
# lists the deleted files. FAT32 is filled with mtools; exFAT and NTFS
# through their FUSE drivers on a loop device, which needs root.
set -euo pipefail
out=${1:?usage: make-user-volume.sh OUT_DIR [fat32|exfat|ntfs]}
fs=${2:-fat32}
case "$fs" in fat32 | exfat | ntfs) ;; *)
    echo "make-user-volume.sh: no file system $fs (fat32, exfat or ntfs)" >&2
    exit 2
    ;;
esac
export LC_ALL=C.UTF-8
mkdir -p "$out"
out=$(realpath "$out")
src="$out/originals"
rm -rf "$src"
letters="Documents/Lettres d'été"
holiday="Photos/Urlaub 2025 – Größe"
nice="Photos/Été à Nice"
band="Music/Sine Band/Chœur"
mkdir -p "$src/$letters" "$src/$holiday" "$src/$nice" "$src/$band"

# ImageMagick's own binary: /usr/local/bin may hold a stand-in for convert.
im=/usr/bin/convert-im6.q16
[ -x "$im" ] || im=convert

# Documents.
cat >"$src/Documents/notes.txt" <<'EOF'
Shopping list
- bread, milk, apples
- batteries for the camera
Call the plumber on Tuesday about the kitchen tap.
EOF
for i in $(seq 1 40); do
    echo "Line $i of the meeting minutes: the budget for the garden project was discussed at length."
done >"$src/$letters/minutes.txt"
cat >"$out/report.ps" <<'EOF'
%!PS
/Helvetica findfont 24 scalefont setfont
72 720 moveto (Quarterly report) show
/Helvetica findfont 12 scalefont setfont
72 690 moveto (Sales rose by twelve percent over the summer months.) show
72 670 moveto (The new shop opens in March.) show
0.2 0.4 0.8 setrgbcolor 72 400 200 200 rectfill
showpage
EOF
ps2pdf "$out/report.ps" "$src/Documents/report.pdf"
rm "$out/report.ps"
/usr/bin/python3 - "$src/$letters/letter.docx" <<'EOF'
import sys
import docx
d = docx.Document()
d.add_heading("Letter to the landlord", 1)
for i in range(12):
    d.add_paragraph("Dear Mr Smith, the heating in the flat has not worked since Monday. " * 3)
d.save(sys.argv[1])
EOF
odt=$(mktemp -d)
printf 'application/vnd.oasis.opendocument.text' >"$odt/mimetype"
mkdir -p "$odt/META-INF"
cat >"$odt/META-INF/manifest.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
EOF
cat >"$odt/content.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">
<office:body><office:text><text:p>Recipe for apple pie: six apples, flour, butter, sugar.</text:p></office:text></office:body>
</office:document-content>
EOF
(cd "$odt" && zip -q -X -0 "$src/Documents/recipe.odt" mimetype && zip -q -X -r "$src/Documents/recipe.odt" META-INF content.xml)
rm -rf "$odt"
printf '東京の日記: 雨のち晴れ。\nTokyo diary: rain, then sun.\n' >"$src/Documents/日記.txt"

# Photos: fractal noise, gradients and drawn shapes, so the previews show
# something a person can tell apart.
"$im" -size 1600x1200 -seed 11 plasma:skyblue-seagreen -quality 88 "$src/$holiday/beach.jpg"
"$im" -size 1200x1600 -seed 12 plasma:orange-purple -quality 85 "$src/$holiday/sunset.jpg"
"$im" -size 1024x768 -seed 13 plasma:green-brown -quality 90 "$src/$holiday/forest.jpg"
"$im" -size 800x600 gradient:gold-firebrick -fill white -draw "circle 400,300 400,150" "$src/Photos/drawing.png"
"$im" -size 640x480 -seed 14 plasma:white-navy "$src/Photos/clouds.png"
"$im" -size 2000x1500 -seed 15 plasma:red-yellow -quality 92 "$src/Photos/flowers.jpg"
"$im" -size 1400x1000 -seed 16 plasma:lightblue-khaki -quality 87 "$src/$nice/plage.jpg"
"$im" -size 900x700 gradient:plum-teal -fill yellow -draw "rectangle 200,200 700,500" "$src/$nice/café.png"

# Songs: sine waves of a few seconds.
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i "sine=frequency=440:duration=8" -metadata title="A Tone" -metadata artist="Sine Band" \
    -c:a libmp3lame -b:a 128k "$src/Music/Sine Band/a_tone.mp3"
ff -f lavfi -i "sine=frequency=660:duration=6" -metadata title="E Tone" -metadata artist="Sine Band" \
    -c:a flac "$src/$band/e_tone.flac"
ff -f lavfi -i "sine=frequency=330:duration=7" -metadata title="Low E" \
    -c:a libvorbis -q:a 4 "$src/Music/low_e.ogg"
ff -f lavfi -i "sine=frequency=523:duration=10" -c:a libmp3lame -b:a 192k "$src/Music/high_c.mp3"
ff -f lavfi -i "sine=frequency=587:duration=5" -metadata title="Noël" -c:a libmp3lame -b:a 128k \
    "$src/$band/Noël.mp3"

# Deleted: photos, songs, documents, and one folder with all it holds.
deleted=("$holiday/sunset.jpg" "$band/e_tone.flac" "$band/Noël.mp3" "Documents/report.pdf"
    "$letters/letter.docx" "Documents/日記.txt" "Photos/clouds.png")
deleted_folder=$nice
: >"$out/deleted.txt"
for f in "${deleted[@]}"; do
    echo "$f" >>"$out/deleted.txt"
done
(cd "$src" && find "$deleted_folder" -type f | sort) >>"$out/deleted.txt"

img="$out/user_volume.img"
rm -f "$img"
truncate -s 64M "$img"
if [ "$fs" = fat32 ]; then
    # Filled with mtools, without root.
    mkfs.fat -F 32 -n HOLIDAYSTCK "$img" >/dev/null
    export MTOOLS_SKIP_CHECK=1
    (cd "$src" && find . -mindepth 1 -type d | sort | while read -r d; do
        mmd -i "$img" "::/${d#./}"
    done)
    (cd "$src" && find . -type f | sort | while read -r f; do
        mcopy -i "$img" -m "$f" "::/${f#./}"
    done)
    for f in "${deleted[@]}"; do
        mdel -i "$img" "::/$f"
    done
    mdeltree -i "$img" "::/$deleted_folder"
else
    # Filled through the file system's FUSE driver on a loop device.
    if [ "$fs" = exfat ]; then
        mkfs.exfat -L HOLIDAYSTCK "$img" >/dev/null
    else
        mkntfs -F -q -f -L HOLIDAYSTCK "$img"
    fi
    mnt=$(mktemp -d)
    loop=
    cleanup() {
        if mountpoint -q "$mnt"; then
            fusermount -u "$mnt" 2>/dev/null || umount "$mnt"
        fi
        [ -n "$loop" ] && losetup -d "$loop"
        rmdir "$mnt"
    }
    trap cleanup EXIT
    if [ "$fs" = exfat ]; then
        loop=$(losetup -f --show "$img")
        mount.exfat-fuse "$loop" "$mnt"
    else
        ntfs-3g "$img" "$mnt"
    fi
    cp -r --preserve=timestamps "$src/." "$mnt/"
    sync
    for f in "${deleted[@]}"; do
        rm "$mnt/$f"
    done
    rm -r "${mnt:?}/$deleted_folder"
    sync
    cleanup
    trap - EXIT
fi
echo "$img"
