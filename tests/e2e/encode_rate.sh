#!/bin/sh
# Rate control over a 10-second clip: constant-rate streams land within 3%
# of the requested rate; variable-rate ones never code below the quantiser
# floor (read back from ffmpeg's per-macroblock quantiser dump). Also: the
# same input gives the same bytes with 0, 1, 2, 7 or 15 worker threads, in
# several GOP structures.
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

# Worker threads change nothing in the output, also where the next
# picture's motion search overlaps the coding of a B picture, or follows the
# reconstruction of a reference row by row (which needs a processor for
# every thread: 1 and 2 workers on small machines, 7 on larger ones): scene
# cuts that re-code that next picture as an I picture, chapters, an input
# ending just after a B picture, pulldown, field pictures, size-limited
# sequences, P pictures only, interlaced frame pictures, and the
# reconstruction output, which codes B pictures otherwise (so the streams are also
# compared without it).
"$Y4MGEN" -v 0 --size 720x576 --frames 20 --content pan --output "$WORK/sd.y4m"
"$Y4MGEN" -v 0 --size 352x288 --frames 41 --content cut --cut-at 19 --output "$WORK/cut.y4m"
"$Y4MGEN" -v 0 --size 352x240 --rate 24000:1001 --frames 31 --content pan --output "$WORK/film.y4m"
"$Y4MGEN" -v 0 --size 352x288 --frames 24 --content pattern --interlace t --output "$WORK/il.y4m"
# check_threads NAME CLIP "OPTIONS"
check_threads() {
  for t in 0 2 15; do
    # shellcheck disable=SC2086
    "$QUARNPRESS" $3 -t "$t" --recon "$WORK/$1-t$t.y4m" -o "$WORK/$1-t$t.m2v" "$2" 2>/dev/null \
      || fail "$1: encoding with $t threads failed"
  done
  for t in 2 15; do
    cmp -s "$WORK/$1-t0.m2v" "$WORK/$1-t$t.m2v" || fail "$1: $t threads give other bytes than 0"
    cmp -s "$WORK/$1-t0.y4m" "$WORK/$1-t$t.y4m" || fail "$1: $t threads reconstruct otherwise"
  done
  for t in 1 2 7 15; do
    # shellcheck disable=SC2086
    "$QUARNPRESS" $3 -t "$t" -o "$WORK/$1-plain-t$t.m2v" "$2" 2>/dev/null \
      || fail "$1: encoding with $t threads (no reconstruction output) failed"
    cmp -s "$WORK/$1-t0.m2v" "$WORK/$1-plain-t$t.m2v" ||
      fail "$1: $t threads give other bytes than 0 without the reconstruction output"
  done
  echo "ok: $1: 0, 1, 2, 7 and 15 threads give identical streams ($(wc -c <"$WORK/$1-t0.m2v") bytes)"
}
check_threads dvd-b2 "$WORK/sd.y4m" "-f 8 -B 2"
check_threads dvd-b3-cut "$WORK/cut.y4m" "-f 3 -b 3000 -B 3 -g 6 -G 18"
check_threads dvd-chapters "$WORK/cut.y4m" "-f 3 -b 3000 -B 2 -C 7,30"
check_threads dvd-pulldown "$WORK/film.y4m" "-f 3 -b 3000 -B 2 -p"
check_threads fields "$WORK/cut.y4m" "-f 3 -b 3000 -B 2 -I 2"
check_threads vcd-split "$WORK/cut.y4m" "-f 1 -S 1"
check_threads p-only "$WORK/cut.y4m" "-f 3 -b 3000 -B 0 -g 9 -G 9"
check_threads interlaced "$WORK/il.y4m" "-f 3 -b 4000 -B 2 -I 1"
# Trellis quantisation, which the workers do ahead of the coding at guessed
# quantisers, with the cost-based mode decision and the predictive search.
check_threads dvd-trellis "$WORK/cut.y4m" "-f 3 -b 6000 -B 2 --preset medium --motion-search predictive --mode-decision 1 --trellis"
