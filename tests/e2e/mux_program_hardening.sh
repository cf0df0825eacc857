#!/bin/sh
# The quarnweave program around its multiplex: it never overwrites an input
# (by any name) or writes the index over the stream, a refused or failing
# run leaves no file and changes none, option numbers are parsed whole and
# range-checked, the index records point at the pictures they name, and
# SIGINT/SIGTERM end the output at a cut that plays.
# Usage: mux_program_hardening.sh QUARNWEAVE Y4MGEN
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
require_tool ffmpeg ffprobe
make_workdir
W=$WORK
closed=$CLOSED_GOPS

two_sequence_clip "$W/in.m2v" "$W/two.m2v"
in_md5=$(md5_of "$W/in.m2v")
two_md5=$(md5_of "$W/two.m2v")

# Runs quarnweave in $W with stdin and stdout of the caller's choosing.
# expect_run NAME STATUS MESSAGE ARGS... (the status as $status, stderr in $W/err)
expect_run() {
  name=$1 want=$2 msg=$3
  shift 3
  status=0
  (cd "$W" && "$QW" -v 0 "$@") 2>"$W/err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, wanted $want: $(cat "$W/err")"
  [ -z "$msg" ] || grep -qF -- "$msg" "$W/err" || fail "$name: expected '$msg' in: $(cat "$W/err")"
  if grep -qE "Sanitizer|runtime error" "$W/err"; then fail "$name: $(cat "$W/err")"; fi
}

# --- outputs that are inputs -------------------------------------------------
ln -s in.m2v "$W/soft.mpg"
ln "$W/in.m2v" "$W/hard.mpg"
cp "$W/in.m2v" "$W/in1.m2v"
one_md5=$(md5_of "$W/in1.m2v")
before=$(ls "$W" | sort | tr '\n' ' ')
while IFS='|' read -r name msg args; do
  # shellcheck disable=SC2086
  expect_run "$name" 2 "$msg" -f 8 $args
  expect_eq "$name: input unchanged" "$in_md5" "$(md5_of "$W/in.m2v")"
  expect_eq "$name: files" "$before" "$(ls "$W" | grep -v '^err$' | sort | tr '\n' ' ')"
done <<'EOF'
output is the input|output 'in.m2v' is the input 'in.m2v'; refusing to overwrite it|-o in.m2v in.m2v
output is a symbolic link to the input|output 'soft.mpg' is the input 'in.m2v'; refusing|-o soft.mpg in.m2v
output is a hard link of the input|output 'hard.mpg' is the input 'in.m2v'; refusing|-o hard.mpg in.m2v
first segment is the input|output 'in1.m2v' is the input 'in1.m2v'; refusing|-o in%d.m2v in1.m2v
index is the input|index 'in.m2v' is the input 'in.m2v'; refusing|--index in.m2v -o out.mpg in.m2v
index is a link to the input|index 'soft.mpg' is the input 'in.m2v'; refusing|--index soft.mpg -o out.mpg in.m2v
index is the output|index './out.mpg' is the output 'out.mpg'; refusing|--index ./out.mpg -o out.mpg in.m2v
index is a later segment|index 'seg2.mpg' is the output 'seg2.mpg'; refusing|--index seg2.mpg -o seg%d.mpg in.m2v
EOF
expect_eq "first segment input unchanged" "$one_md5" "$(md5_of "$W/in1.m2v")"

# Standard input or standard output that is an input file.
status=0
"$QW" -v 0 -f 8 -o "$W/in.m2v" - <"$W/in.m2v" 2>"$W/err" || status=$?
expect_eq "standard input as the output: status" 2 "$status"
grep -qF "output '$W/in.m2v' is the input 'standard input'" "$W/err" || fail "$(cat "$W/err")"
status=0
"$QW" -v 0 -f 8 -o - "$W/in.m2v" >>"$W/in.m2v" 2>"$W/err" || status=$?
expect_eq "standard output into the input: status" 2 "$status"
grep -qF "output 'standard output' is the input '$W/in.m2v'" "$W/err" || fail "$(cat "$W/err")"
expect_eq "input unchanged by standard input and output" "$in_md5" "$(md5_of "$W/in.m2v")"

# A later segment file that is the input is refused before it is created;
# the segments before it are whole.
ln -s two.m2v "$W/part2.mpg"
expect_run "second segment is the input" 2 "output 'part2.mpg' is the input 'two.m2v'; refusing" \
  -f 8 -o part%d.mpg two.m2v
expect_eq "split input unchanged" "$two_md5" "$(md5_of "$W/two.m2v")"
expect_eq "first segment ends with the end code" 000001b9 \
  "$(tail -c 4 "$W/part1.mpg" | od -An -tx1 | tr -d ' \n')"
ffmpeg_quiet -i "$W/part1.mpg" -f null -
# Another name of a later segment as the index: refused when the segment
# is opened; the index written so far is kept.
expect_run "index is a later segment by another name" 2 \
  "output 'cut2.mpg' is the index './cut2.mpg'; refusing" --index ./cut2.mpg -f 8 -o cut%d.mpg two.m2v
