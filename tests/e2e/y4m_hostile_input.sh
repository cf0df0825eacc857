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
echo "all hostile-input checks passed"
