#!/bin/sh
# Output splitting: a stream of two sequences gives two segments, each
# ending with the end code and starting with a fresh pack; a size limit
# gives several segments. Every segment plays in ffmpeg on its own and
# together they hold every frame.
# Usage: mux_split.sh QUARNWEAVE Y4MGEN
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
require_tool ffmpeg ffprobe
make_workdir
W=$WORK
closed="-flags +cgop -sc_threshold 1000000000"

# shellcheck disable=SC2086
mpeg_clip "$W/a.m2v" mpeg2video 720x576 25:1 25 -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 $closed
printf '\000\000\001\267' >"$W/end"
cat "$W/a.m2v" "$W/end" "$W/a.m2v" "$W/end" >"$W/two.m2v"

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
