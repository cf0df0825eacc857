#!/bin/sh
# The decoder buffer of our encodes, by the tests' own buffer model
# (vbv_check): constant-rate streams code vbv_delay fields that match the
# arrival of their pictures at the declared rate and never under- or
# overflow their buffer; variable-rate streams code 0xFFFF and never
# underflow a buffer filled at the peak rate. ffmpeg's streams of both kinds
# are the model's control. ffmpeg and mpeg2dec decode every stream.
# Usage: encode_vbv.sh Y4MGEN QUARNPRESS VBV_CHECK
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QP=$2
VBV_CHECK=$3
require_tool ffmpeg mpeg2dec
make_workdir
W=$WORK

clip() {  # clip NAME WxH RATE FRAMES CONTENT INTERLACE ASPECT
  "$Y4MGEN" -v 0 --size "$2" --rate "$3" --frames "$4" --content "$5" --interlace "$6" \
    --aspect "$7" --output "$W/$1.y4m"
}
clip cif 352x288 25:1 30 cut p 59:54
clip cifflat 352x288 25:1 30 flat p 59:54
clip svcd 480x576 25:1 30 pattern t 59:36
clip dvd 720x576 25:1 30 cut t 59:54
clip hd1080 1920x1088 30000:1001 30 pattern t 1:1
clip hd720 1280x720 60000:1001 30 pan p 1:1

# check NAME MODE INPUT OPTIONS...: MODE is cbr or vbr.
check() {
  name=$1 mode=$2 input=$3
  shift 3
  "$QP" -v 0 "$@" -o "$W/$name.mpv" "$W/$input.y4m" 2>"$W/$name.log" ||
    fail "$name: quarnpress $*: $(tail -3 "$W/$name.log")"
  check_stream "$name" "$mode" "$W/$name.mpv"
  ffmpeg_quiet -i "$W/$name.mpv" -f null -
  mpeg2dec -o null "$W/$name.mpv" >"$W/$name.dec" 2>&1 || fail "$name: mpeg2dec: $(cat "$W/$name.dec")"
}
check_stream() {
  "$VBV_CHECK" "$3" >"$W/$1.vbv" || fail "$1: $(cat "$W/$1.vbv")"
  grep -q " mode $2 " "$W/$1.vbv" || fail "$1: not $2: $(cat "$W/$1.vbv")"
  echo "ok: $1: $(cat "$W/$1.vbv")"
}

check vcd cbr cif -f 1
check vcd_flat cbr cifflat -f 1
check svcd_cbr cbr svcd -f 4 --cbr
check mpeg2_cbr_fields cbr svcd -f 3 --cbr -b 3000 -I 2
check mpeg2_cbr_2m cbr cif -f 3 --cbr -b 2000
check dvd vbr dvd -f 8
check atsc1080i vbr hd1080 -f 13
check atsc720p vbr hd720 -f 12
check atsc1080i_cbr cbr hd1080 -f 13 --cbr

# The buffer the 1080i stream declares is the one its rate control keeps.
grep -q " buffer 3997696 " "$W/atsc1080i.vbv" || fail "atsc1080i: $(cat "$W/atsc1080i.vbv")"
# -V sets it, and the rate control keeps within it.
check atsc1080i_v600 vbr hd1080 -f 13 -V 600
grep -q " buffer 4915200 " "$W/atsc1080i_v600.vbv" || fail "atsc1080i -V 600: $(cat "$W/atsc1080i_v600.vbv")"

# The control: ffmpeg's constant- and variable-rate streams.
ffmpeg_quiet -f yuv4mpegpipe -i "$W/dvd.y4m" -c:v mpeg2video -b:v 4M -minrate 4M -maxrate 4M \
  -bufsize 1835008 -f mpeg2video "$W/ff_cbr.m2v"
check_stream ffmpeg_mpeg2_cbr cbr "$W/ff_cbr.m2v"
ffmpeg_quiet -f yuv4mpegpipe -i "$W/cif.y4m" -c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k \
  -bufsize 327680 -f mpeg1video "$W/ff_cbr.m1v"
check_stream ffmpeg_mpeg1_cbr cbr "$W/ff_cbr.m1v"
ffmpeg_quiet -f yuv4mpegpipe -i "$W/dvd.y4m" -c:v mpeg2video -b:v 4M -maxrate 8M -bufsize 1835008 \
  -f mpeg2video "$W/ff_vbr.m2v"
check_stream ffmpeg_mpeg2_vbr vbr "$W/ff_vbr.m2v"
