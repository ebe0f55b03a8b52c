#!/usr/bin/env bash
# Makes the H.264 test streams into OUTDIR (the build tree), never into the
# repository: x264 encodes ffmpeg's testsrc2 pattern; beside each stream
# NAME.264 lie ffmpeg's decode (NAME.framemd5), its header trace
# (NAME.trace) and ffprobe's stream facts (NAME.probe).
set -euo pipefail
out=${1:?usage: make_streams.sh OUTDIR}
mkdir -p "$out"
cd "$out"

cat > custom.cqm <<'CQM'
INTRA4X4_LUMA =
6,12,19,26,
12,19,26,31,
19,26,31,35,
26,31,35,40
INTRA4X4_CHROMAU =
8,14,20,27,
14,20,27,32,
20,27,32,36,
27,32,36,41
INTRA4X4_CHROMAV =
8,14,20,27,
14,20,27,32,
20,27,32,36,
27,32,36,41
INTER4X4_LUMA =
9,13,18,21,
13,18,21,24,
18,21,24,27,
21,24,27,30
INTER4X4_CHROMAU =
11,15,20,23,
15,20,23,26,
20,23,26,29,
23,26,29,32
INTER4X4_CHROMAV =
11,15,20,23,
15,20,23,26,
20,23,26,29,
23,26,29,32
INTRA8X8_LUMA =
7,10,12,14,16,18,20,22,
10,12,14,16,18,20,22,24,
12,14,16,18,20,22,24,26,
14,16,18,20,22,24,26,28,
16,18,20,22,24,26,28,30,
18,20,22,24,26,28,30,32,
20,22,24,26,28,30,32,34,
22,24,26,28,30,32,34,36
INTER8X8_LUMA =
9,11,13,15,17,19,21,23,
11,13,15,17,19,21,23,25,
13,15,17,19,21,23,25,27,
15,17,19,21,23,25,27,29,
17,19,21,23,25,27,29,31,
19,21,23,25,27,29,31,33,
21,23,25,27,29,31,33,35,
23,25,27,29,31,33,35,37
CQM

