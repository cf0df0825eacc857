#!/bin/sh
# What the programs report while and after they run: the per-picture CSV
# rows (sizes as ffprobe splits the stream, quality as ffmpeg measures the
# decoded pictures), the SVG plot (rendered by rsvg-convert), the progress
# line and summary on a pipe, and the multiplexer's verbosity.
# Usage: encode_report.sh Y4MGEN QUARNPRESS QUARNWEAVE
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
QUARNWEAVE=$3
require_tool ffmpeg ffprobe rsvg-convert
make_workdir

"$Y4MGEN" -v 0 --size 176x144 --frames 20 --output "$WORK/clip.y4m"
"$QUARNPRESS" -f 3 -b 300 -B 2 -G 9 --stats "$WORK/rows.csv" --plot "$WORK/plot.svg" --psnr \
  -o "$WORK/clip.m2v" "$WORK/clip.y4m" 2>"$WORK/err"

# CSV: one row per picture; each picture's bits are the packet ffprobe
# splits at its start code (coding order), which sum to the stream.
expect_eq "CSV header" "display,coded,type,structure,bits,quant,vbv_before,vbv_after,psnr,ssim" \
  "$(head -n 1 "$WORK/rows.csv")"
tail -n +2 "$WORK/rows.csv" | sort -t, -k2n | awk -F, '{ print $5 / 8 }' >"$WORK/ours"
ffprobe -v error -show_entries packet=size -of csv=p=0 "$WORK/clip.m2v" >"$WORK/probed"
cmp -s "$WORK/ours" "$WORK/probed" || fail "picture sizes differ from ffprobe's packets: $(paste "$WORK/ours" "$WORK/probed" | head)"
expect_eq "bytes in the rows" "$(stat -c %s "$WORK/clip.m2v")" \
  "$(awk '{ s += $1 } END { print s }' "$WORK/ours")"
expect_eq "picture types" "B I P" "$(tail -n +2 "$WORK/rows.csv" | cut -d, -f3 | sort -u | tr '\n' ' ' | sed 's/ $//')"

# Quality: PSNR and SSIM of each picture as ffmpeg measures the decoded
# stream against the source (display order).
ffmpeg_quiet -i "$WORK/clip.m2v" -fps_mode passthrough "$WORK/decoded.y4m"
ffmpeg_quiet -i "$WORK/clip.y4m" -i "$WORK/decoded.y4m" -filter_complex \
  "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr=shortest=1:stats_file=$WORK/psnr.log" \
  -f null -
ffmpeg_quiet -i "$WORK/clip.y4m" -i "$WORK/decoded.y4m" -filter_complex \
  "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]ssim=shortest=1:stats_file=$WORK/ssim.log" \
  -f null -
tail -n +2 "$WORK/rows.csv" | sort -t, -k1n | cut -d, -f9,10 >"$WORK/quality"
sed 's/.*psnr_avg:\([0-9.]*\).*/\1/' "$WORK/psnr.log" >"$WORK/psnr"
sed 's/.* Y:\([0-9.]*\).*/\1/' "$WORK/ssim.log" >"$WORK/ssim"
paste -d, "$WORK/quality" "$WORK/psnr" "$WORK/ssim" | awk -F, '
  { dp = $1 - $3; ds = $2 - $4; if (dp < 0) dp = -dp; if (ds < 0) ds = -ds
    if (dp > 0.02 || ds > 0.002) { print "picture " NR - 1 ": ours " $1 " " $2 ", ffmpeg " $3 " " $4; bad = 1 } }
  END { exit bad }' || fail "quality differs from ffmpeg's"
expect_eq "pictures measured" 20 "$(wc -l <"$WORK/psnr")"

# The plot renders to a picture with lines and dots of several colours.
rsvg-convert "$WORK/plot.svg" -o "$WORK/plot.png" || fail "rsvg-convert refused the plot"
ffmpeg -nostdin -v error -i "$WORK/plot.png" -f rawvideo -pix_fmt rgb24 - |
  od -An -v -tx1 -w3 | sort | uniq -c | sort -rn >"$WORK/colours"
