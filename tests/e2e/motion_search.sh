#!/bin/sh
# The predictive motion search against the hierarchical one, as ffmpeg
# decodes them: at a constant quantiser its streams are no larger and no
# worse, in frame pictures (progressive and interlaced) and field pictures,
# and give the same bytes with 0, 2 or 15 worker threads; so do the
# interlaced shortcuts. An unknown search kind is a usage error.
# Usage: motion_search.sh Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
require_tool ffmpeg
make_workdir

# Mean PSNR-Y of B against A, pictures paired in order.
psnr_y() {
  ffmpeg -nostdin -hide_banner -v error -i "$1" -i "$2" -filter_complex \
    "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr=shortest=1:stats_file=-" \
    -f null - 2>/dev/null |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_y:/) { v = substr($i, 8); s += (v == "inf") ? 99 : v; n++ } }
         END { printf "%.2f\n", n ? s / n : 0 }'
}

"$Y4MGEN" -v 0 --size 352x288 --frames 16 --content pan --output "$WORK/prog.y4m"
"$Y4MGEN" -v 0 --size 352x288 --frames 16 --interlace t --content pan --output "$WORK/int.y4m"

# no_worse LABEL CLIP NEW OLD: stream NEW is at most 3% larger and at most
# 0.1 dB worse than OLD.
no_worse() {
  nw_new_size=$(wc -c <"$3") nw_old_size=$(wc -c <"$4")
  nw_new_psnr=$(psnr_y "$2" "$3") nw_old_psnr=$(psnr_y "$2" "$4")
  awk -v ns="$nw_new_size" -v os="$nw_old_size" -v np="$nw_new_psnr" -v op="$nw_old_psnr" \
    'BEGIN { exit !(ns <= 1.03 * os && np >= op - 0.1) }' ||
    fail "$1: $nw_new_size bytes at $nw_new_psnr dB against $nw_old_size bytes at $nw_old_psnr dB"
  echo "ok: $1: $nw_new_size bytes $nw_new_psnr dB against $nw_old_size bytes $nw_old_psnr dB"
}

# check_search NAME CLIP "OPTIONS"
check_search() {
  name=$1 clip=$2 opts=$3
  for kind in hierarchical predictive; do
    # shellcheck disable=SC2086
    "$QUARNPRESS" -v 0 $opts -q 6 -b 15000 --motion-search "$kind" -o "$WORK/$name-$kind.m2v" \
      "$clip" 2>"$WORK/log" || fail "$name: the $kind search failed: $(tail -3 "$WORK/log")"
    [ "$(frame_count "$WORK/$name-$kind.m2v")" = 16 ] || fail "$name: ffmpeg does not decode 16 pictures ($kind)"
  done
  for t in 2 15; do
    # shellcheck disable=SC2086
    "$QUARNPRESS" -v 0 $opts -q 6 -b 15000 --motion-search predictive -t "$t" \
      -o "$WORK/$name-t$t.m2v" "$clip" 2>/dev/null || fail "$name: $t threads failed"
    cmp -s "$WORK/$name-predictive.m2v" "$WORK/$name-t$t.m2v" ||
      fail "$name: the predictive search gives other bytes with $t threads than with 0"
  done
  no_worse "$name: predictive against hierarchical (same bytes on 0, 2, 15 threads)" "$clip" \
    "$WORK/$name-predictive.m2v" "$WORK/$name-hierarchical.m2v"
}
check_search progressive "$WORK/prog.y4m" "-f 3 -B 2 -g 12 -G 12"
check_search interlaced "$WORK/int.y4m" "-f 3 -I 1 -B 2 -g 12 -G 12"
check_search fields "$WORK/int.y4m" "-f 3 -I 2 -B 2 -g 12 -G 12"
check_search p-only "$WORK/prog.y4m" "-f 3 -B 0 -g 12 -G 12"

# The interlaced shortcuts (no field searches where the frame vector
# matches, no window scans for frame vectors): the interlaced stream stays
# as small and as good, and the same on every thread count.
opts="-f 3 -I 1 -B 2 -g 12 -G 12 -q 6 -b 15000 --motion-search predictive"
for t in 0 2 15; do
  # shellcheck disable=SC2086
  "$QUARNPRESS" -v 0 $opts --field-search-skip 512 --no-interlaced-scans -t "$t" \
    -o "$WORK/shortcuts-t$t.m2v" "$WORK/int.y4m" 2>"$WORK/log" ||
    fail "interlaced shortcuts on $t threads failed: $(tail -3 "$WORK/log")"
done
[ "$(frame_count "$WORK/shortcuts-t0.m2v")" = 16 ] || fail "shortcuts: ffmpeg does not decode 16 pictures"
for t in 2 15; do
  cmp -s "$WORK/shortcuts-t0.m2v" "$WORK/shortcuts-t$t.m2v" ||
    fail "shortcuts: other bytes with $t threads than with 0"
done
no_worse "interlaced shortcuts against the full search (same bytes on 0, 2, 15 threads)" \
  "$WORK/int.y4m" "$WORK/shortcuts-t0.m2v" "$WORK/interlaced-predictive.m2v"

expect_status "negative field search skip" 2 "invalid field search skip cost '-3' \\(0\\.\\.65536\\)" \
  "$QUARNPRESS" --field-search-skip -3 -o "$WORK/x.m2v" "$WORK/int.y4m"
expect_status "unknown search kind" 2 "invalid motion search 'diamond'" \
  "$QUARNPRESS" --motion-search diamond -o "$WORK/x.m2v" "$WORK/prog.y4m"
