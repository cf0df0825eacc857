#!/bin/sh
# Hostile YUV4MPEG2 input through the programs: every case ends with a clear
# message and exit status 1, never a crash (status > 128) or a hang.
# Usage: y4m_hostile_input.sh Y4MGEN Y4MINFO
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
Y4MINFO=$2
make_workdir

"$Y4MGEN" -v 0 --size 64x48 --frames 3 --output "$WORK/good.y4m"
size=$(wc -c <"$WORK/good.y4m")

check() {  # check NAME FILE EXPECTED-MESSAGE
  status=0
  timeout 20 "$Y4MINFO" "$2" >/dev/null 2>"$WORK/err" || status=$?
  [ "$status" -eq 1 ] || fail "$1: exit status $status: $(cat "$WORK/err")"
  grep -q "$3" "$WORK/err" || fail "$1: expected '$3' in: $(cat "$WORK/err")"
  echo "ok: $1"
}

head -c $((size - 10)) "$WORK/good.y4m" >"$WORK/cut-data.y4m"
check "frame cut inside its data" "$WORK/cut-data.y4m" "system error"
head -c 20 "$WORK/good.y4m" >"$WORK/cut-header.y4m"
check "stream header cut" "$WORK/cut-header.y4m" "system error"
printf 'YUV4MPEG2 W%s H16\n' 0 >"$WORK/zero.y4m"
check "zero width" "$WORK/zero.y4m" "parameter out of range"
printf 'YUV4MPEG2 W65536 H65536\n' >"$WORK/huge.y4m"
check "frame larger than an int" "$WORK/huge.y4m" "parameter out of range"
head -c 300 /dev/zero | tr '\0' 'W' | sed 's/^/YUV4MPEG2 /' >"$WORK/long.y4m"
check "300-byte header" "$WORK/long.y4m" "bad stream or frame header"
head -c 4096 /dev/urandom >"$WORK/random.y4m"
check "random bytes" "$WORK/random.y4m" "Could not read the stream header"
: >"$WORK/empty.y4m"
check "empty file" "$WORK/empty.y4m" "system error"
printf 'YUV4MPEG2 W8 H8 F4294967321:1\n' >"$WORK/wrapped-rate.y4m"
check "frame rate that wraps to 25" "$WORK/wrapped-rate.y4m" "parameter out of range (F4294967321:1)"
printf 'YUV4MPEG2 W8 H8x\n' >"$WORK/junk-height.y4m"
check "height with trailing junk" "$WORK/junk-height.y4m" "parameter out of range (H8x)"

# A mixed-interlace stream whose second frame does not say how it is interlaced.
{
  printf 'YUV4MPEG2 W8 H8 F25:1 Im C420jpeg\nFRAME Itii\n'
  head -c 96 /dev/zero
  printf 'FRAME\n'
  head -c 96 /dev/zero
} >"$WORK/mixed-untagged.y4m"
check "mixed-interlace frame without its tag" "$WORK/mixed-untagged.y4m" \
  "frame 2 of a mixed-interlace stream has no interlace tag (Ixx)"

# A 1 KB file whose header claims frames of 37837x37837: refused on the
# header, without taking memory on its word.
{
  printf 'YUV4MPEG2 W37837 H37837 F25:1\nFRAME\n'
  head -c 1000 /dev/zero
} >"$WORK/giant.y4m"
check "37837x37837 header" "$WORK/giant.y4m" "parameter out of range (W37837)"
# The largest frame a header may give (1 GiB) behind a real frame header.
{
  printf 'YUV4MPEG2 W16384 H16384 C444alpha\nFRAME\n'
  head -c 1000 /dev/zero
} >"$WORK/largest.y4m"

# Under an address-space limit the program must say it ran short, not die.
# (Sanitizer runtimes cannot start under such a limit: then this is skipped.)
limit_kb=400000
if (ulimit -v $limit_kb && "$Y4MINFO" --help) >/dev/null 2>&1; then
  check_limited() {  # check_limited NAME FILE EXPECTED-MESSAGE [OPTION]
    status=0
    (ulimit -v $limit_kb && exec timeout 20 "$Y4MINFO" ${4:-} "$2") >/dev/null 2>"$WORK/err" ||
      status=$?
    [ "$status" -eq 1 ] || fail "$1: exit status $status: $(cat "$WORK/err")"
    grep -q "$3" "$WORK/err" || fail "$1: expected '$3' in: $(cat "$WORK/err")"
    echo "ok: $1"
  }
  check_limited "37837x37837 header under ${limit_kb} KB" "$WORK/giant.y4m" \
    "parameter out of range (W37837)"
  check_limited "1 GiB frame under ${limit_kb} KB" "$WORK/largest.y4m" \
    "Not enough memory for the frames of"
  check_limited "1 GiB frame as fields under ${limit_kb} KB" "$WORK/largest.y4m" \
    "Not enough memory for the frames of" --fields