[ -s "$W/cut2.mpg" ] && [ $(($(wc -c <"$W/cut2.mpg") % 16)) -eq 0 ] || fail "index lost"
rm -f "$W"/part*.mpg "$W"/cut*.mpg

# --- a failing run leaves no file and changes none ---------------------------
printf 'old stream' >"$W/old.mpg"
printf 'old index' >"$W/old.idx"
old_md5=$(cat "$W/old.mpg" "$W/old.idx" | md5sum)
: >"$W/empty.m2v"
expect_run "empty input" 1 "is empty" -f 8 --index old.idx -o old.mpg empty.m2v
expect_run "stream in a missing directory" 3 "Cannot create nodir/out.mpg" \
  -f 8 --index new.idx -o nodir/out.mpg in.m2v
expect_run "index in a missing directory" 3 "Cannot create nodir/new.idx" \
  -f 8 --index nodir/new.idx -o new.mpg in.m2v
expect_run "index is a directory" 3 "Cannot create $W" -f 8 --index "$W" -o new.mpg in.m2v
expect_eq "old files unchanged" "$old_md5" "$(cat "$W/old.mpg" "$W/old.idx" | md5sum)"
for f in new.idx new.mpg nodir; do [ ! -e "$W/$f" ] || fail "a failing run created $f"; done

# --- option numbers ----------------------------------------------------------
head -c 19200 /dev/zero >"$W/a.lpcm"
while IFS='|' read -r opt value msg; do
  expect_run "$opt '$value'" 2 "$msg" -f 8 "$opt" "$value" -o bad.mpg in.m2v a.lpcm
  [ ! -e "$W/bad.mpg" ] || fail "$opt '$value' created the output"
