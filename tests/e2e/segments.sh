#!/bin/sh
# Segment encoding: a plan cuts the input at GOPs (a scene cut preferred),
# the segments are encoded by separate processes under different job
# engines and in different orders, and quarnjoin makes one stream of them
# that is the same every time, decodes in ffmpeg and mpeg2dec with the
# input's frame count, keeps its buffer by the checker and by the tests'
# own model, multiplexes and passes dvdauthor. A missing, cut or unfitting
# segment is refused by name and nothing is written; encoding only that
# segment again completes the join.
# Usage: segments.sh Y4MGEN QUARNPRESS QUARNJOIN QUARNCHECK QUARNWEAVE VBV_CHECK
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1 QP=$2 JOIN=$3 CHECK=$4 WEAVE=$5 VBV_CHECK=$6
require_tool ffmpeg mpeg2dec dvdauthor parallel
make_workdir
W=$WORK
cd "$W"

"$Y4MGEN" -v 0 --size 352x288 --frames 300 --content cut --cut-at 72 --interlace t --output clip.y4m
"$QP" -v 0 -f 8 -b 5000 --plan film.plan --segments 4 clip.y4m 2>plan.log || fail "plan: $(cat plan.log)"
expect_eq "segments planned" 4 "$(grep -c '^segment ' film.plan)"
grep -q '^segment first 72 ' film.plan || fail "the scene cut at 72 starts no segment: $(cat film.plan)"
"$QP" --plan film.plan --jobs >jobs
expect_eq "one command per segment" 4 "$(wc -l <jobs)"

# join_as NAME: joins the segments into NAME.m2v; the segments are removed
# first by the caller where it matters.
join_as() { "$JOIN" --plan film.plan -o "$1.m2v" 2>"$1.log" || fail "join $1: $(cat "$1.log")"; }

parallel --will-cite -j 4 <jobs 2>parallel.log || fail "GNU parallel: $(cat parallel.log)"
join_as by-parallel
rm -f film.0*.m2v
sed '1!G;h;$!d' jobs | sh 2>reverse.log || fail "reverse order: $(cat reverse.log)"
join_as in-reverse
rm -f film.0*.m2v
xargs -P 4 -I CMD sh -c CMD <jobs 2>xargs.log || fail "xargs: $(cat xargs.log)"
join_as by-xargs
cmp by-parallel.m2v in-reverse.m2v || fail "the order of the segments' encodes changed the stream"
cmp by-parallel.m2v by-xargs.m2v || fail "the job engine changed the stream"
echo "ok: the same stream from GNU parallel, xargs -P and a reversed serial run"

expect_eq "frames ffmpeg decodes" 300 "$(frame_count by-parallel.m2v)"
ffmpeg_quiet -i by-parallel.m2v -f null -
mpeg2dec -o null by-parallel.m2v >dec.log 2>&1 || fail "mpeg2dec: $(cat dec.log)"
tr '\r' '\n' <dec.log | grep -q "^300 frames decoded" || fail "mpeg2dec: $(cat dec.log)"
"$CHECK" by-parallel.m2v >check.log || fail "quarncheck: $(cat check.log)"
"$VBV_CHECK" by-parallel.m2v >vbv.log || fail "buffer model: $(cat vbv.log)"
ends=$(od -An -v -tx1 by-parallel.m2v | tr -d ' \n' | grep -o 000001b7 | wc -l)
expect_eq "sequence end codes" 1 "$ends"
expect_eq "the stream ends with it" "000001b7" "$(tail -c 4 by-parallel.m2v | od -An -tx1 | tr -d ' \n')"
# The time codes run on across the joins: GOP k starts at its frame.
"$CHECK" --headers by-parallel.m2v | awk '/group of pictures/ { print $11 }' | tr -d , >codes
grep -qx "00:00:02:22" codes || fail "no GOP time code 00:00:02:22 (frame 72): $(cat codes)"

# The joined stream against one process's encode of the same input.
"$QP" -v 0 -f 8 -b 5000 -o single.m2v clip.y4m
single=$(psnr_y_min clip.y4m single.m2v) joined=$(psnr_y_min clip.y4m by-parallel.m2v)
awk -v s="$single" -v j="$joined" 'BEGIN { exit !(j > s - 1.0) }' ||
  fail "joined lowest PSNR $joined dB against one process's $single dB"
echo "ok: lowest PSNR-Y joined $joined dB, one process $single dB"

"$WEAVE" -v 0 -f 8 -o film.mpg by-parallel.m2v 2>weave.log || fail "quarnweave: $(cat weave.log)"
dvdauthor_accepts "$W/film.mpg" PAL

