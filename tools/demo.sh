#!/bin/sh
# The demo: generate the built-in test clip and describe it.
set -eu
build=${1:-build}
out=${DEMO_DIR:-$build/demo}
mkdir -p "$out"
clip="$out/demo.y4m"
echo "== generating a 5-second PAL test clip: $clip"
"$build/tools/y4mgen" --size 720x576 --rate 25:1 --frames 125 --content cut \
  --cut-at 75 --output "$clip"
echo "== reading it back"
"$build/tools/y4minfo" "$clip"
if command -v ffmpeg >/dev/null 2>&1; then
  # Until the encoder lands, ffmpeg makes the DVD video elementary stream.
  echo "== encoding it to a DVD video elementary stream (ffmpeg)"
  ffmpeg -nostdin -v error -y -f yuv4mpegpipe -i "$clip" -c:v mpeg2video -b:v 6M -maxrate 8M \
    -bufsize 1835k -g 12 -bf 2 -f mpeg2video "$out/demo.m2v"
  echo "== multiplexing it into a DVD program stream: $out/demo.mpg"
  "$build/tools/quarnweave" -v 0 -f 8 -o "$out/demo.mpg" "$out/demo.m2v"
  ls -l "$out/demo.mpg"
else
  echo "== ffmpeg not installed: skipping the DVD program stream"
fi
