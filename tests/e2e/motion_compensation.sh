#!/bin/sh
# Motion compensation pays, as an independent decoder sees it: at a
# constant quantiser the P and B pictures of a panning clip are several
# times smaller than its I pictures, a static scene codes almost entirely
# as skipped macroblocks, and a hard cut starts a new GOP at the cut in
# every picture structure.
# Usage: motion_compensation.sh Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
require_tool ffmpeg ffprobe
make_workdir
SD_PAL="--size 720x576 --rate 25:1"

encode() {  # encode CLIP STREAM OPTIONS...
  clip=$1 stream=$2
  shift 2
  "$QUARNPRESS" -v 0 "$@" -o "$stream" "$clip" 2>"$WORK/log" ||
    fail "quarnpress $*: $(tail -3 "$WORK/log")"
  ffmpeg_quiet -i "$stream" -f null -
}

# "TYPE COUNT MEAN-BYTES" per picture type.
sizes_by_type() {
  ffprobe -v error -show_frames -show_entries frame=pict_type,pkt_size -of csv=p=0 "$1" |
    awk -F, '$2 ~ /^[IPB]$/ { s[$2] += $1; n[$2]++ } END { for (t in s) printf "%s %d %.0f\n", t, n[t], s[t] / n[t] }'
}

mean_size() { awk -v t="$2" '$1 == t { print $3 }' "$1"; }

# Panning texture at a constant quantiser (quantiser floor, rate cap far
# above what the floor needs).
"$Y4MGEN" -v 0 --frames 24 $SD_PAL --content pan --output "$WORK/pan.y4m"
encode "$WORK/pan.y4m" "$WORK/pan.m2v" -f 3 -q 8 -b 9000 -B 2 -g 12 -G 12
sizes_by_type "$WORK/pan.m2v" >"$WORK/sizes"
i=$(mean_size "$WORK/sizes" I) p=$(mean_size "$WORK/sizes" P) b=$(mean_size "$WORK/sizes" B)
[ -n "$i" ] && [ -n "$p" ] && [ -n "$b" ] || fail "pan: missing picture types: $(cat "$WORK/sizes")"
awk -v i="$i" -v p="$p" -v b="$b" 'BEGIN { exit !(p * 3 < i && b * 3 < i) }' ||
  fail "pan: mean sizes I $i P $p B $b bytes: P and B not several times smaller than I"
echo "ok: pan at constant quantiser: mean I $i, P $p, B $b bytes"

# A static scene: one textured frame repeated. After the I picture,
# nearly every macroblock is skipped.
ffmpeg_quiet -i "$WORK/pan.y4m" -vf "trim=end_frame=1,loop=loop=11:size=1,setpts=N/25/TB" \
  -f yuv4mpegpipe "$WORK/static.y4m"
for structure in "-I 0 -B 0" "-I 0 -B 2" "-I 1 -B 2"; do
  # shellcheck disable=SC2086
  encode "$WORK/static.y4m" "$WORK/static.m2v" -f 8 $structure
  # ffmpeg's macroblock-type map marks skipped macroblocks with S.
  set -- $(ffmpeg -nostdin -hide_banner -debug mb_type -i "$WORK/static.m2v" -f null - 2>&1 |
    awk '/New frame, type:/ { t = $NF } /\] [>S<XiI=dD+| -]+ *$/ && t != "I" {
           for (k = 4; k <= NF; k++) { n++; if ($k ~ /S/) s++ } }
         END { printf "%d %d\n", n, s }')
  [ "$1" -gt 0 ] || fail "static ($structure): no macroblock map from ffmpeg -debug mb_type"
  awk -v n="$1" -v s="$2" 'BEGIN { exit !(s >= 0.9 * n) }' ||
    fail "static ($structure): only $2 of $1 predicted macroblocks skipped"
  echo "ok: static scene ($structure): $2 of $1 predicted macroblocks skipped"
done

# A hard cut at frame 11: a new GOP (an I picture) starts with the first
# frame of the new scene.
"$Y4MGEN" -v 0 --frames 20 $SD_PAL --content cut --cut-at 11 --output "$WORK/cut.y4m"
for structure in "-B 0" "-B 2" "-B 3 -c" "-I 2 -B 2" "-I 1 -B 2"; do
  # shellcheck disable=SC2086
  encode "$WORK/cut.y4m" "$WORK/cut.m2v" -f 8 -g 3 -G 15 $structure
  # Key frames in display order: the first picture and the cut.
  keys=$(ffprobe -v error -show_frames -show_entries frame=key_frame -of csv=p=0 "$WORK/cut.m2v" |
    awk -F, '$1 == 1 { printf "%s%d", sep, n; sep = "," } $1 ~ /^[01]$/ { n++ }')
  expect_eq "cut ($structure): I pictures at display frames" "0,11" "$keys"
done
echo "all motion compensation checks passed"
