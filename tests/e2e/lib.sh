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