# name | size | frames | rate | x264 options [| lavfi source, testsrc2 by default
# [| filters after it]]
cavlc="--no-cabac --no-deblock"
cabac="--no-deblock"
streams=(
  "base|160x96|10|25|"
  "cavlc|160x96|6|25|--no-cabac"
  "sar|160x96|3|25|--sar 4:3"
  "sar_ext|160x96|3|25|--sar 37:29"
  "range_pc|160x96|3|25|--range pc"
  "bt709|160x96|3|25|--colormatrix bt709"
  "crop|100x60|3|25|--crop-rect 2,4,6,8"
  "hrd|160x96|6|25|--nal-hrd vbr --vbv-bufsize 600 --vbv-maxrate 600 --bitrate 400"
  "cqm_jvt|160x96|3|25|--cqm jvt"
  "cqmfile|160x96|3|25|--cqmfile custom.cqm"
  "pulldown|96x64|8|24|--pulldown 32"
  "i444|96x64|3|25|--output-csp i444 --profile high444"
  "i422|96x64|3|25|--output-csp i422 --profile high422"
  "i400|96x64|3|25|--output-csp i400"
  "pframes|160x96|8|25|--bframes 0 --ref 2"
  "bpyramid|160x96|26|25|--bframes 3 --b-pyramid normal --keyint 12"
  "ref8|160x96|24|25|--ref 8 --bframes 2"
  "weightp|160x96|12|25|--weightp 2 --bframes 0 --ref 3"
  "weightb|160x96|12|25|--weightb --bframes 3"
  "slices4|160x96|8|25|--slices 4 --bframes 2"
  "opengop|160x96|32|25|--open-gop --keyint 10 --bframes 3"
  "intrarefresh|160x96|24|25|--intra-refresh --keyint 10"
  "rotated|96x160|6|25|--bframes 2"
  "long|160x96|80|25|--bframes 3 --b-pyramid normal --keyint 1000"
  # CAVLC slice data, bit-exact against ffmpeg (tests/h264/cavlc_stream_test.cpp).
  "cavlc_intra|96x64|3|25|$cavlc --keyint 1 --no-8x8dct"
  "cavlc_intra8x8|96x64|3|25|$cavlc --keyint 1 --8x8dct"
  "cavlc_constrained|96x64|6|25|$cavlc --constrained-intra --bframes 0 --keyint 3"
  "cavlc_cqm_jvt|96x64|6|25|$cavlc --cqm jvt --bframes 2"
  "cavlc_slices4|160x96|8|25|$cavlc --slices 4 --bframes 2 --direct temporal"
  "cavlc_lossless|96x64|5|25|$cavlc --qp 0 --bframes 2"
  "cavlc_ref4|96x64|8|25|$cavlc --bframes 0 --ref 4 --partitions all"
  "cavlc_weightp|96x64|10|25|$cavlc --bframes 0 --ref 3 --weightp 2"
  "cavlc_bpyramid|96x64|12|25|$cavlc --bframes 3 --b-pyramid normal --ref 3"
  "cavlc_spatial|96x64|10|25|$cavlc --bframes 3 --direct spatial --partitions all"
  "cavlc_temporal|96x64|10|25|$cavlc --bframes 3 --direct temporal --partitions all"
  "cavlc_weightb|96x64|10|25|$cavlc --bframes 3 --weightb"
  "cavlc_interlaced|96x64|8|25|$cavlc --fake-interlaced --bframes 2"
  # CABAC slice data (x264's default entropy coder), bit-exact against ffmpeg
  # (tests/h264/cabac_stream_test.cpp).
  "cabac_intra|96x64|3|25|$cabac --keyint 1 --no-8x8dct"
  "cabac_intra8x8|96x64|3|25|$cabac --keyint 1 --8x8dct"
  "cabac_constrained|96x64|6|25|$cabac --constrained-intra --bframes 0 --keyint 3"
  "cabac_cqm_jvt|96x64|6|25|$cabac --cqm jvt --bframes 2"
  "cabac_lossless|96x64|5|25|$cabac --qp 0 --bframes 2"
  "cabac_ref4|96x64|10|25|$cabac --bframes 0 --ref 4 --partitions all --weightp 2"
  "cabac_bpyramid|96x64|12|25|$cabac --bframes 3 --b-pyramid normal --ref 3"
  "cabac_spatial|96x64|10|25|$cabac --bframes 3 --direct spatial --partitions all --weightb"
  "cabac_temporal|96x64|10|25|$cabac --bframes 3 --direct temporal --partitions all"
  "cabac_slices4|160x96|8|25|$cabac --slices 4 --bframes 3 --direct temporal"
  "cabac_slicemax|160x96|8|25|$cabac --slice-max-size 800 --bframes 2"
  "cabac_interlaced|96x64|8|25|$cabac --fake-interlaced --bframes 2"
  # Deblocked CABAC streams, x264's defaults and the tools above.
  "cabac_deblock_default|160x96|12|25|"
  "cabac_deblock_intra|96x64|3|25|--keyint 1 --8x8dct --qp 30"
  "cabac_deblock_ref4|96x64|10|25|--bframes 0 --ref 4 --partitions all --weightp 2 --qp 32"
  "cabac_deblock_temporal|96x64|12|25|--bframes 3 --b-pyramid normal --direct temporal --weightb --qp 34"
  "cabac_deblock_spatial|96x64|10|25|--bframes 3 --direct spatial --partitions all"
  "cabac_deblock_slices4|160x96|8|25|--slices 4 --bframes 3 --direct temporal"
  "cabac_deblock_slicemax|160x96|8|25|--slice-max-size 800 --bframes 2"
  "cabac_deblock_interlaced|96x64|8|25|--fake-interlaced --bframes 2"
  # A still picture of 8192 macroblocks: P frames of one skip run 8192 long.
  "cavlc_skiprun|2048x1024|3|25|$cavlc --bframes 0|color=c=0x4080c0"
  # Deblocked CAVLC streams (tests/h264/deblock_stream_test.cpp).
  "deblock_ippp|160x96|12|25|--no-cabac --bframes 0 --tune zerolatency"
  # The session view end to end (tests/sdk/render): CABAC, as a host codes its screen.
  "cabac_ippp|160x96|12|25|--bframes 0 --tune zerolatency"
  "deblock_intra|96x64|3|25|--no-cabac --keyint 1 --no-8x8dct --qp 36"
  "deblock_intra8x8|96x64|3|25|--no-cabac --keyint 1 --8x8dct --qp 30"
  "deblock_strong|96x64|8|25|--no-cabac --deblock 6:6 --qp 40 --bframes 2"
  "deblock_weak|96x64|8|25|--no-cabac --deblock -6:-6 --qp 40 --bframes 2"
  "deblock_lowqp|96x64|6|25|--no-cabac --deblock 6:6 --qp 12 --bframes 0"
  "deblock_slices8|160x96|8|25|--no-cabac --slices 8 --bframes 2 --qp 34"
  "deblock_chromaqp|96x64|8|25|--no-cabac --chroma-qp-offset 7 --qp 34 --bframes 2"
  "deblock_chromaqp_neg|96x64|8|25|--no-cabac --chroma-qp-offset -9 --qp 30 --bframes 0"
  "deblock_constrained|96x64|6|25|--no-cabac --constrained-intra --bframes 0 --keyint 3 --qp 32"
  "deblock_ref4|96x64|8|25|--no-cabac --bframes 0 --ref 4 --partitions all --qp 32"
  "deblock_weightp|96x64|10|25|--no-cabac --bframes 0 --ref 3 --weightp 2"
  "deblock_bpyramid|96x64|12|25|--no-cabac --bframes 3 --b-pyramid normal --ref 3 --qp 34"
  "deblock_spatial|96x64|10|25|--no-cabac --bframes 3 --direct spatial --partitions all --qp 34"
  "deblock_temporal|96x64|10|25|--no-cabac --bframes 3 --direct temporal --partitions all --qp 34"
  "deblock_weightb|96x64|10|25|--no-cabac --bframes 3 --weightb"
  "deblock_lossless|96x64|5|25|--no-cabac --qp 0 --bframes 2"
  "deblock_interlaced|96x64|8|25|--no-cabac --fake-interlaced --bframes 2 --qp 34"
  "deblock_islices|96x64|4|25|--no-cabac --keyint 1 --slices 4 --qp 36"
  # Slices of 7 macroblocks: most begin inside a row.
  "deblock_slicembs|160x96|8|25|--no-cabac --slice-max-mbs 7 --bframes 2 --qp 34"
  # Sequences without slice-data units yet: refused, never shown as empty
  # pictures (tests/h264/unsupported_test.cpp).
  "depth10_i444|96x64|3|25|--output-depth 10 --output-csp i444 --profile high444"
  # 10-bit streams (x264 converts the 8-bit source), bit-exact against
  # ffmpeg's yuv420p10le decode (tests/h264/depth_test.cpp).
  "depth10|96x64|3|25|--output-depth 10"
  "depth10_cavlc|96x64|3|25|--output-depth 10 --no-cabac"
  "depth10_ipb|96x64|12|25|--output-depth 10 --no-deblock --bframes 3 --b-pyramid normal --ref 3 --partitions all"
  "depth10_ipb_cavlc|96x64|12|25|--output-depth 10 --no-cabac --no-deblock --bframes 3 --direct temporal --partitions all"
  # Fades, so that x264 weights its references.
  "depth10_weightp|96x64|12|25|--output-depth 10 --bframes 0 --ref 3 --weightp 2||fade=in:0:12"
  "depth10_weightp_cavlc|96x64|12|25|--output-depth 10 --no-cabac --bframes 0 --ref 3 --weightp 2||fade=out:0:12"
  "depth10_weightb|96x64|12|25|--output-depth 10 --bframes 3 --weightb --weightp 2 --direct temporal||fade=in:0:12"
  "depth10_weightb_cavlc|96x64|12|25|--output-depth 10 --no-cabac --bframes 3 --weightb||fade=out:0:12"
  "depth10_deblock|160x96|10|25|--output-depth 10 --bframes 2 --qp 36 --deblock 4:4 --slices 3"
  "depth10_deblock_cavlc|96x64|10|25|--output-depth 10 --no-cabac --bframes 2 --qp 40 --chroma-qp-offset 6"
  "depth10_interlaced|96x64|8|25|--output-depth 10 --fake-interlaced --bframes 2"
  "depth10_interlaced_cavlc|96x64|8|25|--output-depth 10 --no-cabac --fake-interlaced --bframes 2 --qp 34"
  # x264's --qp is QP'Y at this depth: QPY -9 and 51, chroma offsets at their ends.
  "depth10_lowqp|96x64|6|25|--output-depth 10 --qp 3 --bframes 2 --chroma-qp-offset -12"
  "depth10_highqp|96x64|6|25|--output-depth 10 --qp 63 --bframes 2 --chroma-qp-offset 12 --no-cabac"
  "depth10_lossless|96x64|5|25|--output-depth 10 --qp 0 --bframes 2"
  "depth10_lossless_cavlc|96x64|5|25|--output-depth 10 --qp 0 --no-cabac --bframes 2"
  "depth10_intra|96x64|3|25|--output-depth 10 --keyint 1 --8x8dct --cqm jvt"
  # MBAFF frames of a woven source (testsrc2 alone gives x264 no field
  # pairs), bit-exact against ffmpeg (tests/h264/mbaff_test.cpp); their
  # x264 logs keep the field macroblock counts.
  "mbaff_intra|320x240|3|60|--tff --keyint 1 --qp 30||tinterlace=mode=interleave_top"
  "mbaff_intra_cavlc|320x240|3|60|--bff --keyint 1 --no-cabac --qp 30||tinterlace=mode=interleave_top"
  "mbaff_p|320x240|8|60|--tff --bframes 0 --ref 3 --partitions all||tinterlace=mode=interleave_top"
  "mbaff_p_cavlc|320x240|8|60|--bff --no-cabac --bframes 0 --ref 3 --partitions all||tinterlace=mode=interleave_top"
  "mbaff_spatial|320x240|12|60|--tff --bframes 3 --direct spatial --weightb --partitions all||tinterlace=mode=interleave_top"
  "mbaff_temporal|320x240|12|60|--bff --bframes 3 --b-pyramid normal --direct temporal --ref 3||tinterlace=mode=interleave_top"
  "mbaff_spatial_cavlc|320x240|12|60|--bff --no-cabac --bframes 3 --direct spatial --weightb||tinterlace=mode=interleave_top"
  "mbaff_temporal_cavlc|320x240|12|60|--tff --no-cabac --bframes 3 --direct temporal --partitions all||tinterlace=mode=interleave_top"
  "mbaff_slices3|320x240|10|60|--tff --bframes 2 --slices 3 --qp 36 --deblock 2:1||tinterlace=mode=interleave_top"
  "mbaff_slices3_cavlc|320x240|10|60|--bff --no-cabac --bframes 2 --slices 3 --qp 36 --chroma-qp-offset 4||tinterlace=mode=interleave_top"
  "mbaff_constrained|320x240|12|60|--bff --bframes 0 --constrained-intra --qp 30||tinterlace=mode=interleave_top"
  "mbaff_nodeblock|320x240|8|60|--tff --no-deblock --bframes 2||tinterlace=mode=interleave_top"
  "mbaff_depth10|320x240|10|60|--tff --output-depth 10 --bframes 3 --weightb --slices 3 --qp 38||tinterlace=mode=interleave_top"
  "mbaff_depth10_cavlc|320x240|10|60|--bff --output-depth 10 --no-cabac --bframes 2 --direct temporal||tinterlace=mode=interleave_top"
  # Scrolling up and down: blocks predict from rows well below and above
  # theirs, which later pictures' workers read while the reference is
  # still decoded.
  "mbaff_scroll|320x480|10|60|--tff --bframes 0 --ref 3 --slices 3 --merange 32||scroll=vertical=0.02,tinterlace=mode=interleave_top"
  "mbaff_scroll_cavlc|320x480|10|60|--bff --no-cabac --bframes 2 --ref 2 --slices 2||scroll=vertical=-0.02,tinterlace=mode=interleave_top"
  # CAVLC 4:4:4 (High 4:4:4 Predictive), bit-exact against ffmpeg
  # (tests/h264/cavlc444_test.cpp); the woven ones keep their x264 logs.
  "cavlc444_intra|96x64|3|25|--output-csp i444 --no-cabac --keyint 1 --no-8x8dct --no-deblock"
  "cavlc444_p|96x64|8|25|--output-csp i444 --no-cabac --bframes 0 --ref 3 --partitions all --no-8x8dct --no-deblock"
  "cavlc444_b|96x64|12|25|--output-csp i444 --no-cabac --bframes 3 --b-pyramid normal --direct temporal --partitions all --no-deblock"
  "cavlc444_8x8dct|96x64|8|25|--output-csp i444 --no-cabac --8x8dct --bframes 2 --cqm jvt --no-deblock"
  "cavlc444_lossless|96x64|5|25|--output-csp i444 --no-cabac --qp 0 --bframes 2"
  "cavlc444_lossless_intra|96x64|3|25|--output-csp i444 --no-cabac --qp 0 --keyint 1"
  "cavlc444_deblock|160x96|10|25|--output-csp i444 --no-cabac --bframes 2 --qp 38 --deblock 2:1 --chroma-qp-offset 5 --slices 3"
  "cavlc444_slicembs|160x96|8|25|--output-csp i444 --no-cabac --slice-max-mbs 7 --bframes 2 --qp 34"
  "cavlc444_weightp|96x64|12|25|--output-csp i444 --no-cabac --bframes 0 --ref 3 --weightp 2 --qp 30||fade=in:0:12"
  "cavlc444_interlaced|96x64|8|25|--output-csp i444 --no-cabac --fake-interlaced --bframes 2 --qp 34"
  "cavlc444_depth10|96x64|8|25|--output-csp i444 --no-cabac --output-depth 10 --bframes 2 --8x8dct --qp 40 --cqm jvt"
  "cavlc444_depth10_lossless|96x64|5|25|--output-csp i444 --no-cabac --output-depth 10 --qp 0 --bframes 2"
  "cavlc444_mbaff_intra|320x240|3|60|--output-csp i444 --no-cabac --tff --keyint 1 --qp 30||tinterlace=mode=interleave_top"
  "cavlc444_mbaff_p|320x240|8|60|--output-csp i444 --no-cabac --bff --bframes 0 --ref 3 --partitions all||tinterlace=mode=interleave_top"
  "cavlc444_mbaff_b|320x240|10|60|--output-csp i444 --no-cabac --tff --bframes 3 --direct spatial --weightb --slices 3 --qp 36||tinterlace=mode=interleave_top"
  "cavlc444_mbaff_lossless|320x240|4|60|--output-csp i444 --no-cabac --bff --qp 0 --bframes 1||tinterlace=mode=interleave_top"
  "cavlc444_mbaff_depth10|320x240|8|60|--output-csp i444 --no-cabac --bff --output-depth 10 --bframes 2 --direct temporal||tinterlace=mode=interleave_top"
  "cavlc444_mbaff_depth10_tff|320x240|6|60|--output-csp i444 --no-cabac --tff --output-depth 10 --bframes 0 --qp 34 --8x8dct||tinterlace=mode=interleave_top"
  # CABAC 4:4:4 (x264's High 4:4:4 Predictive default), bit-exact against
  # ffmpeg (tests/h264/cabac444_test.cpp); the woven ones keep their x264 logs.
  "cabac444_intra|96x64|3|25|--output-csp i444 --keyint 1 --no-8x8dct --no-deblock"
  "cabac444_intra8x8|96x64|3|25|--output-csp i444 --keyint 1 --8x8dct --no-deblock"
  "cabac444_intra_cqm|96x64|3|25|--output-csp i444 --keyint 1 --8x8dct --cqm jvt"
  "cabac444_lossless_intra|96x64|3|25|--output-csp i444 --keyint 1 --qp 0"
  "cabac444_lossless|96x64|5|25|--output-csp i444 --qp 0 --bframes 2"
  "cabac444_p|96x64|10|25|--output-csp i444 --bframes 0 --ref 4 --weightp 2 --partitions all --qp 30||fade=in:0:10"
  "cabac444_spatial|96x64|12|25|--output-csp i444 --bframes 3 --b-pyramid normal --direct spatial --weightb --partitions all"
  "cabac444_temporal|96x64|12|25|--output-csp i444 --bframes 3 --b-pyramid normal --direct temporal --weightb --ref 3"
  "cabac444_slices4|160x96|8|25|--output-csp i444 --slices 4 --bframes 3 --qp 34 --deblock 2:1 --chroma-qp-offset 5"
  "cabac444_interlaced|96x64|8|25|--output-csp i444 --fake-interlaced --bframes 2"
  "cabac444_depth10|96x64|8|25|--output-csp i444 --output-depth 10 --bframes 2 --8x8dct --cqm jvt --qp 36"
  "cabac444_depth10_lossless|96x64|5|25|--output-csp i444 --output-depth 10 --qp 0 --bframes 2"
  "cabac444_mbaff_intra|320x240|3|60|--output-csp i444 --tff --keyint 1 --qp 30||tinterlace=mode=interleave_top"
  "cabac444_mbaff_p|320x240|8|60|--output-csp i444 --bff --bframes 0 --ref 4 --weightp 2 --partitions all||tinterlace=mode=interleave_top"
  "cabac444_mbaff_b|320x240|10|60|--output-csp i444 --tff --bframes 3 --b-pyramid normal --direct spatial --weightb --slices 4 --qp 36||tinterlace=mode=interleave_top"
  "cabac444_mbaff_temporal|320x240|10|60|--output-csp i444 --bff --bframes 3 --direct temporal --ref 3 --8x8dct||tinterlace=mode=interleave_top"
  "cabac444_mbaff_lossless|320x240|4|60|--output-csp i444 --tff --qp 0 --bframes 1||tinterlace=mode=interleave_top"
  "cabac444_mbaff_depth10|320x240|8|60|--output-csp i444 --bff --output-depth 10 --bframes 2 --direct temporal||tinterlace=mode=interleave_top"
  "cabac444_mbaff_depth10_tff|320x240|6|60|--output-csp i444 --tff --output-depth 10 --bframes 0 --qp 34 --cqm jvt||tinterlace=mode=interleave_top"
  # A 10-bit and a 4:4:4 screen as a host would send them, through the
  # session (tests/sdk/render).
  "depth10_ippp|160x96|12|25|--output-depth 10 --bframes 0 --tune zerolatency"
  "cavlc444_ippp|160x96|12|25|--output-csp i444 --no-cabac --bframes 0 --tune zerolatency"
  "cabac444_ippp|160x96|12|25|--output-csp i444 --bframes 0 --tune zerolatency"
)