colours=$(awk '$1 >= 20' "$WORK/colours" | wc -l)
[ "$colours" -ge 6 ] || fail "the plot has $colours colours: $(head "$WORK/colours")"
ink=$(awk '$2 $3 $4 != "ffffff" { n += $1 } END { print n + 0 }' "$WORK/colours")
[ "$ink" -ge 20000 ] || fail "the plot is nearly blank ($ink coloured pixels)"
echo "ok: plot renders ($colours colours, $ink coloured pixels)"
grep -Eq "<script|xlink:href|@import|url\(" "$WORK/plot.svg" && fail "the plot refers outside itself"

# Through a pipe: no progress line (no carriage return or escape), and
# the summary.
"$QUARNPRESS" -f 3 -b 1500 -o "$WORK/pipe.m2v" "$WORK/clip.y4m" 2>"$WORK/err"
if tr '\r\033' '##' <"$WORK/err" | grep -q '#'; then fail "control characters on a pipe"; fi
grep -Eq "^quarnpress: I pictures +[0-9]+ +avg quant" "$WORK/err" || fail "no summary: $(cat "$WORK/err")"
grep -q "peak (1 s window)" "$WORK/err" || fail "no peak rate: $(cat "$WORK/err")"
grep -q "lowest VBV fullness" "$WORK/err" || fail "no VBV fullness: $(cat "$WORK/err")"
grep -q "PSNR" "$WORK/err" && fail "PSNR without --psnr"
echo "ok: summary on a pipe"

# The multiplexer is quiet by default and tells its statistics at -v 1 or
# with QUARN_VERBOSITY=1; the profile's buffer override is told only when
# it replaced a buffer size given.
"$QUARNPRESS" -f 8 -o "$WORK/dvd.m2v" "$WORK/clip.y4m" 2>/dev/null
"$QUARNWEAVE" -f 8 -o "$WORK/dvd.mpg" "$WORK/dvd.m2v" 2>"$WORK/err"
grep -q "INFO:" "$WORK/err" && fail "quarnweave prints info lines by default: $(head -3 "$WORK/err")"
grep -q "^quarnweave: [0-9]* bytes in 1 segment$" "$WORK/err" || fail "no short summary: $(cat "$WORK/err")"
for how in "-v 1" "env"; do
  if [ "$how" = env ]; then
    QUARN_VERBOSITY=1 "$QUARNWEAVE" -f 8 -o "$WORK/dvd.mpg" "$WORK/dvd.m2v" 2>"$WORK/err"
  else
    "$QUARNWEAVE" -v 1 -f 8 -o "$WORK/dvd.mpg" "$WORK/dvd.m2v" 2>"$WORK/err"
  fi
  grep -q "INFO: \[quarnweave\] VIDEO_STATISTICS" "$WORK/err" || fail "$how: no statistics"
  grep -q "non-standard options" "$WORK/err" && fail "$how: override told though no option was given"
  echo "ok: quarnweave statistics with $how"
done
"$QUARNWEAVE" -v 1 -f 8 -b 100 -o "$WORK/dvd.mpg" "$WORK/dvd.m2v" 2>"$WORK/err"
grep -q "profile 8 selected - ignoring non-standard options!" "$WORK/err" ||
  fail "a buffer size the profile ignores is not told"
echo "ok: profile override told when a buffer size was given"

# On a terminal the multiplexer's progress line counts the inputs read, so
# it can give a percentage and the time left; its last state is all read.
if command -v script >/dev/null 2>&1; then
  script -qec "'$QUARNWEAVE' -f 8 -o '$WORK/tty.mpg' '$WORK/dvd.m2v'" /dev/null >"$WORK/tty" 2>&1 </dev/null ||
    fail "quarnweave on a terminal: $(cat "$WORK/tty")"
  tr '\r' '\n' <"$WORK/tty" | grep -q "kB read (100%)" ||
    fail "the progress line ends short of 100% of the input: $(tr '\r' '\n' <"$WORK/tty" | tail -3)"
  echo "ok: quarnweave's progress reaches 100% of its input"
fi
