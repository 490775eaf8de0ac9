#!/bin/sh
# add_mix.sh MOVIE_BENCH [FOLDER [COUNT]]: the cost of adding ordinary clips, as users bring them.
# Makes (once, in FOLDER) a mix of clips with each encoder's default key frames: H.264 at
# 640 x 360 and 1280 x 720 in MP4, MPEG-4 in AVI, MPEG-2 in TS, WMV2 (15-20 s each), and 60 s
# of H.264 in Matroska and VP9 in WebM; then `movie_bench --add COUNT` (1,000 unless given) reads
# them in turn as an add does, beside its in-process floors.
set -eu
[ $# -ge 1 ] || { sed -n '2,6p' "$0"; exit 2; }
bench=$1
work=${2:-$(mktemp -d /tmp/add-mix.XXXXXX)}
count=${3:-1000}
mkdir -p "$work"

# clip NAME SIZE RATE SECONDS ENCODING...: a test picture with a tone, unless already made.
clip() {
  name=$1 size=$2 rate=$3 seconds=$4
  shift 4
  [ -s "$work/$name" ] && return
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" "$@" -shortest "$work/$name.part"
  mv "$work/$name.part" "$work/$name"
}

clip h264-360.mp4 640x360 30 20 -c:v libx264 -c:a aac -f mp4
clip h264-720.mp4 1280x720 30 15 -c:v libx264 -c:a aac -f mp4
clip mpeg4.avi 640x480 25 20 -c:v mpeg4 -q:v 4 -c:a libmp3lame -f avi
clip mpeg2.ts 720x480 30 15 -c:v mpeg2video -b:v 6M -c:a mp2 -f mpegts
clip wmv2.wmv 640x480 30 20 -c:v wmv2 -b:v 2M -c:a wmav2 -ar 44100 -f asf
clip h264-60.mkv 640x360 25 60 -c:v libx264 -c:a aac -f matroska
# libvpx at its fastest setting; its key frames are its own default.
clip vp9-60.webm 640x360 25 60 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -f webm

"$bench" --add "$count" "$work"/h264-360.mp4 "$work"/h264-720.mp4 "$work"/mpeg4.avi "$work"/mpeg2.ts \
  "$work"/wmv2.wmv "$work"/h264-60.mkv "$work"/vp9-60.webm
