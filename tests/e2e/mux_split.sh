#!/bin/sh
# Output splitting: a stream of two sequences gives two segments, each
# ending with the end code and starting with a fresh pack; a size limit
# gives several segments. Every segment plays in ffmpeg on its own and
# together they hold every frame.
# Usage: mux_split.sh QUARNWEAVE Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
QUARNPRESS=$3
require_tool ffmpeg ffprobe
make_workdir
W=$WORK
closed=$CLOSED_GOPS

two_sequence_clip "$W/a.m2v" "$W/two.m2v"

"$QW" -v 0 -f 8 --index "$W/idx" -o "$W/seq%d.mpg" "$W/two.m2v"
[ -f "$W/seq1.mpg" ] && [ -f "$W/seq2.mpg" ] && [ ! -e "$W/seq3.mpg" ] ||
  fail "expected exactly two segments: $(ls "$W")"
for s in 1 2; do
  f="$W/seq$s.mpg"
  expect_eq "segment $s starts with a pack" 000001ba "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')"
  expect_eq "segment $s ends with the end code" 000001b9 \
    "$(tail -c 4 "$f" | od -An -tx1 | tr -d ' \n')"
  expect_eq "segment $s frames" 25 "$(frame_count "$f")"
  ffmpeg_quiet -i "$f" -f null -
  ffmpeg_quiet -i "$f" -map 0:v -c copy -f mpeg2video "$W/back$s"
done
cat "$W/back1" "$W/back2" | cmp -s - "$W/two.m2v" || fail "segments do not hold the whole stream"
[ $(($(wc -c <"$W/idx") % 16)) -eq 0 ] || fail "index is not whole 16-byte records"
echo "ok: sequence-end split"

# Without a number in the name the output stays one file.
"$QW" -v 0 -f 8 -o "$W/one.mpg" "$W/two.m2v" 2>/dev/null
expect_eq "single file frames" 50 "$(frame_count "$W/one.mpg")"
ffmpeg_quiet -i "$W/one.mpg" -f null -

# shellcheck disable=SC2086
mpeg_clip "$W/long.m2v" mpeg2video 720x576 25:1 100 -b:v 8M -maxrate 8M -bufsize 1835k -g 12 -bf 2 $closed
"$QW" -v 0 -f 8 -S 1 -o "$W/part%02d.mpg" "$W/long.m2v" 2>/dev/null
n=$(ls "$W"/part*.mpg | wc -l)
[ "$n" -ge 2 ] || fail "size limit gave $n segment(s)"
total=0
for f in "$W"/part*.mpg; do
  ffmpeg_quiet -i "$f" -f null -
  total=$((total + $(frame_count "$f")))
done
expect_eq "frames over $n size-limited segments" 100 "$total"
echo "ok: size limit without audio"

# A size limit with audio: every segment keeps the limit, plays alone
# without a word from the decoder (an audio frame cut at a split makes it
# say "Header missing" or "incomplete frame"), and the segments' audio put
# together is the input.
# shellcheck disable=SC2086
mpeg_clip "$W/av.m2v" mpeg2video 352x288 25:1 120 -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k -g 12 -bf 2 $closed
limit=2097152
for codec in mp2 ac3; do
  ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=4.8 -ac 2 -ar 48000 \
    -c:a "$codec" -b:a 192k -f "$codec" "$W/a.$codec" || fail "ffmpeg could not make $codec audio"
  rm -f "$W"/av*.mpg
  "$QW" -v 0 -f 8 -S 2 -o "$W/av%d.mpg" "$W/av.m2v" "$W/a.$codec" 2>"$W/av.err" ||
    fail "$codec: quarnweave failed: $(cat "$W/av.err")"
  ! grep -qv "^quarnweave: [0-9]* bytes in [0-9]* segments*$" "$W/av.err" || fail "$codec: quarnweave warned: $(cat "$W/av.err")"
  n=$(ls "$W"/av*.mpg | wc -l)
  [ "$n" -ge 3 ] || fail "$codec: size limit gave $n segment(s)"
  : >"$W/audio.$codec"
  frames=0
  for s in $(seq 1 "$n"); do
    f="$W/av$s.mpg"
    size=$(wc -c <"$f")
    [ "$size" -le "$limit" ] || fail "$codec: segment $s is $size bytes, over $limit"
    expect_eq "$codec segment $s ends with the end code" 000001b9 \
      "$(tail -c 4 "$f" | od -An -tx1 | tr -d ' \n')"
    ffmpeg_quiet -i "$f" -f null -
    ffmpeg_quiet -i "$f" -map 0:a -c copy -f "$codec" "$W/part.$codec"
    cat "$W/part.$codec" >>"$W/audio.$codec"
    frames=$((frames + $(frame_count "$f")))
  done
  cmp -s "$W/audio.$codec" "$W/a.$codec" || fail "$codec: the segments' audio differs from the input"
  expect_eq "$codec: frames over $n segments" 120 "$frames"
