#!/bin/sh
# The quarnpress program's contract: pipes, exit statuses and messages for
# bad command lines, unusable or damaged input and unwritable output, still
# pictures near their size target, and the DVD rules it warns about or keeps.
# Usage: quarnpress_program.sh Y4MGEN QUARNPRESS QUARNWEAVE
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
QUARNWEAVE=$3
require_tool ffmpeg ffprobe
make_workdir

frames_of() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$1"
}

"$Y4MGEN" -v 0 --size 352x288 --frames 8 --output "$WORK/clip.y4m"

# Pipes both ways give the same stream as files.
"$QUARNPRESS" -f 1 -o "$WORK/file.mpg" "$WORK/clip.y4m" 2>/dev/null
"$QUARNPRESS" -f 1 <"$WORK/clip.y4m" >"$WORK/pipe.mpg" 2>/dev/null
cmp -s "$WORK/file.mpg" "$WORK/pipe.mpg" || fail "standard input/output give another stream"
echo "ok: standard input to standard output"

expect_status "help" 0 "" "$QUARNPRESS" --help
grep -q -- "--b-frames" "$WORK/out" || fail "help lacks the options"
expect_status "unknown option" 2 "Usage|--help" "$QUARNPRESS" --no-such-option
expect_status "bad number" 2 "invalid format" "$QUARNPRESS" -f 99 "$WORK/clip.y4m"
expect_status "missing input" 1 "Cannot open input" "$QUARNPRESS" "$WORK/none.y4m"
head -c 3000 /dev/urandom >"$WORK/garbage.y4m"
expect_status "garbage input" 1 "stream header" "$QUARNPRESS" -o "$WORK/g.mpg" "$WORK/garbage.y4m"
"$Y4MGEN" -v 0 --size 64x64 --frames 2 --chroma 422 --output "$WORK/c422.y4m"
expect_status "4:2:2 input" 1 "needs 4:2:0" "$QUARNPRESS" -o "$WORK/c.mpg" "$WORK/c422.y4m"
expect_status "unwritable output" 3 "Cannot create" "$QUARNPRESS" -o /nonexistent/dir/x.mpg "$WORK/clip.y4m"
expect_status "conflicting options" 1 "Interlaced encoding \(-I != 0\) is not supported by MPEG-1" \
  "$QUARNPRESS" -f 1 -I 1 -o "$WORK/x.mpg" "$WORK/clip.y4m"

# A truncated last frame: the stream ends cleanly after the whole frames.
size=$(wc -c <"$WORK/clip.y4m")
head -c $((size - 1000)) "$WORK/clip.y4m" >"$WORK/cut.y4m"
expect_status "truncated last frame" 0 "Input ends inside frame 7" \
  "$QUARNPRESS" -f 1 -o "$WORK/cut.mpg" "$WORK/cut.y4m"
ffmpeg_quiet -i "$WORK/cut.mpg" -f null -
expect_eq "frames of the truncated input" 7 "$(frames_of "$WORK/cut.mpg")"

# A damaged frame header part-way: exit 4, the frames before it are kept.
frame=$(( (size - $(head -n 1 "$WORK/clip.y4m" | wc -c)) / 8 ))
offset=$(( $(head -n 1 "$WORK/clip.y4m" | wc -c) + 5 * frame ))
{ head -c "$offset" "$WORK/clip.y4m"; printf 'FRAMX\n'; tail -c +$((offset + 7)) "$WORK/clip.y4m"; } \
  >"$WORK/damaged.y4m"
expect_status "damaged frame header" 4 "Frame 5 .* is damaged" \
  "$QUARNPRESS" -f 1 -o "$WORK/damaged.mpg" "$WORK/damaged.y4m"
ffmpeg_quiet -i "$WORK/damaged.mpg" -f null -
expect_eq "frames before the damage" 5 "$(frames_of "$WORK/damaged.mpg")"

# An input without frames is refused, not taken for an empty stream.
head -n 1 "$WORK/clip.y4m" >"$WORK/empty.y4m"
expect_status "no frames" 1 "empty.y4m holds no frames" "$QUARNPRESS" -f 1 -o "$WORK/empty.mpg" "$WORK/empty.y4m"

