#!/bin/sh
# Encodes generated clips in many configurations and checks every stream
# with ffmpeg: a silent decode at -v error, the input's frame count, the
# encoder's own reconstruction matching ffmpeg's decode (> 50 dB per plane
# on average and >= 55 dB luma on every picture, so the two differ at most
# by IDCT rounding) and a sane PSNR against the source.
# Usage: encode_decode.sh Y4MGEN QUARNPRESS [CASE-FILTER]
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
FILTER=${3:-}
require_tool ffmpeg ffprobe
make_workdir

# psnr_planes A B: "y u v" PSNR of B against A. Both clocks restart and
# count frames, so the pictures pair by display order: a stream with B
# pictures starts later, and a 3:2 pulldown decode carries the irregular
# timestamps of its repeated fields.
psnr_planes() {
  ffmpeg -nostdin -hide_banner -v error -i "$1" -i "$2" -filter_complex \
    "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr=shortest=1:stats_file=-" \
    -f null - 2>/dev/null |
    awk '{for (i = 1; i <= NF; i++) { split($i, kv, ":"); if (kv[1] ~ /^psnr_[yuv]$/) { v = (kv[2] == "inf") ? 99 : kv[2]; s[kv[1]] += v; } } n++}
         END { if (n == 0) print "0 0 0"; else printf "%.2f %.2f %.2f\n", s["psnr_y"]/n, s["psnr_u"]/n, s["psnr_v"]/n }'
}

# run_case NAME FRAMES "Y4MGEN OPTIONS" "QUARNPRESS OPTIONS" MIN_SOURCE_PSNR
run_case() {
  name=$1 frames=$2 gen=$3 enc=$4 min_psnr=$5
  case $name in *$FILTER*) ;; *) return 0 ;; esac
  clip="$WORK/$name.y4m" stream="$WORK/$name.mpv" recon="$WORK/$name.recon.y4m"
  # shellcheck disable=SC2086
  "$Y4MGEN" -v 0 --frames "$frames" $gen --output "$clip"
  # shellcheck disable=SC2086
  "$QUARNPRESS" $enc --recon "$recon" -o "$stream" "$clip" 2>"$WORK/$name.log" \
    || fail "$name: quarnpress failed: $(tail -5 "$WORK/$name.log")"
  ffmpeg_quiet -i "$stream" -f null -
  decoded=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$stream")
  [ "$decoded" = "$frames" ] || fail "$name: ffmpeg decoded $decoded frames, expected $frames"
  # passthrough: one output frame per decoded picture, whatever timestamps
  # ffmpeg guesses for a raw elementary stream.
  ffmpeg_quiet -i "$stream" -fps_mode passthrough -f yuv4mpegpipe -pix_fmt yuv420p \
    "$WORK/$name.dec.y4m"
  set -- $(psnr_planes "$WORK/$name.dec.y4m" "$recon")
  for p in "$1" "$2" "$3"; do
    awk -v p="$p" 'BEGIN { exit !(p > 50) }' || fail "$name: reconstruction differs from ffmpeg's decode (PSNR y u v: $*)"
  done
  recon_psnr="$*"
  # The average hides a picture predicted from something else than what the
  # stream signals; IDCT rounding alone stays far above this on every one.
  recon_min=$(psnr_y_min "$WORK/$name.dec.y4m" "$recon")
  awk -v p="$recon_min" 'BEGIN { exit !(p >= 55) }' ||
    fail "$name: a reconstructed picture differs from ffmpeg's decode (lowest PSNR-Y $recon_min)"
  recon_psnr="$recon_psnr, lowest Y $recon_min"
  set -- $(psnr_planes "$clip" "$WORK/$name.dec.y4m")
  awk -v p="$1" -v m="$min_psnr" 'BEGIN { exit !(p >= m) }' || fail "$name: PSNR-Y against the source $1 < $min_psnr"
  echo "ok: $name: $decoded frames, source PSNR-Y $1 dB, recon vs decode $recon_psnr"
}

SD_PAL="--size 720x576 --rate 25:1"
SD_NTSC="--size 720x480 --rate 30000:1001 --aspect 10:11"

