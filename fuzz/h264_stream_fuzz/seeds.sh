#!/usr/bin/env bash
# Makes the test streams under DIR and prints the folder holding only the
# streams: scripts/fuzz passes it to libFuzzer as a further seed corpus.
set -euo pipefail
dir=${1:?usage: seeds.sh DIR}
"$(dirname "$0")/../../tests/h264/make_streams.sh" "$dir/made" >&2
mkdir -p "$dir/streams"
cp "$dir"/made/*.264 "$dir/streams/"
echo "$dir/streams"
