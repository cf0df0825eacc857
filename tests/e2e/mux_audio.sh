#!/bin/sh
# quarnweave with audio inputs made by ffmpeg, per profile: ffprobe sees
# every stream with its codec and parameters, demultiplexing gives back each
# elementary stream byte for byte (LPCM: its samples), audio and video start
# within one frame of each other, the audio offset moves the audio, a
# damaged audio frame costs only that frame, and dvdauthor and vcdimager
# accept the disc profiles.
# Usage: mux_audio.sh QUARNWEAVE Y4MGEN
. "$(dirname "$0")/lib.sh"
QW=$1
Y4MGEN=$2
require_tool ffmpeg ffprobe
make_workdir
W=$WORK

sine() {  # sine OUT RATE CHANNELS ffmpeg-output-options
  out=$1 rate=$2 ch=$3
  shift 3
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=2" \
    -ac "$ch" "$@" "$out" || fail "ffmpeg could not make $out"
}
sine "$W/a44.mp2" 44100 2 -c:a mp2 -b:a 224k -f mp2
sine "$W/a48.mp2" 48000 2 -c:a mp2 -b:a 192k -f mp2
sine "$W/a.ac3" 48000 2 -c:a ac3 -b:a 192k -f ac3
sine "$W/a.dts" 48000 2 -c:a dca -strict -2 -f dts
# Layer III at the MPEG-2 and "2.5" sampling frequencies (ISO/IEC 13818-3:
# 576 samples a frame), without tags so the files are frames only.
have_mp3=no
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libmp3lame; then
  have_mp3=yes
  for r in 22050 8000; do
    sine "$W/l3-$r.mp3" $r 1 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3
  done
else
  echo "note: ffmpeg has no MP3 encoder, Layer III not checked"
fi
# DVD LPCM carries big-endian samples, channels interleaved.
sine "$W/a.lpcm" 48000 2 -c:a pcm_s16be -f s16be

mpeg_clip "$W/pal.m2v" mpeg2video 720x576 25:1 50 -b:v 4M -maxrate 6M -bufsize 1835k -g 12 -bf 2
mpeg_clip "$W/vcd.m1v" mpeg1video 352x288 25:1 50 -b:v 1150k -minrate 1150k -maxrate 1150k \
  -bufsize 327680 -g 15 -bf 2
mpeg_clip "$W/svcd.m2v" mpeg2video 480x576 25:1 50 -b:v 2000k -maxrate 2300k -bufsize 1835k \
  -g 12 -bf 2

probe() {  # probe FILE STREAM ENTRY
  ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1"
}

# Demultiplexes audio stream N of OUT and compares it with IN.
same_audio() {  # same_audio OUT N IN
  case $3 in
  *.mp2) fmt="-c copy -f mp2" ;;
  *.mp3) fmt="-c copy -write_xing 0 -id3v2_version 0 -f mp3" ;;
  *.ac3) fmt="-c copy -f ac3" ;;
  *.dts) fmt="-c copy -f dts" ;;
  *.lpcm) fmt="-f s16be" ;;
  esac
  # shellcheck disable=SC2086
  ffmpeg_quiet -i "$1" -map "0:a:$2" $fmt "$W/back"
  cmp -s "$W/back" "$3" || fail "$1: audio stream $2 differs from $(basename "$3")"
}

# profile video audio... : codec:rate of each audio stream
cat >"$W/cases" <<EOT
1 vcd.m1v a44.mp2 mp2:44100
4 svcd.m2v a44.mp2 mp2:44100
8 pal.m2v a.ac3 ac3:48000
8 pal.m2v a.lpcm pcm_dvd:48000
8 pal.m2v a.dts dts:48000
8 pal.m2v a.ac3,a48.mp2 ac3:48000,mp2:48000
0 vcd.m1v a48.mp2 mp2:48000
0 vcd.m1v l3-22050.mp3 mp3:22050
3 pal.m2v l3-8000.mp3 mp3:8000
3 pal.m2v a48.mp2 mp2:48000
1 - a44.mp2 mp2:44100
EOT
[ "$have_mp3" = yes ] || { grep -v mp3 "$W/cases" >"$W/cases.1"; mv "$W/cases.1" "$W/cases"; }
while read -r profile video audios codecs; do
  out="$W/f$profile-${video%.*}-$(echo "$audios" | tr ',' '-').mpg"
  inputs=""
  [ "$video" = - ] || inputs="$W/$video"
  for a in $(echo "$audios" | tr ',' ' '); do inputs="$inputs $W/$a"; done
  # shellcheck disable=SC2086
  "$QW" -v 0 -f "$profile" -o "$out" $inputs 2>"$W/err" ||
    fail "-f $profile $video $audios: exit $?: $(cat "$W/err")"
  n=0
  for want in $(echo "$codecs" | tr ',' ' '); do
    got="$(probe "$out" "a:$n" codec_name):$(probe "$out" "a:$n" sample_rate)"
    expect_eq "-f $profile $audios audio $n" "$want" "$got"
    n=$((n + 1))
  done
  expect_eq "-f $profile $audios audio streams" "$n" "$(probe "$out" a codec_name | wc -l)"
  n=0
  for a in $(echo "$audios" | tr ',' ' '); do
    same_audio "$out" $n "$W/$a"
    n=$((n + 1))
  done
  if [ "$video" != - ]; then
    vs=$(probe "$out" v:0 start_time)
    as=$(probe "$out" a:0 start_time)
    awk -v v="$vs" -v a="$as" 'BEGIN { d = v - a; if (d < 0) d = -d; exit !(d <= 0.04) }' ||
      fail "-f $profile $audios: video starts at $vs, audio at $as"
    ffmpeg_quiet -i "$out" -f null -
  fi
  echo "ok: -f $profile $video $audios"
