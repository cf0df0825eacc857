#!/bin/sh
# Disc authoring tools accept our output: dvdauthor the DVD profile (PAL and
# NTSC) without errors or warnings about sectors and clocks, vcdimager the
# VCD 2.0 and SVCD profiles.
# Usage: mux_discs.sh QUARNWEAVE Y4MGEN
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
require_tool ffmpeg dvdauthor vcdimager
make_workdir
W=$WORK

mpeg_clip "$W/pal.m2v" mpeg2video 720x576 25:1 50 -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2
mpeg_clip "$W/ntsc.m2v" mpeg2video 720x480 30000:1001 60 -b:v 6M -maxrate 8M -bufsize 1835k \
  -g 15 -bf 2
mpeg_clip "$W/vcd.m1v" mpeg1video 352x288 25:1 50 -b:v 1150k -minrate 1150k -maxrate 1150k \
  -bufsize 327680 -g 15 -bf 2
mpeg_clip "$W/svcd.m2v" mpeg2video 480x576 25:1 50 -b:v 2000k -maxrate 2500k -bufsize 1835k \
  -g 12 -bf 2

for tv in pal ntsc; do
  "$QW" -v 0 -f 8 -o "$W/$tv.mpg" "$W/$tv.m2v"
  dir="$W/dvd-$tv"
  VIDEO_FORMAT=$(echo $tv | tr a-z A-Z) dvdauthor -o "$dir" -t "$W/$tv.mpg" >"$W/log" 2>&1 ||
    fail "dvdauthor -t ($tv): $(cat "$W/log")"
  VIDEO_FORMAT=$(echo $tv | tr a-z A-Z) dvdauthor -o "$dir" -T >>"$W/log" 2>&1 ||
    fail "dvdauthor -T ($tv): $(cat "$W/log")"
  if grep -E "Skipping sector|SCR moves backwards|ERR" "$W/log"; then
    fail "dvdauthor complained ($tv)"
  fi
  [ -s "$dir/VIDEO_TS/VTS_01_1.VOB" ] || fail "dvdauthor wrote no VOB ($tv)"
  echo "ok: dvdauthor accepts -f 8 ($tv)"
done

"$QW" -v 0 -f 1 -o "$W/vcd.mpg" "$W/vcd.m1v"
(cd "$W" && vcdimager -t vcd2 -c vcd.cue -b vcd.bin vcd.mpg) >"$W/log" 2>&1 ||
  fail "vcdimager vcd2: $(cat "$W/log")"
grep -q "finished ok" "$W/log" || fail "vcdimager vcd2: $(cat "$W/log")"
echo "ok: vcdimager accepts -f 1"

"$QW" -v 0 -f 4 -o "$W/svcd.mpg" "$W/svcd.m2v"
(cd "$W" && vcdimager -t svcd -c svcd.cue -b svcd.bin svcd.mpg) >"$W/log" 2>&1 ||
  fail "vcdimager svcd: $(cat "$W/log")"
grep -q "finished ok" "$W/log" || fail "vcdimager svcd: $(cat "$W/log")"
echo "ok: vcdimager accepts -f 4"
