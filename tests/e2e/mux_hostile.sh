#!/bin/sh
# Hostile input to quarnweave: every case ends with a clear message and the
# documented exit status, or with a clean multiplex of what is usable;
# never a crash, a sanitizer report or a hang, and no output file when the
# input is refused.
# Usage: mux_hostile.sh QUARNWEAVE Y4MGEN
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
require_tool ffmpeg
make_workdir
W=$WORK

mpeg_clip "$W/good.m2v" mpeg2video 720x576 25:1 25 -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2
size=$(wc -c <"$W/good.m2v")

# Deterministic pseudo-random bytes.
noise() {  # noise COUNT SEED
  LC_ALL=C awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++)
    printf "%c", int(rand() * 256) }'
}

run() {  # run NAME WANTED-STATUS MESSAGE-OR-EMPTY ARGS...
  name=$1 want=$2 msg=$3
  shift 3
  rm -f "$W/out.mpg"
  status=0
  timeout 60 "$QW" -v 1 "$@" 2>"$W/err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, wanted $want: $(tail -5 "$W/err")"
  if grep -qE "Sanitizer|runtime error" "$W/err"; then fail "$name: $(cat "$W/err")"; fi
  [ -z "$msg" ] || grep -q "$msg" "$W/err" || fail "$name: expected '$msg' in: $(cat "$W/err")"
  if [ "$want" -ne 0 ] && [ -e "$W/out.mpg" ]; then fail "$name: output file created"; fi
  echo "ok: $name"
}

: >"$W/empty.m2v"
run "zero-length input" 1 "is empty" -f 8 -o "$W/out.mpg" "$W/empty.m2v"
run "missing input" 1 "Cannot open input" -f 8 -o "$W/out.mpg" "$W/none.m2v"
run "directory as input" 1 "Cannot read input" -f 8 -o "$W/out.mpg" "$W"
noise 20000 7 >"$W/noise.bin"
run "random bytes" 1 "unrecogniseable" -f 8 -o "$W/out.mpg" "$W/noise.bin"
echo "just some text" >"$W/text.txt"
run "good and unrecognisable input" 1 "text.txt unrecogniseable" \
  -f 8 -o "$W/out.mpg" "$W/good.m2v" "$W/text.txt"
head -c 8 "$W/good.m2v" >"$W/hdr8.m2v"
run "sequence header cut" 1 "Invalid MPEG Video stream header" -f 8 -o "$W/out.mpg" "$W/hdr8.m2v"
first_pic=$(LC_ALL=C grep -obUaP '\x00\x00\x01\x00' "$W/good.m2v" | sed -n 1p | cut -d: -f1)
head -c "$first_pic" "$W/good.m2v" >"$W/nopic.m2v"
run "headers without a picture" 1 "no complete access unit" -f 8 -o "$W/out.mpg" "$W/nopic.m2v"
{ head -c 12 "$W/good.m2v"; noise 300000 11; } >"$W/hdrnoise.m2v"
status=0
timeout 60 "$QW" -v 0 -f 8 -o "$W/out.mpg" "$W/hdrnoise.m2v" 2>"$W/err" || status=$?
[ "$status" -le 1 ] || fail "header then noise: exit status $status"
if grep -qE "Sanitizer|runtime error" "$W/err"; then fail "header then noise: $(cat "$W/err")"; fi
echo "ok: sequence header followed by random bytes (status $status)"

# Random picture data dense in start codes: time stamps and sizes of
# nonsense, through the whole loop of several profiles.
{ head -c 12 "$W/good.m2v"; LC_ALL=C awk -v n=400000 -v s=5 'BEGIN { srand(s);
    for (i = 0; i < n; i++) { if (i % 97 == 0) printf "%c%c%c", 0, 0, 1;
      printf "%c", int(rand() * 256) } }'; } >"$W/codes.m2v"
for f in 0 1 4 8; do
  status=0
  timeout 60 "$QW" -v 0 -f $f -r 10000 -o "$W/out.mpg" "$W/codes.m2v" 2>"$W/err" || status=$?
  [ "$status" -le 1 ] || fail "start-code noise -f $f: exit status $status"
  if grep -qE "Sanitizer|runtime error" "$W/err"; then fail "start-code noise: $(cat "$W/err")"; fi
done
echo "ok: random picture data dense in start codes"