# Stills: every picture is its own sequence, close to the size target.
"$Y4MGEN" -v 0 --size 352x288 --frames 3 --content cut --cut-at 1 --output "$WORK/still.y4m"
"$QUARNPRESS" -f 6 -o "$WORK/still.mpg" "$WORK/still.y4m" 2>/dev/null || fail "VCD still encoding failed"
sequences=$(od -An -v -tx1 "$WORK/still.mpg" | tr -d ' \n' | grep -o '000001b3' | wc -l)
expect_eq "sequence headers in 3 VCD stills" 3 "$sequences"
awk -v b="$(wc -c <"$WORK/still.mpg")" 'BEGIN { per = b / 3; exit !(per > 0.7 * 30720 && per < 1.1 * 30720) }' \
  || fail "VCD stills of $(($(wc -c <"$WORK/still.mpg") / 3)) bytes each are far from the 30720-byte target"
echo "ok: VCD stills: $(($(wc -c <"$WORK/still.mpg") / 3)) bytes each (target 30720)"

# A sequence length limit splits the stream into sequences, each closed by
# an end code and opened by a sequence header; ffmpeg plays them as one.
"$Y4MGEN" -v 0 --size 720x576 --frames 40 --content pan --output "$WORK/long.y4m"
"$QUARNPRESS" -f 8 -b 9000 -q 2 -g 6 -G 6 -S 1 -o "$WORK/split.m2v" "$WORK/long.y4m" 2>/dev/null \
  || fail "encoding with a sequence length limit failed"
ends=$(od -An -v -tx1 "$WORK/split.m2v" | tr -d ' \n' | grep -o '000001b7' | wc -l)
[ "$ends" -ge 2 ] || fail "a 1 MB sequence limit gave $ends sequence end codes for $(wc -c <"$WORK/split.m2v") bytes"
ffmpeg_quiet -i "$WORK/split.m2v" -f null -
expect_eq "frames of the split stream" 40 "$(frames_of "$WORK/split.m2v")"
echo "ok: $ends sequences of at most about 1 MB"

# A frame size DVD does not know is said, not passed on to the authoring
# tool to take for another one.
"$Y4MGEN" -v 0 --size 640x480 --rate 30000:1001 --frames 2 --output "$WORK/vga.y4m"
expect_status "DVD with a 640x480 input" 0 \
  "DVD requires 720x576, 704x576, 352x576 or 352x288 \(PAL\) or 720x480, 704x480, 352x480 or 352x240 \(NTSC\) input images, not 640x480!" \
  "$QUARNPRESS" -f 8 -o "$WORK/vga.m2v" "$WORK/vga.y4m"

# Film with 3:2 pulldown: the default GOPs display at most the 36 fields a
# DVD GOP may last (a frame with a repeated field shows 3), and dvdauthor
# takes the multiplexed title.
"$Y4MGEN" -v 0 --size 352x480 --rate 24000:1001 --frames 24 --output "$WORK/film.y4m"
"$QUARNPRESS" -f 8 -p -o "$WORK/film.m2v" "$WORK/film.y4m" 2>/dev/null || fail "DVD pulldown encoding failed"
ffmpeg_quiet -i "$WORK/film.m2v" -f null -
gop_fields=$(ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,repeat_pict \
  -of csv=p=0 "$WORK/film.m2v" |
  awk -F, 'NF < 2 { next } $1 == "I" { if (n) print n; n = 0 } { n += 2 + $2 } END { print n }')
longest=$(echo "$gop_fields" | sort -n | tail -n 1)
[ "$longest" -le 36 ] || fail "3:2 pulldown GOPs of $(echo $gop_fields) fields, DVD allows 36"
# The pulldown itself is in the stream: every other picture repeats a field.
expect_eq "fields of the 24 film frames" 60 "$(echo "$gop_fields" | awk '{ n += $1 } END { print n }')"
echo "ok: 3:2 pulldown GOPs of $(echo $gop_fields) fields"
"$QUARNWEAVE" -f 8 -o "$WORK/film.mpg" "$WORK/film.m2v" 2>/dev/null || fail "DVD multiplexing failed"
if command -v dvdauthor >/dev/null 2>&1; then
  dvdauthor_accepts "$WORK/film.mpg" NTSC
  echo "ok: dvdauthor takes the 3:2 pulldown title"
else
  echo "SKIP: dvdauthor is not installed (.ci/run installs it)"
fi
