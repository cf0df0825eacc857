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
