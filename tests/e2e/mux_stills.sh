#!/bin/sh
# quarnweave's still-picture profiles: VCD stills (normal and high
# resolution side by side) and SVCD stills with audio, from our encoder's
# still formats and from ffmpeg intra-only streams. ffprobe reads every
# still, demultiplexing gives back each stream byte for byte, and
# vcdxbuild takes the results as still segments of a disc.
# Our encoder's stills of every content kind fit their buffer with their
# headers (by the tests' buffer model, vbv_check), and quarnweave takes
# each stream.
# Usage: mux_stills.sh QUARNWEAVE Y4MGEN QUARNPRESS VBV_CHECK
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
QP=$3
VBV_CHECK=$4
require_tool ffmpeg ffprobe
make_workdir
W=$WORK

clip() {  # clip NAME WxH
  "$Y4MGEN" -v 0 --size "$2" --rate 25:1 --frames 3 --content cut --output "$W/$1.y4m"
}
clip s352 352x288
clip s480 480x576
clip s704 704x576
"$QP" -v 0 -f 6 -o "$W/s352.m1v" "$W/s352.y4m" || fail "quarnpress -f 6"
"$QP" -v 0 -f 7 -o "$W/s480.m2v" "$W/s480.y4m" || fail "quarnpress -f 7"
# High-resolution VCD stills from ffmpeg: intra only, a 224 KiB buffer.
ffmpeg -nostdin -v error -y -f yuv4mpegpipe -i "$W/s704.y4m" -c:v mpeg1video -g 1 -bf 0 \
  -q:v 8 -b:v 1150k -maxrate 1150k -bufsize 1835008 -f mpeg1video "$W/f704.m1v" ||
  fail "ffmpeg could not make f704.m1v"
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
  -c:a mp2 -b:a 224k -f mp2 "$W/a44.mp2" || fail "ffmpeg could not make a44.mp2"

stills() {  # stills FILE INDEX
  ffprobe -v error -count_frames -select_streams "v:$2" -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$1"
}
stream_id() {
  ffprobe -v error -select_streams "$2" -show_entries stream=id -of default=nw=1:nk=1 "$1"
}
same_stream() {  # same_stream FILE MAP FORMAT ORIGINAL
  ffmpeg_quiet -i "$1" -map "$2" -c copy -f "$3" "$W/back"
  cmp -s "$W/back" "$4" || fail "$1: $2 differs from $(basename "$4")"
}

for content in pattern pan cut flat; do
  for size in 704x576 352x288; do
    name=still_${content}_$size
    "$Y4MGEN" -v 0 --size "$size" --rate 25:1 --frames 4 --content "$content" --output "$W/$name.y4m"
    "$QP" -v 0 -f 6 -o "$W/$name.m1v" "$W/$name.y4m" || fail "quarnpress -f 6 $name"
    "$VBV_CHECK" "$W/$name.m1v" >"$W/$name.vbv" || fail "$name: $(cat "$W/$name.vbv")"
    "$QW" -v 0 -f 6 -o "$W/$name.mpg" "$W/$name.m1v" 2>"$W/err" || fail "-f 6 $name: $(cat "$W/err")"
    expect_eq "$name stills" 4 "$(stills "$W/$name.mpg" 0)"
  done
done
"$QW" -v 0 -f 6 -o "$W/pair.mpg" "$W/still_pattern_352x288.m1v" "$W/still_pattern_704x576.m1v" \
  2>"$W/err" || fail "-f 6 normal and high-resolution stills of ours: $(cat "$W/err")"
echo "ok: our VCD stills fit their buffers and multiplex"

"$QW" -v 0 -f 6 -o "$W/vcd6.mpg" "$W/s352.m1v" || fail "-f 6 normal stills"
expect_eq "VCD stills" 3 "$(stills "$W/vcd6.mpg" 0)"
expect_eq "VCD normal stills id" 0x1e1 "$(stream_id "$W/vcd6.mpg" v:0)"
same_stream "$W/vcd6.mpg" 0:v:0 mpeg1video "$W/s352.m1v"

"$QW" -v 0 -f 6 -o "$W/vcd6hi.mpg" "$W/s352.m1v" "$W/f704.m1v" 2>"$W/err" ||
  fail "-f 6 two stills streams: $(cat "$W/err")"
expect_eq "VCD high-resolution stills id" 0x1e2 "$(stream_id "$W/vcd6hi.mpg" v:1)"
expect_eq "VCD high-resolution stills" 3 "$(stills "$W/vcd6hi.mpg" 1)"
same_stream "$W/vcd6hi.mpg" 0:v:0 mpeg1video "$W/s352.m1v"
same_stream "$W/vcd6hi.mpg" 0:v:1 mpeg1video "$W/f704.m1v"