done <<'EOF'
-L|48000::16|invalid value '48000::16' (expected RATE:CHANNELS:BITS)
-L|48000:2|invalid value '48000:2'
-L|48000:2:16:1|invalid value '48000:2:16:1'
-L|4295015296:2:16|invalid value '4295015296:2:16'
-L|48000:2:+16|invalid value '48000:2:+16'
-T|1::2|invalid value '1::2' (expected MS:ID
-T|:3|invalid value ':3'
-T|100:|invalid value '100:'
-T|-5:1|invalid value '-5:1'
-T|99999999999999999:1|invalid value '99999999999999999:1'
-T|100:32|invalid value '100:32'
-r| 100|invalid rate ' 100'
-r|+100|invalid rate '+100'
-r|100k|invalid rate '100k'
-r|99999999999999999999|invalid rate
-O|80000|invalid video offset '80000'
-A|-99999999999999999999|invalid audio offset
-S|0|invalid segment size '0'
-f||invalid format ''
EOF
expect_run "LPCM parameters in range" 0 "" -f 8 -L 48000:2:16 -o ok.mpg in.m2v a.lpcm
ffmpeg_quiet -i "$W/ok.mpg" -f null -

# --- the index ---------------------------------------------------------------
# check_index INDEX PREFIX [SUFFIX]: every record's position is a video
# packet (00 00 01 E0) in a sector that starts with a pack header, in the
# segment file the record names (PREFIX N SUFFIX; without a suffix PREFIX is
# the one output file), and the first picture header after it has the
# recorded type.
check_index() {
  [ $(($(wc -c <"$1") % 16)) -eq 0 ] || fail "$1 is not whole 16-byte records"
  od -An -v -tu1 -w16 "$1" | {
    count=0 last_seg=0
    while read -r p0 p1 p2 p3 p4 p5 p6 p7 s0 s1 s2 s3 type z0 z1 z2; do
      pos=$((p0 | p1 << 8 | p2 << 16 | p3 << 24 | p4 << 32 | p5 << 40 | p6 << 48 | p7 << 56))
      seg=$((s0 | s1 << 8 | s2 << 16 | s3 << 24))
      f="$2${3:+$seg$3}"
      [ -f "$f" ] || fail "record $count names segment $seg: no $f"
      [ $((z0 | z1 | z2)) -eq 0 ] || fail "record $count: padding not zero"
      [ "$pos" -lt "$(wc -c <"$f")" ] || fail "record $count points past the end of $f"
      at=$(od -An -tx1 -j "$pos" -N 4 "$f" | tr -d ' \n')
      [ "$at" = 000001e0 ] || fail "record $count: $at at $pos in $f"
      at=$(od -An -tx1 -j $((pos / 2048 * 2048)) -N 4 "$f" | tr -d ' \n')
      [ "$at" = 000001ba ] || fail "record $count: sector of $pos starts with $at"
      pic=$(od -An -v -tu1 -j "$pos" -N 4096 "$f" | tr -s ' \n' '  ' | awk '{
        for (i = 1; i + 5 <= NF; i++)
          if ($i == 0 && $(i + 1) == 0 && $(i + 2) == 1 && $(i + 3) == 0) {
            print int($(i + 5) / 8) % 8; exit } }')
      [ "$pic" = "$type" ] || fail "record $count: type $type, picture there is type $pic"
      [ "$seg" -ge "$last_seg" ] || fail "record $count: segment $seg after $last_seg"
      last_seg=$seg count=$((count + 1))
    done
    [ "$count" -gt 0 ] || fail "$1 has no records"
    echo "ok: $count index records of $1"
  }
}
"$QW" -v 0 -f 8 --index "$W/two.idx" -o "$W/seq%d.mpg" "$W/two.m2v"
check_index "$W/two.idx" "$W/seq" .mpg
expect_eq "records in the second segment" 25 \
  "$(od -An -v -tu1 -w16 "$W/two.idx" | awk '$9 == 2' | wc -l)"

# --- stopped by a signal -----------------------------------------------------
# The input comes through a named pipe: half of it, then (once the output
# has begun, so the multiplex is running) the signal, then the rest.
# shellcheck disable=SC2086
mpeg_clip "$W/long.m2v" mpeg2video 720x576 25:1 150 -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 $closed
size=$(wc -c <"$W/long.m2v")
head -c $((size / 2)) "$W/long.m2v" >"$W/first"
tail -c +$((size / 2 + 1)) "$W/long.m2v" >"$W/rest"
# Whether a process has a handler for SIGINT (bit 1 of its caught mask).
catches_sigint() {
  mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
  case "$mask" in *[2367abef]) return 0 ;; *) return 1 ;; esac
}
stop_run() {  # stop_run SIGNAL STATUS FORMAT NAME [wait-for-output]
  rm -f "$W/pipe" "$W/$4.mpg" "$W/$4.idx"
  mkfifo "$W/pipe"
  "$QW" -v 0 -f "$3" --index "$W/$4.idx" -o "$W/$4.mpg" "$W/pipe" 2>"$W/err" &
  pid=$!
  if [ -n "${5:-}" ]; then
    exec 3>"$W/pipe"
    cat "$W/first" >&3
    n=0
    while [ ! -e "$W/$4.mpg" ]; do
      n=$((n + 1))
      [ "$n" -lt 600 ] || fail "$4: no output after half the input"
      sleep 0.1
    done
  else
    # Before any output: once the handlers are in place (the open of the
    # pipe waits for its writer meanwhile).
    n=0
    until catches_sigint "$pid"; do
      n=$((n + 1))
      [ "$n" -lt 600 ] || fail "$4: no signal handlers"
      sleep 0.1
    done
    exec 3>"$W/pipe"
  fi
  kill -"$1" "$pid"
  cat "$W/first" "$W/rest" >&3 2>/dev/null || true
  exec 3>&-
  status=0
  wait "$pid" || status=$?
  expect_eq "$4: exit status" "$2" "$status"
}
stop_run INT 130 8 cut yes
grep -q "Interrupted: the output ends at $(wc -c <"$W/cut.mpg") bytes in $W/cut.mpg" "$W/err" ||
  fail "no interruption warning: $(cat "$W/err")"
expect_eq "cut ends with the end code" 000001b9 "$(tail -c 4 "$W/cut.mpg" | od -An -tx1 | tr -d ' \n')"
expect_eq "cut is whole sectors" 0 $(($(wc -c <"$W/cut.mpg") % 2048))
ffmpeg_quiet -i "$W/cut.mpg" -f null -
# The video carried is the input up to the start of a GOP.
ffmpeg_quiet -i "$W/cut.mpg" -map 0:v -c copy -f mpeg2video "$W/cut.m2v"
carried=$(wc -c <"$W/cut.m2v")
[ "$carried" -gt 0 ] && [ "$carried" -lt "$size" ] || fail "cut carries $carried of $size bytes"
cmp -s -n "$carried" "$W/cut.m2v" "$W/long.m2v" || fail "the cut's video is not the input's start"
next=$(od -An -tx1 -j "$carried" -N 4 "$W/long.m2v" | tr -d ' \n')
case $next in 000001b3 | 000001b8) ;; *) fail "the cut is not before a GOP: $next follows" ;; esac
check_index "$W/cut.idx" "$W/cut.mpg"
if command -v dvdauthor >/dev/null 2>&1; then
  dvdauthor_accepts "$W/cut.mpg" PAL
fi
stop_run TERM 143 3 term yes
ffmpeg_quiet -i "$W/term.mpg" -f null -
check_index "$W/term.idx" "$W/term.mpg"
# Stopped before the first sector: neither file exists.
stop_run TERM 143 8 early
grep -q "Interrupted before any output was written" "$W/err" || fail "$(cat "$W/err")"
[ ! -e "$W/early.mpg" ] && [ ! -e "$W/early.idx" ] || fail "an early stop left files: $(ls "$W")"
echo "ok: stop signals"
