#!/bin/sh
# Runs every libFuzzer target of a fuzz build (BUILD/tests/fuzz/*_fuzz), JOBS
# at a time, each for SECONDS, then prints one summary line per target:
#   sh tests/fuzz/run.sh BUILD SECONDS [JOBS]
# Per target NAME: new corpus entries go to fuzz-corpus/NAME (the committed
# seeds in tests/fuzz/corpus/NAME are read, never written), findings to
# fuzz-artifacts/NAME/, libFuzzer's output to fuzz-logs/NAME.log. The
# target's own options (max_len, detect_leaks) come from NAME.options, which
# quarn_add_fuzzer writes next to it. A finding stops libFuzzer; the target
# is restarted for the rest of its time. The exit status is 1 if this run
# found anything.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# One target: run_one FUZZER SECONDS
run_one() {
  fuzzer=$1
  seconds=$2
  name=$(basename "$fuzzer")
  corpus="fuzz-corpus/$name"
  artifacts="fuzz-artifacts/$name"
  log="fuzz-logs/$name.log"
  mkdir -p "$corpus" "$artifacts" fuzz-logs
  options=$(cat "$fuzzer.options" 2>/dev/null || true)
  # libFuzzer's -detect_leaks covers each input; the sanitizer's own check
  # at exit needs telling too.
  case " $options " in
  *" -detect_leaks=0 "*) export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ;;
  esac
  seeds=
  [ -d "$here/corpus/$name" ] && seeds="$here/corpus/$name"
  : > "$log"
  end=$(($(date +%s) + seconds))
  restarts=0
  while :; do
    left=$((end - $(date +%s)))
    [ "$left" -gt 0 ] || break
    # shellcheck disable=SC2086  # options and seeds are word lists
    status=0
    "$fuzzer" -timeout=10 -rss_limit_mb=2048 $options -max_total_time="$left" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" $seeds > "$log.run" 2>&1 ||
      status=$?
    cat "$log.run" >> "$log"
    # A finding while the corpus is read (a seed that fails) would only
    # repeat itself.
    restarts=$((restarts + 1))
    if [ "$status" -eq 0 ] || ! grep -q INITED "$log.run" || [ "$restarts" -ge 100 ]; then
      break
    fi
  done
  rm -f "$log.run"
}

# One summary line: summarise NAME STAMP
summarise() {
  name=$1
  log="fuzz-logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{s += $1} END {print s + 0}')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  corpus=$(find "fuzz-corpus/$name" -type f | wc -l)
  found=$(find "fuzz-artifacts/$name" -type f -newer "$2" \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-28s execs %10s  cov %6s  ft %7s  corpus %6s  findings %s\n' \
    "$name" "$execs" "${cov:-?}" "${ft:-?}" "$corpus" "$found"
  [ "$found" -eq 0 ]
}

if [ "${1:-}" = "--one" ]; then
  run_one "$2" "$3"
  exit 0
fi

build=$1
seconds=$2
jobs=${3:-$(nproc)}
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
fuzzers=$(find "$build/tests/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort)
echo "== $(echo "$fuzzers" | wc -w) fuzz targets for ${seconds}s each, $jobs at a time"
echo "$fuzzers" | xargs -P "$jobs" -I{} sh "$here/run.sh" --one {} "$seconds"
status=0
for fuzzer in $fuzzers; do
  summarise "$(basename "$fuzzer")" "$stamp" || status=1
done
exit $status
