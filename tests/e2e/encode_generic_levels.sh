#!/bin/sh
# Generic MPEG-2 at HD sizes with only a bit rate: quarnpress picks the
# lowest level that carries the input and rate and a buffer within it,
# declares both, and keeps its pictures within that buffer (vbv_check, the
# tests' own buffer model). ffmpeg and mpeg2dec decode every stream without
# a word and with every frame. A level or buffer the user names is kept, and
# a stream no level carries is refused before anything is coded.
# Usage: encode_generic_levels.sh Y4MGEN QUARNPRESS VBV_CHECK
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QP=$2
VBV_CHECK=$3
require_tool ffmpeg ffprobe mpeg2dec
make_workdir
W=$WORK
FRAMES=6

clip() {  # clip NAME WxH RATE CONTENT INTERLACE
  "$Y4MGEN" -v 0 --size "$2" --rate "$3" --frames $FRAMES --content "$4" --interlace "$5" \
    --aspect 1:1 --output "$W/$1.y4m"
}
clip hd720p50 1280x720 50:1 pan p
clip hd1080i25 1920x1080 25:1 pattern t
clip hd1080p25 1920x1080 25:1 pan p

# encode NAME INPUT KBIT LEVEL BUFFER-KB [OPTIONS...]: encodes with only
# -f 3 -b KBIT (and OPTIONS); expects the level code the sequence header
# declares (ffprobe's level: 4 High, 6 High-1440) and its buffer in KB.
encode() {
  name=$1 input=$2 kbit=$3 level=$4 buffer_kb=$5
  shift 5
  "$QP" -v 1 -f 3 -b "$kbit" "$@" -o "$W/$name.m2v" "$W/$input.y4m" 2>"$W/$name.log" ||
    fail "$name: quarnpress -f 3 -b $kbit $*: $(grep -E "WARN|ERROR" "$W/$name.log")"
  if grep -E "WARN|ERROR" "$W/$name.log"; then
    fail "$name: quarnpress warned"
  fi
  expect_eq "$name level" "$level" \
    "$(ffprobe -v error -show_entries stream=level -of default=nw=1:nk=1 "$W/$name.m2v")"
  "$VBV_CHECK" "$W/$name.m2v" >"$W/$name.vbv" || fail "$name: $(cat "$W/$name.vbv")"
  expect_eq "$name buffer" "$((buffer_kb * 8192))" "$(awk '{ print $8 }' "$W/$name.vbv")"
  ffmpeg_quiet -i "$W/$name.m2v" -f null -
  expect_eq "$name ffmpeg frames" $FRAMES "$(frame_count "$W/$name.m2v")"
  mpeg2dec_y4m "$W/$name.m2v" "$W/$name.dec.y4m"
  expect_eq "$name mpeg2dec frames" $FRAMES "$(frame_count "$W/$name.dec.y4m")"
  rm -f "$W/$name.m2v" "$W/$name.dec.y4m"
}

# Buffers: 8 frame intervals at the rate in 2 KB units, at least 224 KB, at
# most the level's (896 KB at High-1440, 1194 KB at High).
encode hd720p50_8m hd720p50 8000 6 224
encode hd720p50_20m hd720p50 20000 6 392
encode hd720p50_40m hd720p50 40000 6 782
encode hd1080i25_8m hd1080i25 8000 4 314
encode hd1080i25_20m hd1080i25 20000 4 782
encode hd1080i25_40m hd1080i25 40000 4 1194
encode hd1080p25_8m hd1080p25 8000 4 314
encode hd1080p25_20m hd1080p25 20000 4 782
encode hd1080p25_40m hd1080p25 40000 4 1194

# The choice is logged at -v 1.
grep -q "MPEG-2 High level: the lowest that carries 1920x1080 at 25.000 frames/s and 20000 kbit/s" \
  "$W/hd1080p25_20m.log" || fail "no level line: $(cat "$W/hd1080p25_20m.log")"
grep -q "Video buffer 782 KB" "$W/hd1080p25_20m.log" || fail "no buffer line: $(cat "$W/hd1080p25_20m.log")"

# A buffer the user names is the one declared, at the lowest level that
# holds it; a level the user names is kept and checked as before.
encode named_buffer hd720p50 8000 4 1100 -V 1100
encode named_level hd720p50 8000 4 224 --level 4
expect_status named_main_level 1 "Horizontal size is greater than permitted in specified Level" \
  "$QP" -v 0 -f 3 -b 8000 --level 8 -o "$W/main.m2v" "$W/hd1080p25.y4m"

# No level carries 1080p at 50 frames/s, nor 80 Mbit/s at 25 (its four
# frame intervals overflow High level's buffer).
"$Y4MGEN" -v 0 --size 1920x1080 --rate 50:1 --frames 1 --output "$W/hd1080p50.y4m"
expect_status refused_sample_rate 1 \
  "No MPEG-2 level carries 1920x1080 at 50.000 frames/s and 20000 kbit/s: beyond High level's 62668800 samples/s" \
  "$QP" -v 0 -f 3 -b 20000 -o "$W/refused.m2v" "$W/hd1080p50.y4m"
expect_status refused_buffer 1 "beyond High level's 1194 KB video buffer" \
  "$QP" -v 0 -f 3 -b 80000 -o "$W/refused.m2v" "$W/hd1080p25.y4m"
