#!/bin/sh
# quarnweave with audio inputs made by ffmpeg, per profile: ffprobe sees
# every stream with its codec and parameters, demultiplexing gives back each
# elementary stream byte for byte (LPCM: its samples), audio and video start
# within one frame of each other, the audio offset moves the audio, and
# dvdauthor and vcdimager accept the disc profiles.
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
  *.ac3) fmt="-c copy -f ac3" ;;
  *.dts) fmt="-c copy -f dts" ;;
  *.lpcm) fmt="-f s16be" ;;
  esac
  # shellcheck disable=SC2086
  ffmpeg_quiet -i "$1" -map "0:a:$2" $fmt "$W/back"
  cmp -s "$W/back" "$3" || fail "$1: audio stream $2 differs from $(basename "$3")"
}

# profile video audio... : codec:rate of each audio stream
while read -r profile video audios codecs; do
  out="$W/f$profile-$(echo "$audios" | tr ',' '-').mpg"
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
done <<EOT
1 vcd.m1v a44.mp2 mp2:44100
4 svcd.m2v a44.mp2 mp2:44100
8 pal.m2v a.ac3 ac3:48000
8 pal.m2v a.lpcm pcm_dvd:48000
8 pal.m2v a.dts dts:48000
8 pal.m2v a.ac3,a48.mp2 ac3:48000,mp2:48000
0 vcd.m1v a48.mp2 mp2:48000
3 pal.m2v a48.mp2 mp2:48000
1 - a44.mp2 mp2:44100
EOT

# The audio offset moves the audio by the requested time.
"$QW" -v 0 -f 8 -A 200 -o "$W/late.mpg" "$W/pal.m2v" "$W/a.ac3"
d=$(awk -v a="$(probe "$W/late.mpg" a:0 start_time)" -v b="$(probe "$W/f8-a.ac3.mpg" a:0 start_time)" \
  'BEGIN { printf "%.3f", a - b }')
expect_eq "audio moved by -A 200" 0.200 "$d"

# LPCM parameters: 96 kHz, one channel; the sub-header says so.
sine "$W/m96.lpcm" 96000 1 -c:a pcm_s16be -f s16be
"$QW" -v 0 -f 8 -L 96000:1:16 -o "$W/l96.mpg" "$W/pal.m2v" "$W/m96.lpcm"
expect_eq "-L 96000:1:16" "pcm_dvd:96000:1" \
  "$(probe "$W/l96.mpg" a:0 codec_name):$(probe "$W/l96.mpg" a:0 sample_rate):$(probe "$W/l96.mpg" a:0 channels)"
same_audio "$W/l96.mpg" 0 "$W/m96.lpcm"

if command -v dvdauthor >/dev/null 2>&1; then
  dvdauthor_accepts "$W/f8-a.ac3.mpg" PAL
  dvdauthor_accepts "$W/f8-a.lpcm.mpg" PAL
  echo "ok: dvdauthor accepts AC3 and LPCM"
else
  echo "note: dvdauthor not installed, not checked"
fi
if command -v vcdimager >/dev/null 2>&1; then
  vcdimager_accepts "$W/f1-a44.mp2.mpg" vcd2
  vcdimager_accepts "$W/f4-a44.mp2.mpg" svcd
  echo "ok: vcdimager accepts VCD and SVCD with audio"
else
  echo "note: vcdimager not installed, not checked"
fi