# A lost segment is named, nothing is written; re-encoding it completes.
rm -f film.002.m2v
expect_status "a missing segment is refused" 1 "segment 2 \\('.*film.002.m2v'\\) cannot be read" \
  "$JOIN" --plan film.plan -o lost.m2v
[ ! -e lost.m2v ] || fail "a refused join left lost.m2v"
"$QP" -v 0 --plan film.plan --segment 2
join_as rerun
cmp by-parallel.m2v rerun.m2v || fail "re-encoding one segment changed the stream"
echo "ok: re-encoding the lost segment completes the join"

# A segment whose encode was cut short.
cp film.001.m2v whole.m2v
head -c 20000 whole.m2v >film.001.m2v
expect_status "a cut segment is refused" 1 "segment 1 .* does not end with a sequence end code" \
  "$JOIN" --plan film.plan -o cut.m2v
cp whole.m2v film.001.m2v

# A segment coded with other parameters.
"$QP" -v 0 -f 8 -b 3000 -o other.m2v clip.y4m
expect_status "a segment of other parameters is refused" 1 "segment 1 .* does not fit segment 0 .* bit rate" \
  "$JOIN" -o other-join.m2v film.000.m2v other.m2v
expect_status "options are the plan's" 2 "only -t and -v" "$QP" --plan film.plan --segment 1 -b 4000
# An input changed after planning.
cat clip.y4m >grown.y4m
tail -c 152070 clip.y4m >>grown.y4m  # one more frame
sed "s|^input .*|input $W/grown.y4m|" film.plan >grown.plan
expect_status "a changed input is refused" 1 "is not the one planned" "$QP" --plan grown.plan --segment 0
expect_status "a pipe cannot be planned" 1 "must be a YUV4MPEG2 file" \
  sh -c "cat clip.y4m | '$QP' -f 8 --plan pipe.plan -"

# Close to the peak rate with grain setting in late in the first segment:
# the first segment must still leave the buffer full for the second, which
# was coded assuming it, or the join underflows.
ffmpeg_quiet -f lavfi -i "testsrc2=size=352x288:rate=25" -vf "noise=alls=70:allf=t+u:enable='gte(n,40)'" \
  -frames:v 120 -pix_fmt yuv420p grain.y4m
"$QP" -v 0 -f 8 -b 8000 -T 7800 --plan grain.plan --segments 2 grain.y4m 2>grain-plan.log ||
  fail "plan: $(cat grain-plan.log)"
expect_eq "grain segments planned" 2 "$(grep -c '^segment ' grain.plan)"
"$QP" -v 0 --plan grain.plan --segment 0
"$QP" -v 0 --plan grain.plan --segment 1
"$VBV_CHECK" grain.000.m2v >grain0.vbv || fail "first grain segment: $(cat grain0.vbv)"
awk '{ for (i = 1; i < NF; ++i) if ($i == "end") end = $(i + 1); if (end < $8) exit 1 }' grain0.vbv ||
  fail "the first grain segment leaves the buffer below full: $(cat grain0.vbv)"
"$JOIN" --plan grain.plan -o grain.m2v 2>grain-join.log || fail "grain join: $(cat grain-join.log)"
"$VBV_CHECK" grain.m2v >grain.vbv || fail "joined grain: $(cat grain.vbv)"
echo "ok: near the peak the first segment leaves the buffer full and the join keeps it: $(cat grain0.vbv)"

# A still half and a hard half close to the peak rate: the hard segments'
# share of the average would be above what the peak brings in over their
# frames, which they could not spend; they get the peak's worth, the still
# ones the rest.
"$Y4MGEN" -v 0 --size 352x288 --frames 120 --content flat --output still.y4m
"$Y4MGEN" -v 0 --size 352x288 --frames 120 --content pattern --output moving.y4m
{ cat still.y4m; tail -n +2 moving.y4m; } >halves.y4m
"$QP" -v 0 -f 8 -b 3000 -T 2800 --plan halves.plan --segments 4 halves.y4m 2>halves-plan.log ||
  fail "plan: $(cat halves-plan.log)"
expect_eq "halves segments planned" 4 "$(grep -c '^segment ' halves.plan)"
awk '/^segment / { total += $7; if ($7 > 3000000 * $5 / 25 + 1) { print "segment", n, "budget", $7, "frames", $5; bad = 1 } n++ }
     END { if (total < 2800000 * 240 / 25 - 4) { print "budgets sum to", total; bad = 1 } exit bad }' halves.plan >halves.bad ||
  fail "budgets beyond the peak rate, or short of the total: $(cat halves.bad) $(cat halves.plan)"
echo "ok: no segment's budget above the peak rate's worth, and the total kept"
