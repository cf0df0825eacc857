# Shared helpers of the end-to-end scripts (sourced).
# Exit 77 tells CTest the test was skipped.
set -eu

require_tool() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (.ci/run installs it)"
      exit 77
    fi
  done
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
  echo "ok: $1 = $3"
}

# expect_status NAME STATUS MESSAGE-ERE COMMAND...: runs COMMAND, which must
# end with STATUS and (unless MESSAGE-ERE is empty) print a line matching
# MESSAGE-ERE on standard error.
expect_status() {
  name=$1 want=$2 message=$3
  shift 3
  status=0
  "$@" >"$WORK/out" 2>"$WORK/err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want: $(cat "$WORK/err")"
  [ -z "$message" ] || grep -Eq -- "$message" "$WORK/err" || fail "$name: no '$message' in: $(cat "$WORK/err")"
  echo "ok: $name (exit $status)"
}

md5_of() { md5sum "$1" | cut -d' ' -f1; }

# A scratch directory removed when the script ends.
make_workdir() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/quarn-e2e.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
}

# ffmpeg decodes silently at -v error; anything it prints is a failure.
ffmpeg_quiet() {
  msgs=$(ffmpeg -nostdin -hide_banner -v error -y "$@" 2>&1) || fail "ffmpeg failed: $msgs"
  [ -z "$msgs" ] || fail "ffmpeg complained: $msgs"
}

# Encodes a y4mgen clip with ffmpeg's MPEG-1/2 video encoder (test input
# for the multiplexer). mpeg_clip OUT CODEC WxH RATE FRAMES [ffmpeg options]
mpeg_clip() {
  out=$1 codec=$2 size=$3 rate=$4 frames=$5
  shift 5
  "$Y4MGEN" -v 0 --size "$size" --rate "$rate" --frames "$frames" --output "$out.y4m"
  ffmpeg -nostdin -v error -y -f yuv4mpegpipe -i "$out.y4m" -c:v "$codec" "$@" \
    -f "$codec" "$out" || fail "ffmpeg could not make $out"
  rm -f "$out.y4m"
}

# GOP options that keep every GOP of an ffmpeg clip closed (no scene-cut
# GOPs either), so a stream can be cut or joined at any GOP.
CLOSED_GOPS="-flags +cgop -sc_threshold 1000000000"

# two_sequence_clip ONE TWO: a 25-frame PAL MPEG-2 clip of closed GOPs in
# ONE, and in TWO the same clip twice, each ended by a sequence end code.
two_sequence_clip() {
  # shellcheck disable=SC2086
  mpeg_clip "$1" mpeg2video 720x576 25:1 25 -b:v 6M -maxrate 8M -bufsize 1835k -g 12 -bf 2 \
    $CLOSED_GOPS
  printf '\000\000\001\267' >"$1.end"
  cat "$1" "$1.end" "$1" "$1.end" >"$2"
  rm -f "$1.end"
}

# Frames ffprobe counts in the video of a file.
frame_count() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$1"
}

# dvdauthor_accepts PROGRAM-STREAM PAL|NTSC: authors a title from it and
# fails on errors and on warnings about sectors or clocks.
dvdauthor_accepts() {
  dir="$WORK/dvd-$(basename "$1" .mpg)"
  VIDEO_FORMAT=$2 dvdauthor -o "$dir" -t "$1" >"$WORK/dvdauthor.log" 2>&1 ||
    fail "dvdauthor -t $1 ($2): $(cat "$WORK/dvdauthor.log")"
  VIDEO_FORMAT=$2 dvdauthor -o "$dir" -T >>"$WORK/dvdauthor.log" 2>&1 ||
    fail "dvdauthor -T $1 ($2): $(cat "$WORK/dvdauthor.log")"
  if grep -E "Skipping sector|SCR moves backwards|ERR" "$WORK/dvdauthor.log"; then
    fail "dvdauthor complained about $1 ($2)"
  fi
  [ -s "$dir/VIDEO_TS/VTS_01_1.VOB" ] || fail "dvdauthor wrote no VOB for $1 ($2)"
}

# vcdimager_accepts PROGRAM-STREAM vcd2|svcd
vcdimager_accepts() {
  (cd "$(dirname "$1")" && vcdimager -t "$2" -c "$2.cue" -b "$2.bin" "$(basename "$1")") \
    >"$WORK/vcdimager.log" 2>&1 || fail "vcdimager $2: $(cat "$WORK/vcdimager.log")"
  grep -q "finished ok" "$WORK/vcdimager.log" || fail "vcdimager $2: $(cat "$WORK/vcdimager.log")"
}

# mpeg2dec_y4m STREAM OUT: decodes an elementary stream with libmpeg2's
# mpeg2dec into 4:2:0 YUV4MPEG2 (its PGM frames carry the luma above the
# two chroma planes side by side, which ffmpeg's pgmyuv reads, and are
# whole macroblocks: cropped to the picture size the stream declares).
# Anything mpeg2dec prints beyond its banner and summary is a failure.
# libmpeg2's plain C code (-c): its SIMD inverse DCT rounds differently
# from its own C one and from ffmpeg's, by as much as 55 dB after a long
# run of P pictures, which would hide the faults these checks look for.
mpeg2dec_y4m() {
  mpeg2dec -c -o pgmpipe "$1" >"$2.pgm" 2>"$2.log" || fail "mpeg2dec failed on $1: $(cat "$2.log")"
  # Besides its banner and summary, mpeg2dec shows its speed on a slow
  # decode ("N frames in S sec (...)", redrawn with a carriage return or an
  # erase to the line's end): that is no complaint either.
  if tr '\r' '\n' <"$2.log" | sed 's/\x1b\[K//g' |
     grep -Ev '^(libmpeg2-.*|[0-9]+ frames decoded .*|[0-9]+ frames in [0-9.]+ sec .*|)$'; then
    fail "mpeg2dec complained about $1"
  fi
  crop=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height "$1" |
    awk -F= '$1 == "width" { w = $2 } $1 == "height" { h = $2 } END { print w ":" h ":0:0" }')
  ffmpeg_quiet -f image2pipe -c:v pgmyuv -i "$2.pgm" -vf "crop=$crop" \
    -f yuv4mpegpipe -pix_fmt yuv420p "$2"
  rm -f "$2.pgm" "$2.log"
}

# psnr_y_min A B: the lowest PSNR-Y over the pictures of B against A (99
# where they are identical), pictures paired in order whatever their
# timestamps; fails when they differ in number.
psnr_y_min() {
  count_a=$(frame_count "$1") count_b=$(frame_count "$2")
  [ "$count_a" = "$count_b" ] || fail "$1 has $count_a pictures, $2 has $count_b"
  ffmpeg_quiet -i "$1" -i "$2" -filter_complex \
    "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr=shortest=1:stats_file=$2.psnr" \
    -f null -
  awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_y:/) { v = substr($i, 8); if (v == "inf") v = 99;
           if (n++ == 0 || v + 0 < min) min = v + 0 } }
       END { printf "%.2f\n", n ? min : 0 }' "$2.psnr"
  rm -f "$2.psnr"
}
