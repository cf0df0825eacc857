#!/bin/sh
# quarncheck on streams no one here wrote (ffmpeg's disc targets and
# elementary streams: they must come out clean but for what is really wrong
# with them), on damaged copies of them, each of which must be flagged, and
# on our own encoder's and multiplexer's discs beside dvdauthor and vcdimager.
# quarncheck.sh QUARNCHECK Y4MGEN QUARNPRESS QUARNWEAVE
. "$(dirname "$0")/lib.sh"
CHECK=$1 Y4MGEN=$2 PRESS=$3 WEAVE=$4
require_tool ffmpeg jq perl
make_workdir

# counts FILE [options]: the violation counts of a check as "kind=n,...".
counts() {
  f=$1
  shift
  "$CHECK" --json "$@" "$f" | jq -r '[.counts | to_entries[] | "\(.key)=\(.value)"] | join(",")'
}
expect_counts() {  # expect_counts NAME EXPECTED FILE [options]
  name=$1 want=$2
  shift 2
  expect_eq "$name" "$want" "$(counts "$@")"
}
# expect_flagged NAME KIND FILE: the check fails with at least one KIND.
expect_flagged() {
  status=0
  "$CHECK" --json "$3" >"$WORK/flagged.json" || status=$?
  [ "$status" -eq 1 ] || fail "$1: exit status $status, expected 1"
  n=$(jq -r ".counts[\"$2\"] // 0" "$WORK/flagged.json")
  [ "$n" -gt 0 ] || fail "$1: no $2 violation in $(jq -c .counts "$WORK/flagged.json")"
  echo "ok: $1 flagged ($2: $n)"
}
# damage IN OUT PERL: OUT is IN with the Perl expression applied to $d.
damage() {
  perl -e 'local $/; open F, "<", $ARGV[0] or die; binmode F; $d = <F>; eval $ARGV[2]; die $@ if $@;
           open O, ">", $ARGV[1] or die; binmode O; print O $d' "$1" "$2" "$3"
}

# --- The command line ------------------------------------------------------
printf 'not an mpeg stream\n' >"$WORK/text.txt"
expect_status "no input" 2 "no input file" "$CHECK"
expect_status "unknown format" 2 "--format must be" "$CHECK" --format laserdisc "$WORK/text.txt"
expect_status "unknown option" 2 "^quarncheck: unrecognized option '--frobnicate'" "$CHECK" --frobnicate "$WORK/text.txt"
expect_status "missing file" 3 "cannot open $WORK/none.mpg" "$CHECK" "$WORK/none.mpg"
expect_status "not a stream" 3 "neither an MPEG video elementary stream nor a program stream" \
  "$CHECK" "$WORK/text.txt"

# --- ffmpeg's disc targets ---------------------------------------------------
# What is wrong with all of them: ffmpeg ends no video with a sequence end
# code, and no VCD or SVCD with a program end code (DVD titles need none).
target() {  # target NAME SIZE RATE AUDIO-RATE
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3" \
    -f lavfi -i "sine=frequency=440:sample_rate=$4" -t 2 -aspect 4:3 -target "$1" \
    "$WORK/$1.mpg" || fail "ffmpeg could not make $1"
}
target pal-dvd 720x576 25 48000
target ntsc-dvd 720x480 30000/1001 48000
target pal-vcd 352x288 25 44100
target pal-svcd 480x576 25 44100
expect_counts "ffmpeg pal-dvd" "syntax=1" "$WORK/pal-dvd.mpg"
expect_counts "ffmpeg ntsc-dvd" "syntax=1" "$WORK/ntsc-dvd.mpg"
expect_counts "ffmpeg pal-vcd" "syntax=2" "$WORK/pal-vcd.mpg"
expect_counts "ffmpeg pal-svcd" "syntax=2" "$WORK/pal-svcd.mpg"
expect_eq "pal-dvd guessed" "dvd" "$("$CHECK" --json "$WORK/pal-dvd.mpg" | jq -r .figures.format)"
expect_eq "pal-vcd guessed" "vcd" "$("$CHECK" --json "$WORK/pal-vcd.mpg" | jq -r .figures.format)"
expect_eq "pal-svcd guessed" "svcd" "$("$CHECK" --json "$WORK/pal-svcd.mpg" | jq -r .figures.format)"
"$CHECK" "$WORK/pal-dvd.mpg" | grep -q "stream 0xE0: the stream does not end with a sequence end code" ||
  fail "pal-dvd: the missing sequence end code is not the one violation"
"$CHECK" "$WORK/pal-vcd.mpg" | grep -q "program stream: no program end code" ||
  fail "pal-vcd: the missing program end code is not reported"
