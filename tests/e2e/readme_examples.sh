#!/bin/sh
# The README's library examples, taken from README.md between their
# markers so the two cannot drift, built against an installation of this
# build (pkg-config and the CMake package) and run: the encoder's stream
# decodes, the multiplexer's program stream demuxes and dvdauthor takes it.
# Usage: readme_examples.sh BUILD_DIR SOURCE_DIR CXX Y4MGEN
. "$(dirname "$0")/lib.sh"
build=$1
source=$2
CXX=$3
Y4MGEN=$4
require_tool pkg-config cmake ffmpeg ffprobe mpeg2dec
make_workdir
prefix="$WORK/prefix"
cmake --install "$build" --prefix "$prefix" >"$WORK/install.log" 2>&1 ||
  fail "install failed: $(cat "$WORK/install.log")"
pcdir=$(dirname "$(find "$prefix" -name quarnpress.pc | head -n 1)")
libdir=$(dirname "$pcdir")

# extract NAME: the code block after <!-- example: NAME -->.
extract() {
  awk -v name="$1" '
    $0 == "<!-- example: " name " -->" { inside = 1; next }
    inside && /^<!-- end example -->/ { exit }
    inside && !/^```/ { print }' "$source/README.md" >"$WORK/$1"
  [ -s "$WORK/$1" ] || fail "no example $1 in README.md"
}
extract encode.cpp
extract mux.cpp

flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quarnpress quarnweave) ||
  fail "pkg-config does not know the libraries"
for example in encode mux; do
  # shellcheck disable=SC2086
  "$CXX" -std=c++17 -o "$WORK/$example" "$WORK/$example.cpp" $flags 2>"$WORK/cc.log" ||
    fail "the README's $example.cpp does not build: $(head -n 20 "$WORK/cc.log")"
done
echo "ok: the README examples build through pkg-config"

"$Y4MGEN" -v 0 --size 352x288 --rate 25:1 --frames 20 --output "$WORK/in.y4m"
LD_LIBRARY_PATH="$libdir" QUARN_VERBOSITY=-1 "$WORK/encode" "$WORK/in.y4m" "$WORK/out.m2v" ||
  fail "the encoder example failed"
expect_eq "frames ffmpeg decodes from the example's stream" 20 "$(frame_count "$WORK/out.m2v")"
mpeg2dec -o null "$WORK/out.m2v" >"$WORK/mpeg2dec.log" 2>&1 || fail "mpeg2dec: $(cat "$WORK/mpeg2dec.log")"

ffmpeg_quiet -f lavfi -i "sine=frequency=440:duration=1" -ar 48000 -c:a mp2 -b:a 192k \
  -f mp2 "$WORK/tone.mp2"
LD_LIBRARY_PATH="$libdir" QUARN_VERBOSITY=-1 "$WORK/mux" "$WORK/out.mpg" "$WORK/out.m2v" \
  "$WORK/tone.mp2" || fail "the multiplexer example failed"
# DVD packs also carry the navigation (data) stream.
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$WORK/out.mpg" |
  cut -d, -f1 | grep -E '^(audio|video)$' | sort | tr '\n' ' ')
expect_eq "streams ffprobe finds in the example's program stream" "audio video " "$streams"
expect_eq "frames ffmpeg decodes from the program stream" 20 "$(frame_count "$WORK/out.mpg")"
if command -v dvdauthor >/dev/null 2>&1; then
  dvdauthor_accepts "$WORK/out.mpg" PAL
fi

# The same sources through the CMake package.
cat >"$WORK/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(readme_examples CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(quarnkit REQUIRED)
add_executable(encode encode.cpp)
target_link_libraries(encode PRIVATE quarnkit::quarnpress)
add_executable(mux mux.cpp)
target_link_libraries(mux PRIVATE quarnkit::quarnweave)
CMAKE
cmake -S "$WORK" -B "$WORK/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$CXX" \
  >"$WORK/cmake.log" 2>&1 || fail "find_package(quarnkit) failed: $(cat "$WORK/cmake.log")"
cmake --build "$WORK/cmake-build" >"$WORK/cmake.log" 2>&1 ||
  fail "the examples do not build through the package: $(tail -n 20 "$WORK/cmake.log")"
LD_LIBRARY_PATH="$libdir" QUARN_VERBOSITY=-1 "$WORK/cmake-build/encode" "$WORK/in.y4m" "$WORK/again.m2v" ||
  fail "the package-built encoder failed"
cmp -s "$WORK/out.m2v" "$WORK/again.m2v" || fail "the package-built encoder wrote another stream"
echo "ok: the README examples build through find_package(quarnkit) and agree"