# Cut right before a picture start code: every complete picture plays.
cut=$(LC_ALL=C grep -obUaP '\x00\x00\x01\x00' "$W/good.m2v" | sed -n 13p | cut -d: -f1)
head -c "$cut" "$W/good.m2v" >"$W/cut-clean.m2v"
run "cut at a picture boundary" 0 "" -f 8 -o "$W/out.mpg" "$W/cut-clean.m2v"
expect_eq "pictures before the cut" 12 "$(frame_count "$W/out.mpg")"
ffmpeg_quiet -i "$W/out.mpg" -map 0:v -c copy -f mpeg2video "$W/back"
cmp -s "$W/back" "$W/cut-clean.m2v" || fail "cut stream changed"

head -c $((size / 2 + 777)) "$W/good.m2v" >"$W/cut-inside.m2v"
run "cut inside a picture" 0 "" -f 8 -o "$W/out.mpg" "$W/cut-inside.m2v"
ffmpeg -nostdin -v quiet -y -i "$W/out.mpg" -map 0:v -c copy -f mpeg2video "$W/back"
cmp -s "$W/back" "$W/cut-inside.m2v" || fail "cut-inside stream changed"

{ cat "$W/good.m2v"; printf '\000\000\001\267'; noise 5000 3 | tr '\000\001' '\002\003'; } >"$W/tail.m2v"
run "garbage after the end code" 0 "" -f 8 -o "$W/out.mpg" "$W/tail.m2v"
expect_eq "frames with trailing garbage" 25 "$(frame_count "$W/out.mpg")"
ffmpeg_quiet -i "$W/out.mpg" -f null -
ffmpeg_quiet -i "$W/out.mpg" -map 0:v -c copy -f mpeg2video "$W/back"
{ cat "$W/good.m2v"; printf '\000\000\001\267'; } | cmp -s - "$W/back" ||
  fail "garbage after the end code was multiplexed"

# Command-line and output errors.
run "unknown option" 2 "" --frobnicate -o "$W/out.mpg" "$W/good.m2v"
run "profile out of range" 2 "invalid format" -f 10 -o "$W/out.mpg" "$W/good.m2v"
run "printf sequence in the output name" 2 "only one %d" -f 8 -o "$W/out%s.mpg" "$W/good.m2v"
run "two numbers in the output name" 2 "only one %d" -f 8 -o "$W/o%d%d.mpg" "$W/good.m2v"
run "size limit without a number" 2 "needs an output name" -f 8 -S 1 -o "$W/out.mpg" "$W/good.m2v"
run "no inputs" 2 "no input" -f 8 -o "$W/out.mpg"
run "unwritable output" 3 "Cannot create" -f 8 -o "$W/nodir/out.mpg" "$W/good.m2v"
run "rate too low" 1 "under-runs\|Too many frame drops" -f 8 -r 100 -o "$W/late.mpg" "$W/good.m2v"
# What was multiplexed before the fatal error is kept, in whole sectors.
late=$(wc -c <"$W/late.mpg")
[ "$late" -gt 0 ] && [ $((late % 2048)) -eq 0 ] || fail "late output: $late bytes"
echo "ok: output before the fatal error kept ($late bytes)"

# Audio and subtitle inputs.
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -c:a mp2 -b:a 192k -f mp2 "$W/a.mp2" || fail "ffmpeg could not make a.mp2"
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -c:a ac3 -b:a 192k -f ac3 "$W/a.ac3" || fail "ffmpeg could not make a.ac3"
zeros() { head -c "$1" /dev/zero; }
{ printf '\377\375\004\104'; zeros 2000; } >"$W/free.mp2"
run "free-format MPEG audio" 1 "Free-format" -f 8 -o "$W/out.mpg" "$W/good.m2v" "$W/free.mp2"
{ printf '\377\375\364\104'; zeros 2000; } >"$W/rate15.mp2"
run "forbidden MPEG audio bit rate" 1 "Invalid bit rate" -f 8 -o "$W/out.mpg" "$W/rate15.mp2"
{ printf '\013\167\000\000\324\100'; zeros 2000; } >"$W/fscod3.ac3"
run "reserved AC3 sample rate" 1 "sample-rate code 3" -f 8 -o "$W/out.mpg" "$W/fscod3.ac3"
{ printf '\013\167\000\000\077\100'; zeros 2000; } >"$W/code63.ac3"
run "AC3 frame-size code beyond the table" 1 "frame-size code 63" -f 8 -o "$W/out.mpg" \
  "$W/code63.ac3"