# The same VCD held to DVD's rules breaks them.
status=0
"$CHECK" --format dvd "$WORK/pal-vcd.mpg" >"$WORK/as-dvd.txt" || status=$?
expect_eq "pal-vcd as a dvd: status" 1 "$status"
grep -q "352x288 is not a dvd picture size\|dvd needs an MPEG-2 program stream" "$WORK/as-dvd.txt" ||
  fail "pal-vcd as a dvd: $(cat "$WORK/as-dvd.txt")"

# --- ffmpeg's elementary streams ----------------------------------------------
"$Y4MGEN" -v 0 --size 352x288 --rate 25:1 --frames 25 --output "$WORK/cif.y4m"
ffmpeg -nostdin -v error -y -i "$WORK/cif.y4m" -c:v mpeg2video -b:v 2M -minrate 2M -maxrate 2M \
  -bufsize 1M -bf 2 "$WORK/cbr.m2v"
ffmpeg -nostdin -v error -y -i "$WORK/cif.y4m" -c:v mpeg1video -b:v 1M -bf 2 "$WORK/es.m1v"
ffmpeg -nostdin -v error -y -i "$WORK/cif.y4m" -c:v mpeg2video -q:v 4 "$WORK/vbr.m2v"
expect_counts "ffmpeg constant-rate MPEG-2" "syntax=1" "$WORK/cbr.m2v"
expect_counts "ffmpeg MPEG-1" "syntax=1" "$WORK/es.m1v"
# Without -maxrate ffmpeg declares 104857200 bit/s, above main level's 15
# Mbit/s, and a 6 KiB VBV buffer that its 6.5 KiB pictures cannot fit.
expect_eq "ffmpeg variable-rate MPEG-2" "profile-level,syntax,vbv-underflow" \
  "$("$CHECK" --json "$WORK/vbr.m2v" | jq -r '.counts | keys | join(",")')"

# Every header, listed with --headers.
"$CHECK" --headers "$WORK/cbr.m2v" >"$WORK/headers.txt" || true
expect_eq "picture headers listed" 25 "$(grep -c ': video: picture header [0-9]*: [IPB], temporal_reference' "$WORK/headers.txt")"
expect_eq "groups listed" 3 "$(grep -c ': video: group of pictures [0-9]*: time code 00:00:0' "$WORK/headers.txt")"
grep -q "video: sequence header: 352x288, aspect code 2, frame_rate_code 3, bit_rate 5000 (x400)" \
  "$WORK/headers.txt" || fail "no sequence header line: $(head -3 "$WORK/headers.txt")"

# --- Damaged copies: each must be flagged --------------------------------------
DVD=$WORK/pal-dvd.mpg
# A pack's SCR taken from 20 packs later (forward), or earlier (backward).
damage "$DVD" "$WORK/scr-forward.mpg" 'substr($d, 30*2048+4, 6) = substr($d, 50*2048+4, 6)'
damage "$DVD" "$WORK/scr-backward.mpg" 'substr($d, 50*2048+4, 6) = substr($d, 30*2048+4, 6)'
expect_flagged "SCR moved forward" scr-order "$WORK/scr-forward.mpg"
expect_flagged "SCR moved backward" scr-order "$WORK/scr-backward.mpg"
# Every pack's program_mux_rate lowered from 25200 to 10000 units.
damage "$DVD" "$WORK/mux-low.mpg" 'for ($p = 0; $p < length $d; $p += 2048) { substr($d, $p+10, 3) = "\x00\x9c\x43" }'
expect_flagged "mux rate lowered" scr-rate "$WORK/mux-low.mpg"
# The video packets' P-STD buffer field shrunk from 230 KiB to 10 KiB.
damage "$DVD" "$WORK/pstd.mpg" '$n = ($d =~ s/(\x00\x00\x01\xe0..\x80[\xc1\x81]..{5,10}?)\x10\x60[\xe0-\xe8]/$1\x10\x60\x0a/gs); die "no P-STD field" unless $n'
expect_flagged "P-STD buffer shrunk" std-overflow "$WORK/pstd.mpg"
# 30000 bytes cut from the middle.
damage "$DVD" "$WORK/cut.mpg" 'substr($d, 150000, 30000) = ""'
expect_flagged "bytes cut from a program stream" sync "$WORK/cut.mpg"

