#!/bin/sh
# Our system target decoder model (std_check) over program streams: ffmpeg's
# own VCD and DVD outputs as controls, then quarnweave's main profiles with
# default options, including a constant-rate stream that relies on its
# whole buffer at the start; and what the disc profiles refuse or warn about.
# Usage: mux_std.sh QUARNWEAVE STD_CHECK
. "$(dirname "$0")/lib.sh"
QW=$1
STD=$2
require_tool ffmpeg
make_workdir
W=$WORK

lavfi() {  # lavfi OUT SOURCE [ffmpeg options]
  out=$1 src=$2
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "$src" -t 2 "$@" "$out" || fail "ffmpeg could not make $out"
}
lavfi "$W/vcd.m1v" testsrc2=s=352x288:r=25 -target pal-vcd -an -f mpeg1video
lavfi "$W/svcd.m2v" testsrc2=s=480x576:r=25 -target pal-svcd -an -f mpeg2video
lavfi "$W/dvd.m2v" testsrc2=s=720x576:r=25 -target pal-dvd -an -f mpeg2video
# Constant rate, 40 KiB buffer, no B pictures: its first pictures need
# the buffer's whole start-up fill.
lavfi "$W/cbr.m1v" testsrc2=s=352x288:r=25 -c:v mpeg1video -b:v 1150k -maxrate 1150k \
  -minrate 1150k -bufsize 320k -bf 0 -f mpeg1video
lavfi "$W/a44.mp2" sine=r=44100 -c:a mp2 -b:a 224k -ac 2
lavfi "$W/a48.mp2" sine=r=48000 -c:a mp2 -b:a 224k -ac 2

# Controls. ffmpeg's MPEG-2 packs advance the SCR by whole 90 kHz ticks,
# truncated, so its clock runs up to 0.2% ahead of the rate its packs
# state: that, and only that, is expected of its DVD output.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=352x288:r=25 -f lavfi -i sine=r=44100 -t 2 \
  -target pal-vcd "$W/ff-vcd.mpg" || fail "ffmpeg could not make a VCD"
"$STD" "$W/ff-vcd.mpg" >"$W/report" || fail "ffmpeg's VCD: $(cat "$W/report")"
echo "ok: ffmpeg's VCD keeps the decoder model"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=720x576:r=25 -f lavfi -i sine=r=48000 -t 2 \
  -target pal-dvd -c:a mp2 -b:a 224k "$W/ff-dvd.mpg" || fail "ffmpeg could not make a DVD"
status=0
"$STD" "$W/ff-dvd.mpg" >"$W/report" || status=$?
expect_eq "ffmpeg's DVD: violations" "1" "$(grep -c VIOLATION "$W/report")"
grep -q "VIOLATION SCR of .* ahead of the mux rate" "$W/report" || fail "ffmpeg's DVD: $(cat "$W/report")"
expect_eq "ffmpeg's DVD: status" 1 "$status"

# profile video audio
while read -r profile video audio; do
  out="$W/f$profile-$video.mpg"
  "$QW" -v 0 -f "$profile" -o "$out" "$W/$video" "$W/$audio" 2>"$W/err" ||
    fail "-f $profile $video $audio: exit $?: $(cat "$W/err")"
  "$STD" "$out" >"$W/report" || fail "-f $profile $video $audio: $(cat "$W/report")"
  echo "ok: -f $profile $video $audio keeps the decoder model"
done <<EOT
0 cbr.m1v a44.mp2
0 vcd.m1v a44.mp2
1 vcd.m1v a44.mp2
3 svcd.m2v a48.mp2
4 svcd.m2v a44.mp2
8 dvd.m2v a48.mp2
9 dvd.m2v a48.mp2
EOT
"$QW" -v 0 -f 0 -o "$W/cbr-alone.mpg" "$W/cbr.m1v" 2>"$W/err" || fail "cbr.m1v alone: $(cat "$W/err")"
"$STD" "$W/cbr-alone.mpg" >"$W/report" || fail "cbr.m1v alone: $(cat "$W/report")"
echo "ok: -f 0 cbr.m1v alone keeps the decoder model"
"$QW" -v 1 -f 0 -o "$W/rate.mpg" "$W/cbr.m1v" 2>"$W/err" || fail "-v 1: $(cat "$W/err")"
grep -q "Multiplex rate 1174800 bit/s" "$W/err" || fail "no multiplex rate in: $(cat "$W/err")"
echo "ok: the chosen rate is logged"

# What a disc cannot use is refused before any output; what breaks its
# rules is named.
expect_status "-f 1 MPEG-2 video" 1 "VCD video is MPEG-1" \
  "$QW" -v 0 -f 1 -o "$W/r1.mpg" "$W/svcd.m2v" "$W/a44.mp2"
expect_status "-f 8 44.1 kHz audio" 1 "DVD audio is 48 kHz, not 44100 Hz" \
  "$QW" -v 0 -f 8 -o "$W/r8.mpg" "$W/dvd.m2v" "$W/a44.mp2"
[ ! -s "$W/r1.mpg" ] && [ ! -s "$W/r8.mpg" ] || fail "a refused multiplex left output"
expect_status "-f 1 48 kHz audio" 0 "VCD and SVCD audio is 44.1 kHz, not 48000 Hz" \
  "$QW" -v 0 -f 1 -o "$W/w1.mpg" "$W/vcd.m1v" "$W/a48.mp2"
expect_status "-f 5 720x576 video" 0 "SVCD frame size is .*, not 720x576" \
  "$QW" -v 0 -f 5 -r 10080 -o "$W/w5.mpg" "$W/dvd.m2v" "$W/a44.mp2"