make_one() {
  local name size frames rate opts source filters csp
  IFS='|' read -r name size frames rate opts source filters <<< "$1"
  source=${source:-testsrc2}
  case "$source" in *=*) source="$source:" ;; *) source="$source=" ;; esac
  filters=${filters:+,$filters}
  csp=yuv420p
  case "$opts" in
    *i444*) csp=yuv444p ;;
    *i422*) csp=yuv422p ;;
  esac
  # MBAFF streams keep x264's statistics (their field macroblock counts).
  local quiet=--quiet
  [[ $name == mbaff_* || $name == cavlc444_mbaff_* || $name == cabac444_mbaff_* ]] && quiet=
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "${source}size=$size:rate=$rate$filters" -frames:v "$frames" \
      -pix_fmt "$csp" -f yuv4mpegpipe - |
    x264 $quiet --demuxer y4m $opts -o "$name.264" - 2> "$name.x264.log"
  # -flags unaligned: crop exactly, also on the left, as the decoder does.
  ffmpeg -nostdin -y -hide_banner -loglevel error -flags unaligned -i "$name.264" -f framemd5 "$name.framemd5"
  # The slice-data streams need the decode only.
  [[ $name == cavlc_* || $name == cavlc444_* || $name == cabac_* || $name == cabac444_* || $name == deblock_* || $name == depth* || $name == mbaff_* ]] && return 0
  ffmpeg -nostdin -hide_banner -i "$name.264" -c:v copy -bsf:v trace_headers -f null - > /dev/null 2> "$name.trace"
  ffprobe -v error -show_streams "$name.264" > "$name.probe"
  # Output order: each output frame's position in decoding order.
  ffprobe -v error -show_entries frame=coded_picture_number -of csv=p=0 "$name.264" > "$name.frames"
}

