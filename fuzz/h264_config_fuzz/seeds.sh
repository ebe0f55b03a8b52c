#!/usr/bin/env bash
# The same seeds as the stream target: the made streams.
exec "$(dirname "$0")/../h264_stream_fuzz/seeds.sh" "$@"
