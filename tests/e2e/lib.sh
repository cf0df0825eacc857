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