done <"$W/cases"

# The audio offset moves the audio by the requested time.
"$QW" -v 0 -f 8 -A 200 -o "$W/late.mpg" "$W/pal.m2v" "$W/a.ac3"
d=$(awk -v a="$(probe "$W/late.mpg" a:0 start_time)" -v b="$(probe "$W/f8-pal-a.ac3.mpg" a:0 start_time)" \
  'BEGIN { printf "%.3f", a - b }')
expect_eq "audio moved by -A 200" 0.200 "$d"

# LPCM parameters: 96 kHz, one channel; the sub-header says so.
sine "$W/m96.lpcm" 96000 1 -c:a pcm_s16be -f s16be
"$QW" -v 0 -f 8 -L 96000:1:16 -o "$W/l96.mpg" "$W/pal.m2v" "$W/m96.lpcm"
expect_eq "-L 96000:1:16" "pcm_dvd:96000:1" \
  "$(probe "$W/l96.mpg" a:0 codec_name):$(probe "$W/l96.mpg" a:0 sample_rate):$(probe "$W/l96.mpg" a:0 channels)"
same_audio "$W/l96.mpg" 0 "$W/m96.lpcm"

# Subtitle records (version 3, presentation times 1.0 s and 2.0 s) each
# holding a minimal subpicture unit: the first is shown at the -T offset,
# the second one second later, as subpicture stream 0x21.
record() {  # record DOUBLE-HIGH-BYTES (octal escapes)
  printf 'SUBTITLE\030\000\000\000\000\000\003\000\013\000\000\000\000\000\000\000'
  printf "\000\000\000\000\000\000$1"
  printf '\040\000\012\000\004\000\000\000\004\001\377'
}
{ record '\360\077'; record '\000\100'; } >"$W/s.sub"
"$QW" -v 0 -f 8 -T 500:1 -o "$W/sub.mpg" "$W/pal.m2v" "$W/a.ac3" "$W/s.sub"
expect_eq "subtitle stream" "dvd_subtitle:0x21" \
  "$(probe "$W/sub.mpg" s:0 codec_name):$(probe "$W/sub.mpg" s:0 id)"
vs=$(probe "$W/sub.mpg" v:0 start_time)
times=$(ffprobe -v error -select_streams s:0 -show_entries packet=pts_time -of csv=p=0 "$W/sub.mpg" |
  awk -v v="$vs" '{ printf "%s%.2f", sep, $1 - v; sep = "," }')
expect_eq "subtitle times after the video start" "0.50,1.50" "$times"

# One damaged sync word in frame 5 of MP2 and AC3: a warning with the offset
# and the bytes skipped, exit 0, and the multiplex carries every other frame
# as it was.
packets() {  # packets FILE: audio frames ffprobe reads from it
  ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$1"
}
for case in a48.mp2:576:mp2 a.ac3:768:ac3; do
  in=${case%%:*} rest=${case#*:}
  len=${rest%%:*} fmt=${rest#*:}
  at=$((4 * len))
  cp "$W/$in" "$W/damaged.$fmt"
  printf '\000' | dd of="$W/damaged.$fmt" bs=1 seek=$at conv=notrunc 2>/dev/null
  "$QW" -v 1 -f 8 -o "$W/damaged-$fmt.mpg" "$W/pal.m2v" "$W/damaged.$fmt" 2>"$W/err" ||
    fail "damaged $fmt: exit $?: $(cat "$W/err")"
  grep -q "Input $W/damaged.$fmt: damaged audio frame at offset $at; skipped $len bytes" "$W/err" ||
    fail "damaged $fmt: no warning of the skip in: $(cat "$W/err")"
  expect_eq "damaged $fmt: frames multiplexed" $(($(packets "$W/$in") - 1)) \
    "$(packets "$W/damaged-$fmt.mpg")"
  { head -c $at "$W/$in"; tail -c +$((at + len + 1)) "$W/$in"; } >"$W/kept.$fmt"
  ffmpeg_quiet -i "$W/damaged-$fmt.mpg" -map 0:a -c copy -f "$fmt" "$W/back"
  cmp -s "$W/back" "$W/kept.$fmt" || fail "damaged $fmt: the frames kept differ from the input's"
  echo "ok: damaged $fmt frame skipped, the rest multiplexed"
done

if command -v dvdauthor >/dev/null 2>&1; then
  dvdauthor_accepts "$W/f8-pal-a.ac3.mpg" PAL
  dvdauthor_accepts "$W/f8-pal-a.lpcm.mpg" PAL
  dvdauthor_accepts "$W/sub.mpg" PAL
  dvdauthor_accepts "$W/f8-pal-a.dts.mpg" PAL
  dvdauthor_accepts "$W/f8-pal-a.ac3-a48.mp2.mpg" PAL
  echo "ok: dvdauthor accepts AC3, LPCM, DTS, two audio streams and subtitles"
else
  echo "note: dvdauthor not installed, not checked"
fi
if command -v vcdimager >/dev/null 2>&1; then
  vcdimager_accepts "$W/f1-vcd-a44.mp2.mpg" vcd2
  # VCD 2.0 audio-only track
  vcdimager_accepts "$W/f1---a44.mp2.mpg" vcd2
  vcdimager_accepts "$W/f4-svcd-a44.mp2.mpg" svcd
  echo "ok: vcdimager accepts VCD and SVCD with audio, and audio-only VCD"
else
  echo "note: vcdimager not installed, not checked"
fi
