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