run_case mpeg1-generic  12 "--size 352x288 --content pattern" "-f 0" 25
run_case vcd-pal        15 "--size 352x288 --content pan" "-f 1" 25
run_case vcd-ntsc       15 "--size 352x240 --rate 30000:1001 --aspect 10:11" "-f 1" 25
run_case vcd-stretched  12 "--size 352x288 --content cut --cut-at 6" "-f 2 -b 2000" 25
run_case mpeg2-generic  12 "--size 720x576" "-f 3 -b 6000" 28
run_case svcd-pal       12 "--size 480x576 --aspect 59:36 --content pan" "-f 4" 25
run_case dvd-pal        15 "$SD_PAL --content pan" "-f 8" 28
run_case dvd-ntsc       15 "$SD_NTSC --content pattern" "-f 8 -B 2" 28
run_case dvd-interlaced 12 "$SD_PAL --interlace t --content pan" "-f 8 -I 1" 28
run_case dvd-fields     12 "$SD_PAL --interlace t --content pan" "-f 8 -I 2" 28
run_case dvd-fields-bff 10 "$SD_NTSC --interlace b" "-f 8 -I 2" 28
run_case dvd-pulldown   12 "--size 720x480 --rate 24000:1001 --aspect 10:11" "-f 8 -p" 28
run_case dvd-closed     18 "$SD_PAL --content cut" "-f 8 -c -g 6 -G 6" 28
run_case dvd-split      12 "$SD_PAL" "-f 8 -S 1" 28
run_case dvd-threads1   10 "$SD_PAL --content pan" "-f 8 -t 1" 28
run_case dvd-threads2   10 "$SD_PAL --content pan" "-f 8 -t 2" 28
run_case dvd-threads15  10 "$SD_PAL --content pan" "-f 8 -t 15" 28
run_case atsc-480i      10 "--size 704x480 --rate 30000:1001 --interlace t --aspect 10:11" "-f 10" 28
run_case atsc-480p      10 "--size 704x480 --rate 30000:1001 --aspect 10:11" "-f 11" 28
run_case atsc-720p       6 "--size 1280x720 --rate 60000:1001 --aspect 1:1" "-f 12" 28
run_case atsc-1080i      4 "--size 1920x1088 --rate 30000:1001 --interlace t --aspect 1:1" "-f 13" 28
run_case padded-size    10 "--size 330x250 --aspect 1:1" "-f 3 -b 4000" 25
run_case vcd-still       3 "--size 352x288 --content cut --cut-at 1" "-f 6" 25
run_case svcd-still      3 "--size 480x576 --aspect 59:36 --content cut --cut-at 1" "-f 7" 25
# Motion compensation: every B-group length, frame and field pictures of
# either field order, dual prime in frame and field pictures, pulldown.
run_case m1-progressive 12 "$SD_PAL --content pan" "-f 8 -B 0" 28
run_case m2-progressive 12 "$SD_PAL --content pan" "-f 8 -B 1" 28
run_case m3-progressive 12 "$SD_PAL --content pan" "-f 8 -B 2" 28
run_case m4-progressive 13 "$SD_PAL --content pan" "-f 8 -B 3" 28
run_case m1-interlaced  10 "$SD_PAL --interlace t --content pattern" "-f 8 -I 1 -B 0" 28
run_case m4-interlaced  13 "$SD_PAL --interlace t --content pattern" "-f 8 -I 1 -B 3" 28
run_case m1-fields-tff  10 "$SD_PAL --interlace t --content pan" "-f 8 -I 2 -B 0" 28
run_case m3-fields-tff  10 "$SD_PAL --interlace t --content pattern" "-f 8 -I 2 -B 2" 28
run_case m4-fields-bff  13 "$SD_NTSC --interlace b --content pan" "-f 8 -I 2 -B 3" 28
run_case m2-fields-bff  10 "$SD_NTSC --interlace b --content pattern" "-f 8 -I 2 -B 1" 28
run_case dualprime-tff  10 "$SD_PAL --interlace t --content pan" "-f 3 -b 6000 -I 1 -B 0 --dual-prime" 28
run_case dualprime-bff  10 "$SD_NTSC --interlace b --content pattern" "-f 3 -b 6000 -I 1 -B 0 --dual-prime" 28
run_case dualprime-fields 10 "$SD_PAL --interlace t --content pan" "-f 3 -b 6000 -I 2 -B 0 --dual-prime" 28
run_case dualprime-fields-bff 10 "$SD_NTSC --interlace b --content pattern" "-f 3 -b 6000 -I 2 -B 0 --dual-prime" 28
run_case pulldown-m1    12 "--size 720x480 --rate 24000:1001 --aspect 10:11 --content pan" "-f 8 -p -B 0" 28
run_case pulldown-m3    13 "--size 720x480 --rate 24000:1001 --aspect 10:11 --content pan" "-f 8 -p -B 2" 28
run_case vcd-m1         12 "--size 352x288 --content pattern" "-f 1 -B 0" 25
run_case vcd-m4         13 "--size 352x240 --rate 30000:1001 --aspect 10:11 --content pan" "-f 1 -B 3" 25
# Wide windows: f_code 5 (P pictures of MPEG-1 reach +-127 pels).
run_case wide-search-mpeg2 8 "$SD_PAL --interlace t --content pan" "-f 3 -b 8000 -r 64 -B 1 -I 2" 28
run_case wide-search-mpeg1 8 "--size 352x288 --content pan" "-f 0 -r 42 -B 2" 25
echo "all encode/decode checks passed"
