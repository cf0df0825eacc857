#!/bin/sh
# YUV4MPEG2 interoperability with ffmpeg, in both directions: geometry, frame
# counts, interlacing and identical pixels (checksums of the raw planes).
# Usage: y4m_ffmpeg_interop.sh Y4MGEN Y4MINFO
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
Y4MINFO=$2
require_tool ffmpeg ffprobe
make_workdir

# --- ffmpeg writes, we read ---
# setsar=0 makes ffmpeg write the unknown aspect A0:0, as it does for most
# real-world sources.
ffmpeg_quiet -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 10 -pix_fmt yuv420p \
  -vf setsar=0 -f yuv4mpegpipe "$WORK/ff.y4m"
head -c 9 "$WORK/ff.y4m" | grep -q YUV4MPEG2 || fail "ffmpeg did not write YUV4MPEG2"
head -n 1 "$WORK/ff.y4m" | grep -q " A0:0 .*XYSCSS=" || fail "unexpected ffmpeg header: $(head -n 1 "$WORK/ff.y4m")"
"$Y4MINFO" --raw "$WORK/ours.raw" "$WORK/ff.y4m" >"$WORK/info.out" 2>"$WORK/info.err" \
  || fail "y4minfo could not read ffmpeg's stream: $(cat "$WORK/info.err")"
grep -q "frame size:  352x288 pixels (152064 bytes)" "$WORK/info.err" || fail "wrong geometry: $(cat "$WORK/info.err")"
grep -q "extra tag:  XYSCSS=" "$WORK/info.err" || fail "XYSCSS x-tag not kept: $(cat "$WORK/info.err")"
expect_eq "frames read from ffmpeg's stream" "frames: 10" "$(cat "$WORK/info.out")"
ffmpeg_quiet -i "$WORK/ff.y4m" -f rawvideo -pix_fmt yuv420p "$WORK/ff.raw"
expect_eq "pixels of ffmpeg's stream" "$(md5_of "$WORK/ff.raw")" "$(md5_of "$WORK/ours.raw")"

# --- we write, ffmpeg reads ---
for clip_case in "p 720x576 pattern" "t 720x576 pan" "b 720x480 cut" "p 1920x1080 flat"; do
  set -- $clip_case
  il=$1 size=$2 content=$3
  clip="$WORK/gen-$il-$content.y4m"
  "$Y4MGEN" -v 0 --interlace "$il" --size "$size" --frames 7 --content "$content" --output "$clip"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
  expect_eq "ffmpeg's frame count of our $il $size $content clip" 7 "$frames"
  field_order=$(ffprobe -v error -select_streams v:0 -show_entries stream=field_order \
    -of csv=p=0 "$clip")
  case $il in
    p) want=progressive ;; t) want=tt ;; b) want=bb ;;
  esac
  expect_eq "ffmpeg's field order of our $il clip" "$want" "$field_order"
  ffmpeg_quiet -i "$clip" -f rawvideo -pix_fmt yuv420p "$WORK/gen.ff.raw"
  "$Y4MINFO" --raw "$WORK/gen.raw" "$clip" >/dev/null 2>&1 || fail "y4minfo failed on $clip"
  expect_eq "pixels of our $il clip as ffmpeg reads them" \
    "$(md5_of "$WORK/gen.raw")" "$(md5_of "$WORK/gen.ff.raw")"
  "$Y4MINFO" --fields --raw "$WORK/gen.fields.raw" "$clip" >/dev/null 2>&1 \
    || fail "y4minfo --fields failed on $clip"
  expect_eq "pixels of our $il clip read as fields" \
    "$(md5_of "$WORK/gen.raw")" "$(md5_of "$WORK/gen.fields.raw")"
done

# --- interlaced headers written by ffmpeg ---
for order in tff bff; do
  ffmpeg_quiet -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 3 -pix_fmt yuv420p \
    -vf "setfield=$order" -f yuv4mpegpipe "$WORK/ff-$order.y4m"
  "$Y4MINFO" "$WORK/ff-$order.y4m" >/dev/null 2>"$WORK/il.err" || fail "y4minfo failed on $order"
  case $order in
    tff) want="interlace:  top-field-first" ;; bff) want="interlace:  bottom-field-first" ;;
  esac
  grep -q "$want" "$WORK/il.err" || fail "ffmpeg $order stream: $(cat "$WORK/il.err")"
  echo "ok: ffmpeg's $order header reads as ${want#interlace:  }"
done

# --- concatenated streams with identical headers read as one ---
cat "$WORK/ff.y4m" "$WORK/ff.y4m" >"$WORK/twice.y4m"
expect_eq "frames of two concatenated streams" "frames: 20" "$("$Y4MINFO" "$WORK/twice.y4m" 2>/dev/null)"
echo "all y4m interop checks passed"
