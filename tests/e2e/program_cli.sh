#!/bin/sh
# What the six programs do alike on their command lines: -h/--help,
# --version, usage failures, the refusal to write binary output to a
# terminal; quarnpress's --show-settings and thread default; the manual
# pages and the bash completion, as installed.
# Usage: program_cli.sh BUILD_DIR SOURCE_DIR VERSION Y4MGEN Y4MINFO QUARNPRESS QUARNWEAVE QUARNCHECK QUARNJOIN
. "$(dirname "$0")/lib.sh"
BUILD=$1 SOURCE=$2 VERSION=$3 Y4MGEN=$4 Y4MINFO=$5 QUARNPRESS=$6 QUARNWEAVE=$7 QUARNCHECK=$8 QUARNJOIN=$9
make_workdir
# (expect_status keeps its NAME and MESSAGE in $name and $message.)

program_path() {
  case $1 in
    y4mgen) echo "$Y4MGEN" ;; y4minfo) echo "$Y4MINFO" ;; quarnpress) echo "$QUARNPRESS" ;;
    quarnweave) echo "$QUARNWEAVE" ;; quarncheck) echo "$QUARNCHECK" ;; quarnjoin) echo "$QUARNJOIN" ;;
  esac
}
PROGRAMS="y4mgen y4minfo quarnpress quarnweave quarncheck quarnjoin"

"$Y4MGEN" -v 0 --size 176x144 --frames 3 -o "$WORK/clip.y4m"

# Help, version and a bad option, the same way in every program.
for p in $PROGRAMS; do
  prog=$(program_path "$p")
  expect_status "$p -h" 0 "" "$prog" -h
  head -n 1 "$WORK/out" | grep -Eq "^Usage: $p( |\$)" || fail "$p -h: $(head -n 1 "$WORK/out")"
  mv "$WORK/out" "$WORK/$p.help"
  expect_status "$p --help" 0 "" "$prog" --help
  cmp -s "$WORK/out" "$WORK/$p.help" || fail "$p: -h and --help differ"
  expect_status "$p --version" 0 "" "$prog" --version
  expect_eq "$p --version" "$p (quarnkit) $VERSION" "$(cat "$WORK/out")"
  expect_status "$p bad option" 2 "^$p: unrecognized option '--no-such-option'\$" \
    "$prog" --no-such-option "$WORK/clip.y4m"
  grep -q "^Try '$p --help'.\$" "$WORK/err" || fail "$p: no hint to --help: $(cat "$WORK/err")"
  [ ! -s "$WORK/out" ] || fail "$p bad option: wrote to standard output"
done

# Other usage failures: status 2, "NAME: ..." and the hint.
while IFS='|' read -r p text arguments; do
  [ -n "$p" ] || continue
  # shellcheck disable=SC2086
  expect_status "$p $arguments" 2 "^$p: $text" "$(program_path "$p")" $arguments
  grep -q "^Try '$p --help'.\$" "$WORK/err" || fail "$p $arguments: no hint to --help"
done <<CASES
quarnpress|option requires an argument -- 'f'|-f
quarnpress|invalid thread count '16' \(0..15\)|-t 16 $WORK/clip.y4m
quarnweave|an output name is required|$WORK/clip.y4m
quarnweave|invalid format '10' \(allowed: 0 to 9\)|-f 10 -o $WORK/x.mpg $WORK/clip.y4m
y4mgen|unexpected argument 'extra'|extra
y4minfo|option '--raw' requires an argument|--raw
quarncheck|no input file|
quarncheck|--format needs a value|--format
quarnjoin|no output given|seg.m2v
quarnjoin|no segments given|-o joined.m2v
CASES

# --show-settings: the options as the format's presets and the input
# complete them, and nothing encoded.
expect_status "DVD settings" 0 "" "$QUARNPRESS" --show-settings -f 8 -o "$WORK/none.m2v" "$WORK/clip.y4m"
[ ! -e "$WORK/none.m2v" ] || fail "--show-settings wrote the output"
setting() { sed -n "s/^$1  *//p" "$WORK/out"; }
expect_eq "DVD bit rate" "7500.0 kbit/s (maximum)" "$(setting 'bit rate (-b)')"
expect_eq "DVD quantiser floor" "8" "$(setting 'quantiser floor (-q)')"
expect_eq "DVD video buffer" "230 KB" "$(setting 'video buffer (-V)')"
expect_eq "DVD GOP" "7..15 frames" "$(setting 'GOP length (-g, -G)')"
expect_eq "DVD header every GOP" "yes" "$(setting 'header every GOP (--header-every-gop)')"
expect_status "VCD settings over given ones" 0 "replaces the given bit rate" \
  "$QUARNPRESS" --show-settings -f 1 -b 3000 -t 0 "$WORK/clip.y4m"
expect_eq "VCD bit rate" "1151.9 kbit/s (maximum)" "$(setting 'bit rate (-b)')"
expect_eq "VCD B pictures" "2" "$(setting 'B pictures (-B)')"
expect_eq "VCD GOP" "9..15 frames" "$(setting 'GOP length (-g, -G)')"
expect_eq "threads given" "0" "$(setting 'worker threads (-t)')"
expect_status "unusable options" 1 "not supported by MPEG-1" \
  "$QUARNPRESS" --show-settings -f 1 -I 1 "$WORK/clip.y4m"
grep -q "^  8, 9 DVD .*-b 7500\*" "$WORK/quarnpress.help" || fail "--help lacks the DVD preset"

