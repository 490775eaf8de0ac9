#!/bin/sh
# fuzz_seeds.sh FOLDER: seeds for entry_fuzz made here and now. JPEGs of 1 to 16 MiB and small
# ones (baseline 4:2:0, 4:2:2, 4:4:4, 4:4:0, 4:1:1 and grey, optimised tables, restart markers,
# a comment, odd sizes: what the banded decode takes or must leave alone) with ffmpeg and cjpeg (Debian libjpeg-turbo-progs), and a
# 2-second MP4 with tags (its index has udta/meta/ilst), one with cover art and a fragmented one
# for --boxes, and files whose clocks run near their 64-bit limit.
set -eu
out=${1:?usage: fuzz_seeds.sh FOLDER}
command -v cjpeg >/dev/null || { echo "cjpeg missing: apt-get install libjpeg-turbo-progs" >&2; exit 2; }
mkdir -p "$out"
picture() {  # picture NAME WIDTH HEIGHT NOISE: a gradient under grain, as a camera's
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=s=$2x$3,noise=alls=$4:allf=t" -frames:v 1 "$out/$1.ppm"
}
picture big 3001 2001 30
picture odd 1923 1377 40
cjpeg -quality 95 -sample 2x2 "$out/big.ppm" > "$out/420.jpg"
cjpeg -quality 97 -sample 2x1 -optimize "$out/odd.ppm" > "$out/422-optimised.jpg"
cjpeg -quality 92 -sample 1x1 "$out/odd.ppm" > "$out/444.jpg"
cjpeg -quality 98 -grayscale "$out/big.ppm" > "$out/grey.jpg"
cjpeg -quality 95 -sample 2x2 -restart 3 "$out/odd.ppm" > "$out/420-restarts.jpg"
cjpeg -quality 99 -grayscale -restart 40B "$out/odd.ppm" > "$out/grey-restarts.jpg"
# Small ones the banded decode takes, quick to fuzz: 4:4:0 and 4:1:1 sampling, a band of a few
# MCU rows, comments and application data before the frame.
picture small 517 203 25
cjpeg -quality 90 -sample 1x2 "$out/small.ppm" > "$out/440-small.jpg"
cjpeg -quality 85 -sample 4x1 -optimize "$out/small.ppm" > "$out/411-small.jpg"
wrjpgcom -comment "fuzz seed: a comment before the frame" "$out/440-small.jpg" > "$out/440-comment.jpg"
rm -f "$out"/*.ppm
ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 \
  -c:v mpeg4 -c:a aac -metadata title=Seed -metadata artist=Fuzz "$out/clip.mp4"
# The same with cover art (udta/meta/ilst/covr), and fragmented (mvex, moof).
ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=160x120 -frames:v 1 "$out/cover.jpg"
ffmpeg -loglevel error -y -i "$out/clip.mp4" -i "$out/cover.jpg" -map 0 -map 1 -c copy \
  -disposition:v:1 attached_pic "$out/clip-cover.mp4"
ffmpeg -loglevel error -y -i "$out/clip.mp4" -c copy -movflags frag_keyframe+empty_moov "$out/clip-fragmented.mp4"
# Clocks near the end of their 64-bit range: 3-second Matroska files starting there, and a
# fragmented MP4 whose later fragments' base times (tfdt, version 1) are raised by
# 0x7FFFFFFFFFFFF000.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=d=3 \
  -c:v libx264 -preset ultrafast -c:a aac "$out/three.mp4"
for offset in 9223372036853 9223372036850; do
  ffmpeg -loglevel error -y -i "$out/three.mp4" -c copy -output_ts_offset $offset "$out/offset-$offset.mkv"
done
ffmpeg -loglevel error -y -i "$out/three.mp4" -c copy -movflags frag_keyframe+empty_moov "$out/fragments-raised.mp4"
python3 - "$out/fragments-raised.mp4" <<'PATCH'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at, seen = data.find(b'tfdt'), 0
while at != -1:
    seen += 1
    if seen > 2 and data[at + 4] == 1:
        base = (int.from_bytes(data[at + 8:at + 16], 'big') + 0x7FFFFFFFFFFFF000) % (1 << 64)
        data[at + 8:at + 16] = base.to_bytes(8, 'big')
    at = data.find(b'tfdt', at + 4)
open(path, 'wb').write(data)
PATCH
rm -f "$out/three.mp4"
rm -f "$out/cover.jpg"
ls -l "$out"