# A DTS frame of 4000 bytes (FSIZE 3999, 48 kHz) cannot fit a 2048-byte sector.
{ printf '\177\376\200\001\374\074\371\360\264\000'; zeros 3990; } >"$W/big.dts"
cat "$W/big.dts" "$W/big.dts" >"$W/big2.dts"
run "DTS frame larger than a packet" 1 "does not fit into a packet" -f 8 -o "$W/out.mpg" \
  "$W/big2.dts"
{ printf 'SUBTITLE\030\000\000\000\000\000\002\000\004\000\000\000\000\000\000\000';
  printf '\000\000\000\000\000\000\360\077\040\000\000\000'; } >"$W/v2.sub"
run "subtitle record of version 2" 1 "expected version 0x00030000" -f 8 -o "$W/out.mpg" \
  "$W/good.m2v" "$W/v2.sub"
# Audio cut inside a frame, or followed by garbage: the complete frames are
# multiplexed.
head -c $(($(wc -c <"$W/a.ac3") - 100)) "$W/a.ac3" >"$W/cut.ac3"
run "AC3 cut inside its last frame" 0 "Discarding incomplete final frame" \
  -f 8 -o "$W/out.mpg" "$W/good.m2v" "$W/cut.ac3"
{ cat "$W/a.mp2"; noise 3000 5; } >"$W/tail.mp2"
run "garbage after MPEG audio" 0 "Data follows end of last recogniseable" \
  -f 8 -o "$W/out.mpg" "$W/good.m2v" "$W/tail.mp2"
ffmpeg_quiet -i "$W/out.mpg" -map 0:a -c copy -f mp2 "$W/back"
cmp -s "$W/back" "$W/a.mp2" || fail "garbage after MPEG audio was multiplexed"
echo "ok: audio hostile inputs"

# More inputs than the stream ids of their kind, and sector sizes without
# room for the headers: refused before any output exists.
i=0
mpa_inputs=""
while [ $i -lt 33 ]; do
  ln -s "$W/a.mp2" "$W/m$i.mp2"
  mpa_inputs="$mpa_inputs $W/m$i.mp2"
  i=$((i + 1))
done
# shellcheck disable=SC2086
run "33 MPEG audio inputs" 1 "Too many MPEG audio inputs: 33 (a program stream carries at most 32)" \
  -f 0 -H -o "$W/out.mpg" $mpa_inputs
i=0
many_inputs=""
while [ $i -lt 16 ]; do
  ln -s "$W/good.m2v" "$W/v$i.m2v"
  many_inputs="$many_inputs $W/v$i.m2v"
  i=$((i + 1))
done
i=0
while [ $i -lt 31 ]; do many_inputs="$many_inputs $W/m$i.mp2"; i=$((i + 1)); done
# shellcheck disable=SC2086
run "256-byte sectors for 47 streams" 1 "Sector size of 256 bytes is too small" \
  -f 0 -m 2 -s 256 -H -o "$W/out.mpg" $many_inputs

# A sequence header with frame_rate_code 0: refused in the first one; a
# later one ends the video there, and what came before is multiplexed.
patch_byte() {  # patch_byte FILE OFFSET VALUE
  printf "$(printf '\\%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
seq_headers=$(LC_ALL=C grep -obUaP '\x00\x00\x01\xb3' "$W/good.m2v" | cut -d: -f1)
first_seq=$(echo "$seq_headers" | sed -n 1p)
second_seq=$(echo "$seq_headers" | sed -n 2p)
[ -n "$second_seq" ] || fail "good.m2v has a single sequence header"
# The byte of aspect_ratio_information and frame_rate_code, with the latter 0.
aspect_only=$(($(od -An -tu1 -j $((first_seq + 7)) -N1 "$W/good.m2v") / 16 * 16))
cp "$W/good.m2v" "$W/rate0.m2v"
patch_byte "$W/rate0.m2v" $((first_seq + 7)) "$aspect_only"
run "frame_rate_code 0 in the first sequence header" 1 \
  "Input $W/rate0.m2v: sequence header with forbidden frame_rate_code 0" \
  -f 8 -o "$W/out.mpg" "$W/rate0.m2v"
cp "$W/good.m2v" "$W/rate0late.m2v"
patch_byte "$W/rate0late.m2v" $((second_seq + 7)) "$aspect_only"
run "frame_rate_code 0 in a later sequence header" 0 \
  "sequence header at offset $second_seq with forbidden frame_rate_code 0: video stream e0 ends" \
  -f 8 -o "$W/out.mpg" "$W/rate0late.m2v"
ffmpeg_quiet -i "$W/out.mpg" -map 0:v -c copy -f mpeg2video "$W/back.m2v"
head -c "$second_seq" "$W/good.m2v" | cmp -s - "$W/back.m2v" ||
  fail "the pictures before a forbidden sequence header were not multiplexed unchanged"
echo "ok: stream limits and forbidden sequence header values"
