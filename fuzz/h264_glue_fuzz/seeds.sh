#!/usr/bin/env bash
# Makes seed inputs under DIR and prints their folder: small x264 streams
# (CAVLC and CABAC, IPPP with zero latency, and B frames) behind each mode
# byte worth seeding. Streams are made here, never kept in the corpus.
set -euo pipefail
dir=${1:?usage: seeds.sh DIR}
mkdir -p "$dir/made" "$dir/seeds"
cd "$dir/made"
make() {
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v 6 \
      -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m $3 -o "$1.264" - 2>/dev/null
}
make cavlc 96x64 "--no-cabac --bframes 0 --tune zerolatency"
make cabac 160x96 "--bframes 0 --tune zerolatency"
make bframes 64x48 "--bframes 2"
for s in *.264; do
  for mode in 00 03 06; do
    { printf "\\x$mode"; cat "$s"; } > "../seeds/${s%.264}_$mode"
  done
done
echo "$dir/seeds"
