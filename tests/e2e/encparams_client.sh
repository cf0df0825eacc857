#!/bin/sh
# A client outside the build tree: install into a scratch prefix, build the
# example program against it once through pkg-config and once through
# find_package(quarnkit), and check what it prints for a few formats.
#   encparams_client.sh BUILD_DIR SOURCE_DIR CXX [COMPILER_FLAGS]
. "$(dirname "$0")/lib.sh"
build=$1
source=$2
cxx=$3
flags=${4:-}
require_tool pkg-config cmake
make_workdir
prefix="$WORK/prefix"

cmake --install "$build" --prefix "$prefix" >"$WORK/install.log" 2>&1 ||
  fail "install failed: $(cat "$WORK/install.log")"
pcdir=$(dirname "$(find "$prefix" -name quarnpress.pc | head -n 1)")
[ -f "$pcdir/quarnpress.pc" ] || fail "quarnpress.pc not installed"
libdir=$(dirname "$pcdir")

# The flags of the installed library come from its .pc file alone.
pc_flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quarnpress) ||
  fail "pkg-config does not know quarnpress"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$source/tools/example/encparams.cpp" -o "$WORK/encparams" $pc_flags ||
  fail "the example does not build against the installed library"
run() { LD_LIBRARY_PATH="$libdir" "$WORK/encparams" "$@" 2>"$WORK/log"; }

# Expects the named line of a run's output.
expect_line() {  # expect_line OUTPUT LINE
  printf '%s\n' "$1" | grep -qxF "$2" || fail "missing '$2' in output:
$1"
  echo "ok: $2"
}

dvd=$(run 9 720x576 3 t) || fail "DVD run failed: $(cat "$WORK/log")"
expect_line "$dvd" "format 9 Standard DVD"
expect_line "$dvd" "mpeg 2"
expect_line "$dvd" "bit_rate 7500000 vbv_buffer_size 112"
expect_line "$dvd" "gop 7..15 M 1"
expect_line "$dvd" "progressive_sequence 0 field_pictures 0 top_field_first 1"
expect_line "$dvd" "profile 4 level 8 constrained_parameters_flag 0"
expect_line "$dvd" "macroblocks 45x36 per_picture 1620"
grep -q "INFO: \[encparams\] Selecting Standard DVD output profile" "$WORK/log" ||
  fail "no log line on standard error: $(cat "$WORK/log")"

vcd=$(run 1 352x240 4) || fail "VCD run failed: $(cat "$WORK/log")"
expect_line "$vcd" "mpeg 1"
expect_line "$vcd" "gop 9..18 M 3"
expect_line "$vcd" "motion 0 forward 48x48 f_code 4/4"
expect_line "$vcd" "motion 1 forward 16x16 f_code 3/3 backward 32x32 f_code 4/4"
expect_line "$vcd" "profile 4 level 8 constrained_parameters_flag 1"

hd=$(run 13 1920x1088 4 t) || fail "ATSC 1080i run failed: $(cat "$WORK/log")"
expect_line "$hd" "size 1920x1088 display 1920x1080"
expect_line "$hd" "profile 4 level 4 constrained_parameters_flag 0"

# Unusable options: the reasons on standard error, exit status 1.
status=0
run 3 720x576 0 p 5000000 >/dev/null || status=$?
expect_eq "status for an unknown frame rate" 1 "$status"
grep -q "Input stream with unknown frame-rate" "$WORK/log" || fail "reason not logged"

# The same program through the CMake package.
cmake -S "$source/tools/example" -B "$WORK/cmake-client" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$WORK/cmake.log" 2>&1 || fail "find_package(quarnkit) failed: $(cat "$WORK/cmake.log")"
cmake --build "$WORK/cmake-client" >"$WORK/cmake.log" 2>&1 ||
  fail "the example does not build through the package: $(cat "$WORK/cmake.log")"
via_package=$("$WORK/cmake-client/encparams" 9 720x576 3 t 2>/dev/null) || fail "package-built run failed"
expect_eq "output of the package-built program" "$dvd" "$via_package"
