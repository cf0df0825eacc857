#!/bin/sh
# The demo: generate the built-in test clip, encode it to a DVD video
# elementary stream and multiplex that into a DVD program stream.
set -eu
build=${1:-build}
out=${DEMO_DIR:-$build/demo}
mkdir -p "$out"
clip="$out/demo.y4m"
echo "== generating a 5-second PAL test clip with a scene cut: $clip"
"$build/tools/y4mgen" -v 0 --size 720x576 --rate 25:1 --frames 125 --content cut \
  --cut-at 75 --output "$clip"
"$build/tools/y4minfo" "$clip"
echo "== encoding it to a DVD video elementary stream: $out/demo.m2v"
"$build/tools/quarnpress" -f 8 -B 2 -o "$out/demo.m2v" "$clip"
ls -l "$out/demo.m2v"
echo "== multiplexing it into a DVD program stream: $out/demo.mpg"
"$build/tools/quarnweave" -v 0 -f 8 -o "$out/demo.mpg" "$out/demo.m2v"
ls -l "$out/demo.mpg"
if command -v ffprobe >/dev/null 2>&1; then
  echo "== what ffprobe sees"
  ffprobe -v error -show_entries format=format_name,duration:stream=codec_name,width,height,r_frame_rate \
    -of default=nw=1 "$out/demo.mpg"
fi
