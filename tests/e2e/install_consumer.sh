#!/bin/sh
# Installs the build into a scratch prefix and builds an outside program
# against it twice: through pkg-config and through find_package(quarnkit).
# Usage: install_consumer.sh BUILD_DIR CXX
. "$(dirname "$0")/lib.sh"
BUILD=$1
CXX=$2
require_tool pkg-config cmake
make_workdir
prefix="$WORK/prefix"
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
libdir=${libdir%/pkgconfig}
src=$(dirname "$0")/consumer

flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs quarnbase)
"$CXX" -std=c++17 -o "$WORK/by-pkgconfig" "$src/y4m_consumer.cpp" $flags
LD_LIBRARY_PATH="$libdir" "$WORK/by-pkgconfig" >"$WORK/out.y4m" 2>"$WORK/err"
expect_eq "stream written by the pkg-config build" \
  "YUV4MPEG2 W16 H16 F25:1 Ip A0:0 C420jpeg" "$(head -n 1 "$WORK/out.y4m")"
grep -q "INFO: \[by-pkgconfig\] wrote one frame at 25.0" "$WORK/err" || fail "log line: $(cat "$WORK/err")"

cmake -S "$src" -B "$WORK/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$CXX" >/dev/null
cmake --build "$WORK/cmake-build" >/dev/null
# The installed libraries carry no build-tree paths: run with the prefix only.
LD_LIBRARY_PATH="$libdir" "$WORK/cmake-build/y4m_consumer" >"$WORK/out2.y4m" 2>/dev/null
cmp -s "$WORK/out.y4m" "$WORK/out2.y4m" || fail "find_package build wrote something else"
echo "ok: find_package(quarnkit) build works"
for header in quarn_logging.h mpegconsts.h y4m_ratio.h yuv4mpeg.h cpu_accel.h motionsearch.h; do
  [ -f "$prefix/include/quarnkit/$header" ] || fail "header $header not installed"
done
for internal in y4m_internal.h quarn_logging_internal.h; do
  [ ! -e "$prefix/include/quarnkit/$internal" ] || fail "internal header $internal installed"
done
for internal in transform_internal.h spinwait.h synchrolib.h despatcher.h channel.h videostrm.h; do
  [ ! -e "$prefix/include/quarnkit/$internal" ] || fail "internal header $internal installed"
done
echo "ok: public headers installed, internal ones not"

# Every installed header compiles on its own from the installed include
# directory, so none reaches for a header that stayed private.
for header in "$prefix"/include/quarnkit/*.h; do
  name=$(basename "$header")
  printf '#include <quarnkit/%s>\n' "$name" >"$WORK/one_header.cpp"
  "$CXX" -std=c++17 -fsyntax-only -I"$prefix/include" "$WORK/one_header.cpp" 2>"$WORK/header.log" ||
    fail "<quarnkit/$name> does not compile on its own: $(head -n 3 "$WORK/header.log")"
done
echo "ok: every installed header stands on its own"