# Worker threads default to the processors besides the calling thread
# (at most 15); the stream is the same as with none.
processors=$(nproc)
expected=$((processors > 16 ? 15 : processors - 1))
expect_status "default settings" 0 "" "$QUARNPRESS" --show-settings -f 8 "$WORK/clip.y4m"
expect_eq "default worker threads on $processors processors" "$expected" "$(setting 'worker threads (-t)')"
"$QUARNPRESS" -f 8 -o "$WORK/default.m2v" "$WORK/clip.y4m" 2>/dev/null
"$QUARNPRESS" -f 8 -t 0 -o "$WORK/t0.m2v" "$WORK/clip.y4m" 2>/dev/null
cmp -s "$WORK/default.m2v" "$WORK/t0.m2v" || fail "the default threads give another stream than -t 0"
echo "ok: default threads give the stream of -t 0"

# Binary output is refused on a terminal (script gives the program a
# pseudo-terminal); text output and a named file are not.
if command -v script >/dev/null 2>&1; then
  on_tty() {  # on_tty NAME STATUS MESSAGE-ERE COMMAND: runs COMMAND with a terminal as stdout
    status=0
    script -qec "$4" /dev/null >"$WORK/tty" 2>&1 </dev/null || status=$?
    [ "$status" -eq "$2" ] || fail "$1 on a terminal: exit status $status: $(cat "$WORK/tty")"
    [ -z "$3" ] || grep -Eq -- "$3" "$WORK/tty" || fail "$1 on a terminal: no '$3' in: $(cat "$WORK/tty")"
    # Stream bytes: a YUV4MPEG2 header, or the zero bytes of MPEG start codes.
    if [ "$2" -ne 0 ] && { grep -q "YUV4MPEG2 W" "$WORK/tty" ||
                           [ "$(tr -d '\000' <"$WORK/tty" | wc -c)" -ne "$(wc -c <"$WORK/tty")" ]; }; then
      fail "$1: stream bytes reached the terminal"
    fi
    echo "ok: $1 on a terminal (exit $status)"
  }
  refused="refusing to write the .* to a terminal"
  on_tty "y4mgen" 2 "^y4mgen: $refused" "$Y4MGEN --frames 1 --size 16x16"
  on_tty "quarnpress" 2 "^quarnpress: $refused" "$QUARNPRESS -f 1 $WORK/clip.y4m"
  on_tty "quarnpress -o -" 2 "^quarnpress: $refused" "$QUARNPRESS -o - $WORK/clip.y4m"
  on_tty "quarnpress --recon -" 2 "^quarnpress: $refused" "$QUARNPRESS -o $WORK/r.m2v --recon - $WORK/clip.y4m"
  "$QUARNPRESS" -f 1 -o "$WORK/v.m1v" "$WORK/clip.y4m" 2>/dev/null
  on_tty "quarnweave -o -" 2 "^quarnweave: $refused" "$QUARNWEAVE -f 1 -o - $WORK/v.m1v"
  on_tty "y4mgen -o FILE" 0 "" "$Y4MGEN -v 0 --frames 1 --size 16x16 -o $WORK/tty.y4m"
  on_tty "quarnpress --show-settings" 0 "worker threads" "$QUARNPRESS --show-settings $WORK/clip.y4m"
  on_tty "y4minfo" 0 "frames: 3" "$Y4MINFO $WORK/clip.y4m"
else
  echo "skip: no script(1) for the terminal checks"
fi

# The manual pages and the completion, as installed.
prefix="$WORK/prefix"
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
for p in $PROGRAMS; do
  page="$prefix/share/man/man1/$p.1"
  [ -f "$page" ] || fail "$p.1 not installed"
  [ -f "$prefix/share/bash-completion/completions/$p" ] || fail "completion for $p not installed"
  # Every option --help lists is in the page (roff writes - as \-).
  for option in $(sed -nE 's/^ +(-[A-Za-z0-9]), (--[a-z0-9-]+).*/\1 \2/p; s/^ +(--[a-z0-9-]+).*/\1/p' \
                    "$WORK/$p.help"); do
    grep -qF -- "$(echo "$option" | sed 's/-/\\-/g')" "$page" || fail "$p.1 lacks $option"
  done
  if command -v groff >/dev/null 2>&1; then
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$p.1: $warnings"
  fi
  echo "ok: $p.1 renders and lists every option"
done

completion="$prefix/share/bash-completion/completions/quarnpress"
bash -n "$completion" || fail "the completion script does not parse"
# complete WORDS...: what the completion offers for the last word.
complete_words() {
  PATH="$(dirname "$QUARNPRESS"):$(dirname "$Y4MGEN"):$(dirname "$QUARNCHECK"):$PATH" bash -c '
    . "$1"; shift
    complete -p "$1" | grep -q -- "-F _quarnkit" || { echo "not registered for $1"; exit 1; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _quarnkit "$1"; echo "${COMPREPLY[*]}"' sh "$completion" "$@"
}
expect_eq "completion of quarnpress --show-s" "--show-settings" "$(complete_words quarnpress --show-s)"
expect_eq "completion of quarnpress --re" "--recon --reduce-hf --reduction-4x4 --reduction-2x2" \
  "$(complete_words quarnpress --re)"
expect_eq "completion of y4mgen -c p" "pattern pan" "$(complete_words y4mgen -c p)"
expect_eq "completion of quarncheck --format d" "dvd" "$(complete_words quarncheck --format d)"
echo "all program command-line checks passed"
