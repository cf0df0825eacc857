#!/bin/sh
# quarnweave over every output profile with video-only inputs made by
# ffmpeg: ffprobe reads the result, its frame count and duration match the
# input, ffmpeg decodes it without a word, and demultiplexing gives back the
# elementary stream byte for byte.
# Usage: mux_profiles.sh QUARNWEAVE Y4MGEN
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
require_tool ffmpeg ffprobe
make_workdir
W=$WORK

mpeg_clip "$W/pal.m2v" mpeg2video 720x576 25:1 25 -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2
mpeg_clip "$W/ntsc.m2v" mpeg2video 720x480 30000:1001 30 -b:v 6M -maxrate 8M -bufsize 1835k \
  -g 15 -bf 2
mpeg_clip "$W/vcd.m1v" mpeg1video 352x288 25:1 25 -b:v 1150k -minrate 1150k -maxrate 1150k \
  -bufsize 327680 -g 15 -bf 2
mpeg_clip "$W/svcd.m2v" mpeg2video 480x576 25:1 25 -b:v 2000k -maxrate 2500k -bufsize 1835k \
  -g 12 -bf 2

# profile input frames seconds extra-options
while read -r profile input frames seconds extra; do
  out="$W/f$profile-$input.mpg"
  # shellcheck disable=SC2086
  "$QW" -v 0 -f "$profile" $extra -o "$out" "$W/$input" 2>"$W/err" ||
    fail "-f $profile $input: exit $?: $(cat "$W/err")"
  expect_eq "-f $profile $input frames" "$frames" "$(frame_count "$out")"
  dur=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$out")
  awk -v d="$dur" -v s="$seconds" 'BEGIN { exit !(d > s - 0.1 && d < s + 0.1) }' ||
    fail "-f $profile $input: duration $dur, expected about $seconds"
  ffmpeg_quiet -i "$out" -f null -
  case $input in *.m1v) es=mpeg1video ;; *) es=mpeg2video ;; esac
  ffmpeg_quiet -i "$out" -map 0:v -c copy -f "$es" "$W/back"
  cmp -s "$W/back" "$W/$input" || fail "-f $profile $input: elementary stream changed"
  echo "ok: -f $profile $input"
done <<EOT
0 vcd.m1v 25 1.0
0 vcd.m1v 25 1.0 -p 3 -H
0 pal.m2v 25 1.0 -m 2 -s 4096
1 vcd.m1v 25 1.0
2 vcd.m1v 25 1.0 -r 1600
3 pal.m2v 25 1.0
4 svcd.m2v 25 1.0
5 svcd.m2v 25 1.0 -r 2600
8 pal.m2v 25 1.0
8 ntsc.m2v 30 1.0
9 pal.m2v 25 1.0
3 pal.m2v 25 1.0 -V
1 vcd.m1v 25 1.0 -C
EOT

# Standard output: the same bytes as a file.
"$QW" -v 0 -f 8 -o - "$W/pal.m2v" >"$W/stdout.mpg"
"$QW" -v 0 -f 8 -o "$W/file.mpg" "$W/pal.m2v"
cmp -s "$W/stdout.mpg" "$W/file.mpg" || fail "standard output differs from file output"
echo "ok: standard output"

# Two video inputs become streams e0 and e1, each intact.
"$QW" -v 0 -f 3 -o "$W/two.mpg" "$W/pal.m2v" "$W/svcd.m2v"
for i in 0 1; do
  ffmpeg_quiet -i "$W/two.mpg" -map 0:v:$i -c copy -f mpeg2video "$W/back$i"
done
cmp -s "$W/back0" "$W/pal.m2v" && cmp -s "$W/back1" "$W/svcd.m2v" ||
  fail "two video inputs: a stream changed"
echo "ok: two video inputs"
