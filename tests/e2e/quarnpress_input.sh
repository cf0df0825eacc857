#!/bin/sh
# How quarnpress takes its input: a pipe from ffmpeg (read ahead of the
# encoder on a thread of its own) gives the stream the file gives, at every
# thread count, also when the pipe ends inside a frame; and the memory the
# program holds does not grow with the stream's length.
# Usage: quarnpress_input.sh Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
require_tool ffmpeg ffprobe
make_workdir

"$Y4MGEN" -v 0 --size 176x144 --frames 24 --content pan --output "$WORK/clip.y4m"

# ---- piped input: the same stream as the file ----
for threads in 0 2 15; do
  "$QUARNPRESS" -t $threads -f 3 -b 1000 -o "$WORK/file.m2v" "$WORK/clip.y4m" 2>/dev/null
  ffmpeg -nostdin -v error -i "$WORK/clip.y4m" -f yuv4mpegpipe - |
    "$QUARNPRESS" -t $threads -f 3 -b 1000 -o "$WORK/pipe.m2v" - 2>/dev/null
  expect_eq "-t $threads: piped stream" "$(md5_of "$WORK/file.m2v")" "$(md5_of "$WORK/pipe.m2v")"
done
ffmpeg_quiet -i "$WORK/pipe.m2v" -f null -

# ---- a pipe that ends inside frame 10: ten frames and today's warning ----
header=$(head -n 1 "$WORK/clip.y4m" | wc -c)
frame=$((176 * 144 * 3 / 2 + 6))
status=0
head -c $((header + 10 * frame + 1000)) "$WORK/clip.y4m" |
  "$QUARNPRESS" -t 2 -f 3 -b 1000 -o "$WORK/cut.m2v" - 2>"$WORK/err" || status=$?
expect_eq "cut pipe: exit status" 0 "$status"
grep -q "Input ends inside frame 10 .*the stream ends after the 10 whole frames" "$WORK/err" ||
  fail "cut pipe: no warning: $(cat "$WORK/err")"
expect_eq "cut pipe: frames" 10 "$(frame_count "$WORK/cut.m2v")"

# ---- memory: flat in the stream's length ----
if [ -x /usr/bin/time ]; then
  "$Y4MGEN" -v 0 --size 176x144 --frames 60 --content pan --output "$WORK/short.y4m"
  "$Y4MGEN" -v 0 --size 176x144 --frames 600 --content pan --output "$WORK/long.y4m"
  peak_kb() {  # peak_kb INPUT: the encoding's peak resident memory
    /usr/bin/time -f "%M" -o "$WORK/peak" "$QUARNPRESS" -t 2 -f 3 -b 1000 -o "$WORK/m.m2v" "$1" 2>/dev/null
    cat "$WORK/peak"
  }
  short=$(peak_kb "$WORK/short.y4m")
  long=$(peak_kb "$WORK/long.y4m")
  # Ten times the frames may take a sixteenth more (allocator noise), no
  # more: a leak of a few kilobytes a frame would show.
  [ "$long" -le $((short + short / 16)) ] ||
    fail "memory grows with the stream: $short KB for 60 frames, $long KB for 600"
fi
