#!/bin/sh
# Runs every fuzzer of a fuzz build for the given number of seconds, starting
# from the committed seeds; new corpus entries go to fuzz-corpus/ (ignored).
set -eu
build=$1
seconds=$2
here=$(dirname "$0")
for fuzzer in "$build"/tests/fuzz/*_fuzz; do
  name=$(basename "$fuzzer")
  corpus="fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" "$here/corpus/$name"
done