ES=$WORK/cbr.m2v
# 300000 zero bytes (legal stuffing) before the 10th picture: it cannot fit.
damage "$ES" "$WORK/inflated.m2v" '$n = 0; while ($d =~ /\x00\x00\x01\x00/g) { if (++$n == 10) { substr($d, pos($d) - 4, 0) = "\0" x 300000; last } }'
expect_flagged "picture inflated past the VBV" vbv-underflow "$WORK/inflated.m2v"
# frame_rate_code 0 in the first sequence header.
damage "$ES" "$WORK/rate0.m2v" 'substr($d, 7, 1) = chr(ord(substr($d, 7, 1)) & 0xF0)'
expect_flagged "forbidden frame_rate_code" syntax "$WORK/rate0.m2v"
"$CHECK" "$WORK/rate0.m2v" | grep -q "frame_rate_code 0 is forbidden" || fail "frame_rate_code 0 not named"
damage "$ES" "$WORK/cut.m2v" 'substr($d, length($d) / 2, 20000) = ""'
expect_flagged "bytes cut from an elementary stream" temporal-reference "$WORK/cut.m2v"

# --- Outputs: CSV rows and a plot ----------------------------------------------
"$CHECK" --stats "$WORK/stats.csv" --plot "$WORK/plot.svg" "$WORK/pal-dvd.mpg" >/dev/null || true
expect_eq "CSV rows (header and 50 pictures)" 51 "$(wc -l <"$WORK/stats.csv")"
expect_eq "CSV I pictures" 4 "$(cut -d, -f4 "$WORK/stats.csv" | grep -c '^I$')"
head -c 5 "$WORK/plot.svg" | grep -q "<svg" || fail "the plot is not an SVG"
if command -v rsvg-convert >/dev/null 2>&1; then
  rsvg-convert "$WORK/plot.svg" -o "$WORK/plot.png" || fail "rsvg-convert cannot render the plot"
  echo "ok: the plot renders"
fi

# --- Our own discs -----------------------------------------------------------
"$Y4MGEN" -v 0 --size 720x576 --rate 25:1 --frames 25 --output "$WORK/sd.y4m"
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a mp2 \
  -b:a 224k "$WORK/a48.mp2"
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:a mp2 \
  -b:a 224k "$WORK/a44.mp2"
"$PRESS" -v 0 -f 8 -o "$WORK/ours.m2v" "$WORK/sd.y4m"
"$WEAVE" -v 0 -f 8 -o "$WORK/ours-dvd.mpg" "$WORK/ours.m2v" "$WORK/a48.mp2"
expect_status "our DVD video" 0 "" "$CHECK" "$WORK/ours.m2v"
expect_status "our DVD" 0 "" "$CHECK" "$WORK/ours-dvd.mpg"
# LPCM: its access units are cut by its byte rate, its rate is its own.
ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 \
  -f s16be "$WORK/a48.lpcm"
"$WEAVE" -v 0 -f 8 -o "$WORK/ours-lpcm.mpg" "$WORK/ours.m2v" "$WORK/a48.lpcm"
expect_status "our DVD with LPCM" 0 "" "$CHECK" "$WORK/ours-lpcm.mpg"
expect_eq "LPCM seen" "48000 Hz, 1536000 bit/s" \
  "$("$CHECK" --json "$WORK/ours-lpcm.mpg" | jq -r '.figures["stream 0xBD/0xA0.audio"]' | sed 's/^[0-9]* frames, //')"
# Film with 3:2 pulldown: the buffers must hold; quarnpress's groups of 16
# film pictures (40 fields, DVD allows 36) are reported, not failed on.
"$Y4MGEN" -v 0 --size 720x480 --rate 24000:1001 --frames 24 --output "$WORK/film.y4m"
"$PRESS" -v 0 -f 8 -p -o "$WORK/film.m2v" "$WORK/film.y4m" 2>/dev/null
"$WEAVE" -v 0 -f 8 -o "$WORK/film.mpg" "$WORK/film.m2v" "$WORK/a48.mp2"
kinds=$("$CHECK" --json "$WORK/film.mpg" | jq -r '.counts | keys | join(",")')
case ",$kinds," in
  *,std-*|*,vbv-*|*,timestamps,*|*,scr-*) fail "our pulldown DVD: $kinds" ;;
esac
echo "ok: our pulldown DVD keeps its buffers (found: ${kinds:-nothing})"
"$PRESS" -v 0 -f 1 -o "$WORK/ours.m1v" "$WORK/cif.y4m"
"$WEAVE" -v 0 -f 1 -o "$WORK/ours-vcd.mpg" "$WORK/ours.m1v" "$WORK/a44.mp2"
expect_status "our VCD" 0 "" "$CHECK" "$WORK/ours-vcd.mpg"
if command -v dvdauthor >/dev/null 2>&1; then dvdauthor_accepts "$WORK/ours-dvd.mpg" PAL; fi
if command -v vcdimager >/dev/null 2>&1; then vcdimager_accepts "$WORK/ours-vcd.mpg" vcd2; fi
echo "quarncheck: all checks passed"
