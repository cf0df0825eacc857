#!/bin/sh
# The program's presets: with the default one, -b alone and -T are rates
# that an easy clip reaches (the classic preset stops far below at its
# quantiser floor); options given on the command line win over the
# preset's, wherever --preset is written; an unknown name is refused.
# Usage: encode_presets.sh Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
require_tool ffmpeg
make_workdir

# 100 frames at 25 fps are 4 seconds.
"$Y4MGEN" -v 0 --size 352x288 --frames 100 --content pan --output "$WORK/pan.y4m"

# rate NAME "OPTIONS": encodes, checks that ffmpeg decodes it, prints kbit/s.
rate() {
  # shellcheck disable=SC2086
  "$QUARNPRESS" $2 -o "$WORK/$1.m2v" "$WORK/pan.y4m" 2>"$WORK/$1.log" \
    || fail "$1: quarnpress failed: $(tail -3 "$WORK/$1.log")"
  ffmpeg_quiet -i "$WORK/$1.m2v" -f null -
  awk -v b="$(wc -c <"$WORK/$1.m2v")" 'BEGIN { printf "%.1f", b * 8 / 1000 / 4 }'
}
# within NAME ACTUAL ASKED PERCENT
within() {
  awk -v a="$2" -v t="$3" -v p="$4" 'BEGIN { d = (a - t) / t * 100; exit !(d < p && d > -p) }' \
    || fail "$1: $2 kbit/s is not within $4% of $3"
  echo "ok: $1: $2 kbit/s for $3 asked"
}

within "default -b alone" "$(rate b2500 "-f 3 -B 2 -b 2500")" 2500 3
within "default -T" "$(rate t1500 "-f 3 -B 2 -b 4000 -T 1500")" 1500 3
within "default -b at a low rate" "$(rate b400 "-f 3 -B 2 -b 400")" 400 3
classic=$(rate classic "--preset classic -f 3 -B 2 -b 2500")
awk -v a="$classic" 'BEGIN { exit !(a < 1500) }' \
  || fail "classic: $classic kbit/s: -b 2500 is no longer a cap with a quantiser floor"
echo "ok: classic: -b 2500 stays a cap ($classic kbit/s)"

# A preset's values give way to the user's, before or after --preset:
# ultrafast with medium's candidate reductions and mode decision is medium.
medium_tools="-4 2 -2 3 --mode-decision 2"
rate medium "--preset medium -f 3 -B 2 -b 2500" >/dev/null
rate ultra-after "--preset ultrafast $medium_tools -f 3 -B 2 -b 2500" >/dev/null
rate ultra-before "$medium_tools -f 3 -B 2 -b 2500 --preset ultrafast" >/dev/null
rate ultra "--preset ultrafast -f 3 -B 2 -b 2500" >/dev/null
for run in ultra-after ultra-before; do
  cmp -s "$WORK/medium.m2v" "$WORK/$run.m2v" || fail "$run: the command line's -4/-2 did not win over the preset"
done
cmp -s "$WORK/medium.m2v" "$WORK/ultra.m2v" && fail "ultrafast codes exactly as medium"
echo "ok: options on the command line win over the preset's"

expect_status "unknown preset" 2 \
  "unknown preset 'turbo' \\(ultrafast, veryfast, fast, medium, slow, veryslow, classic\\)" \
  "$QUARNPRESS" --preset turbo -o "$WORK/x.m2v" "$WORK/pan.y4m"