"$QW" -v 0 -f 7 -o "$W/svcd7.mpg" "$W/s480.m2v" "$W/a44.mp2" || fail "-f 7 stills"
expect_eq "SVCD stills" 3 "$(stills "$W/svcd7.mpg" 0)"
expect_eq "SVCD stills id" 0x1e1 "$(stream_id "$W/svcd7.mpg" v:0)"
same_stream "$W/svcd7.mpg" 0:v:0 mpeg2video "$W/s480.m2v"
same_stream "$W/svcd7.mpg" 0:a:0 mp2 "$W/a44.mp2"
# The audio starts with the first still shown.
vs=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$W/svcd7.mpg")
as=$(ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 "$W/svcd7.mpg")
awk -v v="$vs" -v a="$as" 'BEGIN { d = v - a; if (d < 0) d = -d; exit !(d <= 0.04) }' ||
  fail "SVCD stills: still shown at $vs, audio at $as"
echo "ok: stills multiplexed"

# Two normal-resolution streams cannot share a VCD stills item.
status=0
"$QW" -v 0 -f 6 -o "$W/bad.mpg" "$W/s352.m1v" "$W/s352.m1v" 2>"$W/err" || status=$?
expect_eq "two normal VCD stills streams: exit status" 1 "$status"
grep -q "cannot contain two streams of the same type" "$W/err" || fail "$(cat "$W/err")"

# vcdxbuild: the stills as segment items next to a motion sequence.
if command -v vcdxbuild >/dev/null 2>&1; then
  mpeg_clip "$W/vcd.m1v" mpeg1video 352x288 25:1 25 -b:v 1150k -minrate 1150k -maxrate 1150k \
    -bufsize 327680 -g 15 -bf 2
  mpeg_clip "$W/svcd.m2v" mpeg2video 480x576 25:1 25 -b:v 2000k -maxrate 2300k -bufsize 1835k \
    -g 12 -bf 2
  "$QW" -v 0 -f 1 -o "$W/seq1.mpg" "$W/vcd.m1v" "$W/a44.mp2"
  "$QW" -v 0 -f 4 -o "$W/seq4.mpg" "$W/svcd.m2v" "$W/a44.mp2"
  disc() {  # disc CLASS VERSION SEQUENCE SEGMENT
    cat >"$W/disc.xml" <<EOX
<?xml version="1.0"?>
<!DOCTYPE videocd PUBLIC "-//GNU//DTD VideoCD//EN" "http://www.gnu.org/software/vcdimager/videocd.dtd">
<videocd xmlns="http://www.gnu.org/software/vcdimager/1.0/" class="$1" version="$2">
  <info><album-id/><volume-count>1</volume-count><volume-number>1</volume-number><restriction>0</restriction></info>
  <pvd><volume-id>VIDEOCD</volume-id><system-id>CD-RTOS CD-BRIDGE</system-id><application-id/><preparer-id/><publisher-id/></pvd>
  <segment-items><segment-item src="$4" id="segment-0000"/></segment-items>
  <sequence-items><sequence-item src="$3" id="sequence-00"/></sequence-items>
  <pbc>
    <selection id="select-00">
      <bsn>1</bsn><next ref="end"/><return ref="end"/>
      <play-item ref="segment-0000"/>
      <select ref="play-00"/>
    </selection>
    <playlist id="play-00"><next ref="end"/><return ref="end"/><wait>0</wait><play-item ref="sequence-00"/></playlist>
    <endlist id="end"/>
  </pbc>
</videocd>
EOX
    (cd "$W" && vcdxbuild -c disc.cue -b disc.bin disc.xml) >"$W/vcdx.log" 2>&1 ||
      fail "vcdxbuild $1 $4: $(cat "$W/vcdx.log")"
    if grep -E "ERR|ASSERT|segment.*(not|invalid)" "$W/vcdx.log"; then
      fail "vcdxbuild complained about $4"
    fi
    [ -s "$W/disc.bin" ] || fail "vcdxbuild wrote no image for $4"
    rm -f "$W/disc.bin" "$W/disc.cue"
  }
  disc vcd 2.0 seq1.mpg vcd6.mpg
  disc vcd 2.0 seq1.mpg vcd6hi.mpg
  disc svcd 1.0 seq4.mpg svcd7.mpg
  echo "ok: vcdxbuild accepts the stills as segments"
else
  echo "note: vcdxbuild not installed, not checked"
fi