# A few streams at a time: the programs spend much of their time starting.
pids=()
for entry in "${streams[@]}"; do
  make_one "$entry" &
  pids+=($!)
  if ((${#pids[@]} >= 4)); then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

# A size change after B frames: ffmpeg's decode of each part, one after the
# other, is what every frame of the whole must give (ffmpeg's own decode of
# the whole scales the later part to the first size).
cat bpyramid.264 cabac_deblock_temporal.264 > sizechange.264
cat bpyramid.framemd5 cabac_deblock_temporal.framemd5 > sizechange.framemd5
# 9-bit streams: no encoder here makes them, so 10-bit encodes of a source at
# half level (10-bit samples below 512) have their SPS patched to 9 bits
# (bit_depth_luma/chroma_minus8 ue(v) 011 -> 010, same length).
for entry in "depth9|--bframes 2 --weightb" "depth9_cavlc|--no-cabac --bframes 0 --weightp 2 --ref 2"; do
  IFS='|' read -r name opts <<< "$entry"
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=96x64:rate=25,lutyuv=y=val/2:u=val/2:v=val/2,fade=in:0:8" \
      -frames:v 8 -pix_fmt yuv420p -f yuv4mpegpipe - |
    x264 --quiet --demuxer y4m --output-depth 10 $opts -o "$name.10bit.264" - 2> "$name.x264.log"
  perl -0777 -pe 's/\x00\x00\x01\x67(\x6e..)\xa6([\xc0-\xff])/"\x00\x00\x01\x67$1\xa4" . chr(ord($2) & 0xbf)/gse' \
      "$name.10bit.264" > "$name.264"
  cmp -s "$name.10bit.264" "$name.264" && { echo "$name: no 10-bit SPS to patch" >&2; exit 1; }
  ffmpeg -nostdin -y -hide_banner -loglevel error -flags unaligned -i "$name.264" -f framemd5 "$name.framemd5"
done
# Profile 44 (CAVLC 4:4:4 Intra): the lossless intra stream with its
# profile_idc byte patched from 244. Its slice data decode as the 244
# stream's do; ffmpeg's own decode of it (kept to show that the lossless
# prediction is reached) differs.
perl -0777 -pe 's/\x00\x00\x01\x67\xf4/\x00\x00\x01\x67\x2c/gs' cavlc444_lossless_intra.264 > cavlc444_profile44.264
cmp -s cavlc444_lossless_intra.264 cavlc444_profile44.264 && { echo "cavlc444_profile44: no profile byte to patch" >&2; exit 1; }
ffmpeg -nostdin -y -hide_banner -loglevel error -flags unaligned -i cavlc444_profile44.264 -f framemd5 cavlc444_profile44.ffmpeg.framemd5
# MBAFF with constrained intra and B frames, CAVLC: pairs whose two
# macroblocks differ in usability for intra prediction. The decode follows
# the sample-by-sample availability, as ffmpeg's does; x264's own
# reconstruction (NAME.recon.yuv) does not (tests/h264/mbaff_test.cpp).
ffmpeg -nostdin -hide_banner -loglevel error \
    -f lavfi -i "testsrc2=size=320x240:rate=60,noise=alls=16:allf=t,tinterlace=mode=interleave_top" -frames:v 12 \
    -pix_fmt yuv420p -f yuv4mpegpipe - |
  x264 --demuxer y4m --tff --constrained-intra --bframes 3 --no-cabac --dump-yuv mbaff_constrained_b.recon.yuv \
    -o mbaff_constrained_b.264 - 2> mbaff_constrained_b.x264.log
touch streams.done
