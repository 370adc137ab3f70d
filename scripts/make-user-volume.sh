#!/usr/bin/env bash
# Makes a disk image with one FAT32 volume that looks like a person's USB
# stick: documents (PDF, DOCX, ODT, TXT), photos (JPEG, PNG with real pixel
# content) and songs (MP3, FLAC, OGG) in a few folders, then deletes some of
# them so that a scan has something to find. For walking through the program
# by hand (scripts/hand-walk.sh); the tests use the generators under
# tests/fixtures/ instead.
#   scripts/make-user-volume.sh OUT_DIR
# Writes OUT_DIR/user_volume.img (64 MiB, no partition table) and
# OUT_DIR/originals/ with a copy of every file as it was written, deleted or
# not, so that recovered files can be compared with cmp; OUT_DIR/deleted.txt
# lists the deleted ones.
set -euo pipefail
out=${1:?usage: make-user-volume.sh OUT_DIR}
mkdir -p "$out"
out=$(realpath "$out")
src="$out/originals"
rm -rf "$src"
mkdir -p "$src/Documents/Letters" "$src/Photos/Holiday 2025" "$src/Music/Sine Band"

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
done >"$src/Documents/Letters/minutes.txt"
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
/usr/bin/python3 - "$src/Documents/Letters/letter.docx" <<'EOF'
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

# Photos: fractal noise, gradients and drawn shapes, so the previews show
# something a person can tell apart.
"$im" -size 1600x1200 -seed 11 plasma:skyblue-seagreen -quality 88 "$src/Photos/Holiday 2025/beach.jpg"
"$im" -size 1200x1600 -seed 12 plasma:orange-purple -quality 85 "$src/Photos/Holiday 2025/sunset.jpg"
"$im" -size 1024x768 -seed 13 plasma:green-brown -quality 90 "$src/Photos/Holiday 2025/forest.jpg"
"$im" -size 800x600 gradient:gold-firebrick -fill white -draw "circle 400,300 400,150" "$src/Photos/drawing.png"
"$im" -size 640x480 -seed 14 plasma:white-navy "$src/Photos/clouds.png"
"$im" -size 2000x1500 -seed 15 plasma:red-yellow -quality 92 "$src/Photos/flowers.jpg"

# Songs: sine waves of a few seconds.
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i "sine=frequency=440:duration=8" -metadata title="A Tone" -metadata artist="Sine Band" \
    -c:a libmp3lame -b:a 128k "$src/Music/Sine Band/a_tone.mp3"
ff -f lavfi -i "sine=frequency=660:duration=6" -metadata title="E Tone" -metadata artist="Sine Band" \
    -c:a flac "$src/Music/Sine Band/e_tone.flac"
ff -f lavfi -i "sine=frequency=330:duration=7" -metadata title="Low E" \
    -c:a libvorbis -q:a 4 "$src/Music/low_e.ogg"
ff -f lavfi -i "sine=frequency=523:duration=10" -c:a libmp3lame -b:a 192k "$src/Music/high_c.mp3"

# The volume: FAT32 on 64 MiB, files copied in with mtools.
img="$out/user_volume.img"
rm -f "$img"
truncate -s 64M "$img"
mkfs.fat -F 32 -n HOLIDAYSTCK "$img" >/dev/null
export MTOOLS_SKIP_CHECK=1
(cd "$src" && find . -mindepth 1 -type d | sort | while read -r d; do
    mmd -i "$img" "::/${d#./}"
done)
(cd "$src" && find . -type f | sort | while read -r f; do
    mcopy -i "$img" -m "$f" "::/${f#./}"
done)

# Deleted: a photo, a song, two documents.
deleted=("Photos/Holiday 2025/sunset.jpg" "Music/Sine Band/e_tone.flac" "Documents/report.pdf"
    "Documents/Letters/letter.docx" "Photos/clouds.png")
: >"$out/deleted.txt"
for f in "${deleted[@]}"; do
    mdel -i "$img" "::/$f"
    echo "$f" >>"$out/deleted.txt"
done
echo "$img"
