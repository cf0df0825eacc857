#!/bin/sh
# Regenerates the committed seeds of mux_whole_fuzz and audio_refusal_fuzz
# from tiny streams made by ffmpeg (and a hand-made subtitle record):
#   sh tests/fuzz/make_seeds.sh
# Each seed stays small (a few frames at 64x48, a few audio frames) so that
# the fuzzer's mutations reach every part of it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
whole="$here/corpus/mux_whole_fuzz"
refusal="$here/corpus/audio_refusal_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$whole" "$refusal"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# --- elementary streams -------------------------------------------------------
ff -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v mpeg1video -g 4 -bf 1 \
  -b:v 300k -f mpeg1video "$tmp/v1.m1v"
ff -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v mpeg2video -g 3 -bf 2 \
  -b:v 400k -f mpeg2video "$tmp/v2.m2v"
# Two sequences one after the other: a split point at the sequence end.
ff -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mpeg2video -g 3 \
  -b:v 400k -f mpeg2video "$tmp/v3.m2v"
cat "$tmp/v3.m2v" "$tmp/v3.m2v" > "$tmp/two_sequences.m2v"
# Still pictures: intra-only, flat so that each picture is small.
ff -f lavfi -i color=c=gray:size=352x240:rate=25 -frames:v 2 -c:v mpeg1video -g 1 \
  -b:v 1000k -f mpeg1video "$tmp/stills.m1v"
ff -f lavfi -i color=c=gray:size=480x480:rate=25 -frames:v 2 -c:v mpeg2video -g 1 \
  -b:v 2000k -f mpeg2video "$tmp/stills.m2v"
ff -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.1 -c:a mp2 -b:a 64k -ac 1 \
  -f mp2 "$tmp/a.mp2"
ff -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.06 -c:a ac3 -b:a 64k -ac 1 \
  -f ac3 "$tmp/a.ac3"
ff -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.03 -c:a dca -strict -2 -ac 2 \
  -f dts "$tmp/a.dts"
ff -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.02 -ac 2 -f s16be "$tmp/a.lpcm"

# One subtitle record: "SUBTITLE", header length 24, version 3.0, payload
# length 64, 90 kHz time 0, presentation time 0.5 s (a little-endian
# double), then the payload, whose first byte is the sub-stream id.
{
  printf 'SUBTITLE\030\000\000\000\000\000\003\000\100\000\000\000\000\000\000\000'
  printf '\000\000\000\000\000\000\340\077'
  printf '\040'
  head -c 63 /dev/zero | tr '\000' '\063'
} > "$tmp/sub.rec"

# --- mux_whole_fuzz: option bytes, then [name byte, 16-bit length, bytes]... ----
byte() { printf "\\$(printf %03o "$1")"; }
input() {  # input NAME_BYTE FILE
  n=$(wc -c < "$2")
  byte "$1"; byte $((n >> 8)); byte $((n & 255)); cat "$2"
}
# seed NAME PROFILE SWITCHES SECTOR_PPP_RATE VOFFSET AOFFSET RUNIN_END PARAMS INPUT...
seed() {
  name=$1; shift
  out="$whole/$name"
  { byte "$1"; byte "$2"; byte "$3"; byte "$4"; byte "$5"; byte "$6"; byte "$7"; } > "$out"
  shift 7
  for f in "$@"; do
    case $f in *.lpcm) input 1 "$tmp/$f" ;; *) input 0 "$tmp/$f" ;; esac >> "$out"
  done
}
# Switches: 1 -H, 2 VBR, 4 CBR, 8 no split, 16 MPEG-2, 32 small segments,
# 64 index, 128 short fetches.
seed generic_mpeg1     0 64  96  0 0 0   0   v1.m1v a.mp2
seed generic_mpeg1_H   0 65  104  0 0 0   0   v1.m1v a.mp2
seed generic_audio     0 0   0   0 0 0   0   a.mp2
seed vcd               1 64  0   0 0 0   0   v1.m1v a.mp2
seed user_vcd          2 128 96  0 0 2   0   v1.m1v a.mp2
seed generic_mpeg2     3 66  160  0 0 0   0   v2.m2v a.ac3
seed svcd              4 64  0   0 0 0   0   v2.m2v a.mp2
seed user_svcd_split   5 96  160 0 0 0   0   two_sequences.m2v a.mp2
seed vcd_stills        6 0   0   0 0 0   0   stills.m1v
seed svcd_stills       7 0   0   0 0 0   0   stills.m2v a.mp2
seed dvd               8 64  0   0 0 0   0   v2.m2v a.ac3 a.lpcm
seed dvd_subtitles     8 64  0   5 251 0 4   v2.m2v sub.rec a.dts
seed dvd_split         8 96  0   0 0 32  0   two_sequences.m2v a.ac3
seed generic_dvd       9 64  0   0 0 0   1   v2.m2v a.lpcm a.dts

# --- audio_refusal_fuzz: scanner byte, parameter byte, the stream ------------
refusal_seed() {  # refusal_seed NAME SCANNER PARAMS FILE
  { byte "$2"; byte "$3"; cat "$tmp/$4"; } > "$refusal/$1"
}
refusal_seed mpeg_audio 0 0   a.mp2
refusal_seed ac3        1 16  a.ac3
refusal_seed dts        2 0   a.dts
refusal_seed lpcm       3 1   a.lpcm
refusal_seed subtitles  4 12  sub.rec
# Each scanner on another's stream.
refusal_seed ac3_as_mpeg_audio 0 32 a.ac3
refusal_seed dts_as_ac3        1 0  a.dts
refusal_seed mp2_as_dts        2 48 a.mp2

ls -l "$whole" "$refusal"