done
echo "ok: size limit with MPEG and AC3 audio"

# At a constant rate (VCD, a user VCD with its own rate) the sectors
# after a split keep the clock, and on SVCD the I picture after the cut is
# large against the rate: a size limit must not make data late ("data will
# arrive too late", exit 1). Every segment keeps the limit, ends
# with the end code, plays alone, vcdimager takes it, and the audio put
# together is the input.
require_tool vcdimager
limit=1048576
# shellcheck disable=SC2086
mpeg_clip "$W/vcd.m1v" mpeg1video 352x288 25:1 200 -b:v 1150k -minrate 1150k -maxrate 1150k \
  -bufsize 327680 -g 12 -bf 2 $closed
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=8 -ac 2 -ar 44100 \
  -c:a mp2 -b:a 224k -f mp2 "$W/vcd.mp2" || fail "ffmpeg could not make VCD audio"
# SVCD from our own encoder (variable rate, sector-aligned I pictures).
"$Y4MGEN" -v 0 --size 480x576 --frames 150 --content pan --output "$W/svcd.y4m"
"$QUARNPRESS" -v 0 -f 4 -o "$W/svcd.m2v" "$W/svcd.y4m" 2>/dev/null || fail "quarnpress -f 4 failed"
for run in "vcd2 -f 1 vcd.m1v" "vcd2 -f 2 -r 1411 vcd.m1v" "svcd -f 4 svcd.m2v"; do
  # shellcheck disable=SC2086
  set -- $run
  disc=$1
  shift
  video=$(eval echo "\${$#}")
  opts=$(echo "$*" | sed "s/ $video\$//")
  rm -f "$W"/cr*.mpg
  # shellcheck disable=SC2086
  "$QW" -v 0 $opts -S 1 -o "$W/cr%d.mpg" "$W/$video" "$W/vcd.mp2" 2>"$W/cr.err" ||
    fail "$opts: quarnweave failed: $(cat "$W/cr.err")"
  ! grep -qv "^quarnweave: [0-9]* bytes in [0-9]* segments*$" "$W/cr.err" || fail "$opts: quarnweave warned: $(cat "$W/cr.err")"
  n=$(ls "$W"/cr*.mpg | wc -l)
  [ "$n" -ge 2 ] || fail "$opts: size limit gave $n segment(s)"
  : >"$W/cr.audio"
  for s in $(seq 1 "$n"); do
    f="$W/cr$s.mpg"
    size=$(wc -c <"$f")
    [ "$size" -le "$limit" ] || fail "$opts: segment $s is $size bytes, over $limit"
    expect_eq "$opts segment $s ends with the end code" 000001b9 \
      "$(tail -c 4 "$f" | od -An -tx1 | tr -d ' \n')"
    ffmpeg_quiet -i "$f" -f null -
    ffmpeg_quiet -i "$f" -map 0:a -c copy -f mp2 "$W/part.mp2"
    cat "$W/part.mp2" >>"$W/cr.audio"
    vcdimager_accepts "$f" "$disc"
  done
  cmp -s "$W/cr.audio" "$W/vcd.mp2" || fail "$opts: the segments' audio differs from the input"
  echo "ok: $opts size limit"
done
