#!/usr/bin/env bash
# Makes the x264 test streams into DIR and prints DIR: scripts/fuzz passes it
# to libFuzzer as a further seed corpus.
set -euo pipefail
dir=${1:?usage: seeds.sh DIR}
"$(dirname "$0")/../../tests/h264/make_streams.sh" "$dir" >&2
echo "$dir"
