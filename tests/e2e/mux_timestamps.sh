#!/bin/sh
# Video time stamps that players rely on, read back by ffprobe from
# quarnweave's DVD (-f 8, -f 9) and generic MPEG-2 (-f 3) outputs of
# quarnpress streams: field pictures, NTSC film with 3:2 pulldown and long
# GOPs. Decoding times rise, every frame is shown after it is decoded and
# one frame after the one before, and no two successive time stamps are
# more than 0.7 s (63000 at 90 kHz) apart. ffmpeg decodes every output
# silently, the video comes back byte for byte, dvdauthor authors profile
# 8 with VOBUs that follow each other in time, and profile 9 starts with a
# system header.
# Usage: mux_timestamps.sh QUARNWEAVE Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
QP=$3
require_tool ffmpeg ffprobe
make_workdir
W=$WORK

# picture_types FILE: offset and picture_coding_type of each picture.
picture_types() {
  LC_ALL=C grep -obUaP '\x00\x00\x01\x00' "$1" | cut -d: -f1 | while read -r off; do
    echo "$off $(($(od -An -tu1 -j $((off + 5)) -N1 "$1") / 8 % 8))"
  done
}

# without_last_reference IN OUT: IN up to its last reference frame (coded
# as two field pictures), which goes with the B frames after it, shown
# before it; then an end code. The frames left are whole and shown without
# a gap, whatever the encoder does at its end.
without_last_reference() {
  cut=$(picture_types "$1" | awk '$2 != 3 { cut = prev } { prev = $1 } END { print cut }')
  head -c "$cut" "$1" >"$2"
  printf '\000\000\001\267' >>"$2"
}

# check_stamps NAME FILE STEPS: STEPS are the allowed differences between
# the presentation times of frames shown one after the other.
check_stamps() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 "$2" \
    >"$W/stamps" || fail "$1: ffprobe failed"
  [ -s "$W/stamps" ] || fail "$1: ffprobe found no video packets"
  awk -F, -v name="$1" '
    function bad(what) { print name ": packet " NR ": " what; failed = 1 }
    $1 == "N/A" { bad("no PTS"); next }
    NR > 1 && $2 <= last_dts { bad("DTS " $2 " not after " last_dts) }
    $1 < $2 { bad("PTS " $1 " before DTS " $2) }
    NR > 1 && ($1 - last_pts > 63000 || last_pts - $1 > 63000) {
      bad("PTS " $1 " more than 0.7 s from " last_pts)
    }
    { last_dts = $2; last_pts = $1 }
    END { exit failed }' "$W/stamps" >&2 || fail "$1: time stamps"
  cut -d, -f1 "$W/stamps" | sort -n | awk -v name="$1" -v steps=" $3 " '
    NR > 1 && index(steps, " " ($1 - last) " ") == 0 {
      print name ": frame shown at " $1 ", " $1 - last " after the one before"; failed = 1
    }
    { last = $1 }
    END { exit failed }' >&2 || fail "$1: frames not shown one frame apart"
  echo "ok: $1 time stamps ($(wc -l <"$W/stamps") frames)"
}

"$Y4MGEN" -v 0 --size 352x288 --frames 20 --interlace t --output "$W/i.y4m"
"$QP" -v 0 -f 8 -I 2 -B 2 -G 12 -o "$W/fields-full.m2v" "$W/i.y4m"
without_last_reference "$W/fields-full.m2v" "$W/fields.m2v"
"$Y4MGEN" -v 0 --size 720x480 --rate 24000:1001 --frames 30 --output "$W/film.y4m"
"$QP" -v 0 -f 8 -p -B 2 -G 18 -o "$W/film.m2v" "$W/film.y4m" 2>/dev/null
"$Y4MGEN" -v 0 --size 352x288 --frames 30 --output "$W/p.y4m"
"$QP" -v 0 -f 8 -B 2 -G 24 -o "$W/gop24.m2v" "$W/p.y4m"

# input profile frame-steps (25 Hz: 3600; film at 29.97 Hz: 2 or 3 fields)
while read -r input profile steps; do
  out="$W/$input-f$profile.mpg"
  "$QW" -v 0 -f "$profile" -o "$out" "$W/$input.m2v" 2>"$W/err" ||
    fail "-f $profile $input: exit $?: $(cat "$W/err")"
  check_stamps "-f $profile $input" "$out" "$steps"
  ffmpeg_quiet -i "$out" -f null -
  ffmpeg_quiet -i "$out" -map 0:v -c copy -f mpeg2video "$W/back"
  cmp -s "$W/back" "$W/$input.m2v" || fail "-f $profile $input: elementary stream changed"
done <<EOT
fields 8 3600
fields 9 3600
fields 3 3600
film 8 3003 4504 4505
film 9 3003 4504 4505
gop24 8 3600
gop24 9 3600
EOT

# The encoder's whole field-picture stream, however it ends: nothing is
# lost and decoding times still rise.
for profile in 8 9; do
  out="$W/full-f$profile.mpg"
  "$QW" -v 0 -f "$profile" -o "$out" "$W/fields-full.m2v" 2>/dev/null ||
    fail "-f $profile whole field stream: exit $?"
  ffmpeg_quiet -i "$out" -map 0:v -c copy -f mpeg2video "$W/back"
  cmp -s "$W/back" "$W/fields-full.m2v" || fail "-f $profile whole field stream: bytes lost"
  ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 "$out" |
    awk 'NR > 1 && $1 <= last { exit 1 } { last = $1 }' ||
    fail "-f $profile whole field stream: DTS not rising"
  echo "ok: -f $profile whole field stream carried"
done

# dvdauthor authors profile 8; its VOBUs (start and end times in each
# navigation pack) follow each other and span the frames.
vobu_times() {
  size=$(wc -c <"$1")
  at=0
  while [ "$at" -lt "$size" ]; do
    if [ "$(od -An -tx1 -j $((at + 14)) -N4 "$1" | tr -d ' ')" = 000001bb ]; then
      od -An -tu1 -j $((at + 0x39)) -N8 "$1" |
        awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4,
                     $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
    fi
    at=$((at + 2048))
  done
}
if command -v dvdauthor >/dev/null 2>&1; then
  for input in fields gop24; do
    dvdauthor_accepts "$W/$input-f8.mpg" PAL
    frames=$(frame_count "$W/$input-f8.mpg")
    vobu_times "$W/dvd-$input-f8/VIDEO_TS/VTS_01_1.VOB" | awk -v frames="$frames" '
      NR == 1 { first = $1 }
      NR > 1 && $1 != last_end { print "VOBU " NR " starts at " $1 ", not " last_end; exit 1 }
      { last_end = $2; n = NR }
      END { if (n < 2 || last_end - first != frames * 3600) {
              print n " VOBUs span " last_end - first ", not " frames * 3600; exit 1 } }' >&2 ||
      fail "dvdauthor VOBU times of -f 8 $input"
    echo "ok: dvdauthor -f 8 $input, VOBUs in time"
  done
else
  echo "dvdauthor not installed: authoring not checked"
fi

# Profile 9: the first pack holds a system header right after the pack header.
out="$W/fields-f9.mpg"
stuffing=$(($(od -An -tu1 -j 13 -N1 "$out") % 8))
expect_eq "-f 9 first pack's system header" "000001bb" \
  "$(od -An -tx1 -j $((14 + stuffing)) -N4 "$out" | tr -d ' ')"