else
  echo "skip: address-space limit (the program cannot start under one)"
fi

# Without a limit the buffers of the largest frame are taken but stay
# untouched until data comes: a 1 KB file keeps the process small.
if [ -x /usr/bin/time ]; then
  status=0
  /usr/bin/time -f "%M" -o "$WORK/rss" "$Y4MINFO" --fields "$WORK/largest.y4m" \
    >/dev/null 2>"$WORK/err" || status=$?
  [ "$status" -eq 1 ] || fail "largest frame: exit status $status: $(cat "$WORK/err")"
  rss=$(tail -n 1 "$WORK/rss")
  [ "$rss" -lt 200000 ] || fail "largest frame from 1 KB: ${rss} KB resident"
  echo "ok: largest frame from 1 KB stays at ${rss} KB resident"
fi
# Option values: each number is one whole field within its range; anything
# else is refused with status 2, a "PROGRAM: ..." line and the hint to
# --help, before any output is made.
# One case per line: PROGRAM|ARGUMENTS|MESSAGE (arguments split at spaces).
while IFS='|' read -r program arguments message; do
  [ -n "$program" ] || continue
  rm -f "$WORK/option-out.y4m"
  status=0
  case $program in
    y4mgen) "$Y4MGEN" $arguments -o "$WORK/option-out.y4m" >/dev/null 2>"$WORK/err" || status=$? ;;
    y4minfo) "$Y4MINFO" $arguments "$WORK/good.y4m" >/dev/null 2>"$WORK/err" || status=$? ;;
  esac
  [ "$status" -eq 2 ] || fail "$program $arguments: exit status $status: $(cat "$WORK/err")"
  grep -q -e "$message" "$WORK/err" || fail "$program $arguments: expected '$message' in: $(cat "$WORK/err")"
  grep -q "^Try '$program --help'.\$" "$WORK/err" || fail "$program $arguments: no hint to --help"
  [ ! -e "$WORK/option-out.y4m" ] || fail "$program $arguments: output written"
  echo "ok: $program $arguments refused"
done <<'CASES'
y4mgen|--size 64x48junk|^y4mgen: invalid frame size '64x48junk'
y4mgen|--size 0x48|invalid frame size
y4mgen|--size 8193x16|invalid frame size
y4mgen|--size +64x48|invalid frame size
y4mgen|--size 4294967360x48|invalid frame size
y4mgen|--rate 4294967321:1|^y4mgen: invalid frame rate '4294967321:1'
y4mgen|--rate 25:1x|invalid frame rate
y4mgen|--rate 0:0|invalid frame rate
y4mgen|--aspect 0:1|invalid sample aspect ratio
y4mgen|--aspect 1:-1|invalid sample aspect ratio
y4mgen|--frames 4294967346|invalid frame count
y4mgen|--frames 5x|invalid frame count
y4mgen|--level +5|invalid flat level
y4mgen|--level 256|invalid flat level
y4mgen|--cut-at 1e3|invalid cut frame
y4mgen|-v 3|invalid verbosity
y4mgen|--interlace m|invalid interlacing
y4mgen|--chroma 420|unknown chroma mode
y4mgen|extra|^y4mgen: unexpected argument 'extra'
y4mgen|--frames|^y4mgen: invalid frame count '-o'
y4minfo|--bogus|^y4minfo: unrecognized option '--bogus'
y4minfo|--raw=|^y4minfo: --raw needs a file name
y4minfo|--fields extra|^y4minfo: more than one input given ('
CASES
# Accepted edge values still make a clip.
"$Y4MGEN" -v 0 --size 8x8 --frames 0 --aspect 0:0 --rate 2147483647:1 --level 0 -o "$WORK/edge.y4m"
"$Y4MINFO" "$WORK/edge.y4m" 2>/dev/null | grep -q "frames: 0" || fail "edge-value clip unreadable"
echo "ok: edge option values accepted"
echo "all hostile-input checks passed"
