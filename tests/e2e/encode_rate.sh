#!/bin/sh
# Rate control over a 10-second clip: constant-rate streams land within 3%
# of the requested rate; variable-rate ones never code below the quantiser
# floor (read back from ffmpeg's per-macroblock quantiser dump). Also: the
# same input gives the same bytes with 0, 2 or 15 worker threads.
# Usage: encode_rate.sh Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
require_tool ffmpeg
make_workdir

"$Y4MGEN" -v 0 --size 352x288 --frames 250 --content cut --cut-at 120 --output "$WORK/cif.y4m"

# check_rate NAME KBIT "OPTIONS": 250 frames at 25 fps are 10 seconds.
check_rate() {
  # shellcheck disable=SC2086
  "$QUARNPRESS" $3 -o "$WORK/$1.mpv" "$WORK/cif.y4m" 2>"$WORK/$1.log" \
    || fail "$1: quarnpress failed: $(tail -3 "$WORK/$1.log")"
  ffmpeg_quiet -i "$WORK/$1.mpv" -f null -
  actual=$(awk -v b="$(wc -c <"$WORK/$1.mpv")" 'BEGIN { printf "%.1f", b * 8 / 1000 / 10 }')
  awk -v a="$actual" -v t="$2" 'BEGIN { d = (a - t) / t; exit !(d < 0.03 && d > -0.03) }' \
    || fail "$1: $actual kbit/s is not within 3% of $2"
  echo "ok: $1: $actual kbit/s for $2 requested"
}
check_rate vcd 1151.929 "-f 1"
check_rate mpeg2-cbr 2000 "-f 3 --cbr -b 2000"
check_rate svcd-cbr 2000 "-f 4 --cbr -b 2000"

# Variable rate with a floor of quantiser code 12: no macroblock below it.
"$QUARNPRESS" -f 3 -b 8000 -q 12 -o "$WORK/vbr.mpv" "$WORK/cif.y4m" 2>/dev/null \
  || fail "variable-rate encoding failed"
lowest=$(ffmpeg -nostdin -hide_banner -debug qp -i "$WORK/vbr.mpv" -f null - 2>&1 |
  sed -n 's/^\[mpeg2video @ [^]]*\] \([0-9][0-9]*\)$/\1/p' |
  awk '{ for (i = 1; i + 1 <= length($0); i += 2) { q = substr($0, i, 2) + 0; if (min == "" || q < min) min = q } } END { print min }')
[ -n "$lowest" ] || fail "no quantisers in ffmpeg's dump"
[ "$lowest" -ge 12 ] || fail "variable rate coded a macroblock at quantiser code $lowest < 12"
echo "ok: variable rate: lowest macroblock quantiser code $lowest (floor 12)"

# Worker threads change nothing in the output.
"$Y4MGEN" -v 0 --size 720x576 --frames 20 --content pan --output "$WORK/sd.y4m"
for t in 0 2 15; do
  "$QUARNPRESS" -f 8 -B 2 -t "$t" -o "$WORK/t$t.m2v" "$WORK/sd.y4m" 2>/dev/null \
    || fail "encoding with $t threads failed"
done
cmp -s "$WORK/t0.m2v" "$WORK/t2.m2v" || fail "2 threads give other bytes than 0"
cmp -s "$WORK/t0.m2v" "$WORK/t15.m2v" || fail "15 threads give other bytes than 0"
echo "ok: 0, 2 and 15 threads give identical streams ($(wc -c <"$WORK/t0.m2v") bytes)"
