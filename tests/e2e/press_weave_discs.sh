#!/bin/sh
# Our encoder's output through our multiplexer: the disc authoring tools
# accept it, ffmpeg plays it silently with every frame, and demultiplexing
# gives back the elementary stream byte for byte.
# Usage: press_weave_discs.sh Y4MGEN QUARNPRESS QUARNWEAVE
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
QUARNWEAVE=$3
require_tool ffmpeg ffprobe dvdauthor vcdimager
make_workdir

# run NAME FRAMES "Y4MGEN OPTIONS" "QUARNPRESS OPTIONS" PROFILE
run() {
  # shellcheck disable=SC2086
  "$Y4MGEN" -v 0 --frames "$2" $3 --output "$WORK/$1.y4m"
  # shellcheck disable=SC2086
  "$QUARNPRESS" $4 -o "$WORK/$1.mpv" "$WORK/$1.y4m" 2>"$WORK/$1.log" ||
    fail "$1: quarnpress failed: $(tail -3 "$WORK/$1.log")"
  "$QUARNWEAVE" -v 0 -f "$5" -o "$WORK/$1.mpg" "$WORK/$1.mpv" || fail "$1: quarnweave failed"
  ffmpeg_quiet -i "$WORK/$1.mpg" -f null -
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$WORK/$1.mpg")
  expect_eq "$1: frames in the program stream" "$2" "$frames"
  ffmpeg_quiet -i "$WORK/$1.mpg" -map 0:v -c copy -f mpeg2video "$WORK/$1.back.mpv"
  cmp -s "$WORK/$1.mpv" "$WORK/$1.back.mpv" || fail "$1: the demultiplexed stream differs"
  echo "ok: $1: demultiplexes byte for byte"
}

run dvd-pal 30 "--size 720x576 --content cut --cut-at 17" "-f 8 -B 2" 8
dvdauthor_accepts "$WORK/dvd-pal.mpg" PAL
echo "ok: dvdauthor accepts our PAL DVD"
run dvd-ntsc 30 "--size 720x480 --rate 30000:1001 --aspect 10:11 --interlace b" "-f 8 -B 2 -I 1" 8
dvdauthor_accepts "$WORK/dvd-ntsc.mpg" NTSC
echo "ok: dvdauthor accepts our NTSC DVD"
run vcd 30 "--size 352x288 --content pan" "-f 1" 1
vcdimager_accepts "$WORK/vcd.mpg" vcd2
echo "ok: vcdimager accepts our VCD"
run svcd 30 "--size 480x576 --aspect 59:36 --content pan" "-f 4" 4
vcdimager_accepts "$WORK/svcd.mpg" svcd
echo "ok: vcdimager accepts our SVCD"
