#!/bin/sh
# Encodes a short clip in every format and picture structure with the
# encoder's reconstruction (--recon) and decodes it with ffmpeg and with
# libmpeg2's mpeg2dec: both must decode the source's number of pictures,
# silently, and the two decodes and the reconstruction must agree picture by
# picture (PSNR-Y >= 55 dB on every picture: only IDCT rounding may differ).
# A picture predicted from anything but what the stream signals, as a
# decoder reconstructs it, falls far below that.
# Usage: decoders_agree.sh Y4MGEN QUARNPRESS [CASE-PREFIX]
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
PREFIX=${3:-}
require_tool ffmpeg ffprobe mpeg2dec
make_workdir

MIN_PSNR=55

# run_case NAME FRAMES "Y4MGEN OPTIONS" "QUARNPRESS OPTIONS"
run_case() {
  name=$1 frames=$2 gen=$3 enc=$4
  case $name in "$PREFIX"*) ;; *) return 0 ;; esac
  base="$WORK/$name"
  # shellcheck disable=SC2086
  "$Y4MGEN" -v 0 --frames "$frames" $gen --output "$base.y4m"
  # shellcheck disable=SC2086
  "$QUARNPRESS" $enc --recon "$base.recon.y4m" -o "$base.mpv" "$base.y4m" 2>"$base.log" ||
    fail "$name: quarnpress failed: $(tail -5 "$base.log")"
  ffmpeg_quiet -i "$base.mpv" -fps_mode passthrough -f yuv4mpegpipe -pix_fmt yuv420p "$base.ffmpeg.y4m"
  mpeg2dec_y4m "$base.mpv" "$base.mpeg2dec.y4m"
  expect_eq "$name: pictures ffmpeg decodes" "$frames" "$(frame_count "$base.ffmpeg.y4m")"
  expect_eq "$name: pictures mpeg2dec decodes" "$frames" "$(frame_count "$base.mpeg2dec.y4m")"
  ffmpeg_recon=$(psnr_y_min "$base.ffmpeg.y4m" "$base.recon.y4m")
  mpeg2dec_recon=$(psnr_y_min "$base.mpeg2dec.y4m" "$base.recon.y4m")
  decoders=$(psnr_y_min "$base.ffmpeg.y4m" "$base.mpeg2dec.y4m")
  summary="lowest PSNR-Y ffmpeg/recon $ffmpeg_recon, mpeg2dec/recon $mpeg2dec_recon, ffmpeg/mpeg2dec $decoders"
  for p in $ffmpeg_recon $mpeg2dec_recon $decoders; do
    awk -v p="$p" -v m="$MIN_PSNR" 'BEGIN { exit !(p >= m) }' || fail "$name: $summary (< $MIN_PSNR dB)"
  done
  echo "ok: $name: $frames pictures, $summary"
  rm -f "$base".*
}

CIF="--size 352x288 --content pan"
CIF_TFF="$CIF --interlace t"
SD_NTSC="--rate 30000:1001 --aspect 10:11"

# MPEG-1 (progressive frames only). Open GOPs with 1 to 3 B pictures; at a
# low rate the second pass re-codes references whose following GOP's
# leading B pictures predict from them.
run_case mpeg1-generic-b1 30 "$CIF" "-f 0 -B 1"
run_case mpeg1-generic-b2 30 "$CIF" "-f 0 -B 2"
run_case mpeg1-generic-b3 30 "$CIF" "-f 0 -B 3"
run_case mpeg1-vcd        30 "$CIF" "-f 1"
run_case mpeg1-vcd-ntsc   30 "--size 352x240 --content pan $SD_NTSC" "-f 1"
run_case mpeg1-vcd-stretched 30 "$CIF" "-f 2 -b 2000"
run_case mpeg1-vcd-still   3 "--size 352x288 --content cut --cut-at 1" "-f 6"

# Modes chosen by cost (vector bits, B macroblocks skipped with the
# predictors' vectors), on one thread and on workers.
run_case mpeg1-cost-modes-b2 30 "$CIF" "-f 0 -B 2 --mode-decision 1"
run_case mpeg2-cost-modes-i0-b2 30 "$CIF" "-f 3 -b 800 -B 2 --mode-decision 1"
run_case mpeg2-cost-modes-i1-b2 30 "$CIF_TFF" "-f 3 -b 800 -B 2 -I 1 --mode-decision 1 -t 2"
run_case mpeg2-cost-modes-i2-b2 30 "$CIF_TFF" "-f 3 -b 600 -B 2 -I 2 --mode-decision 1"
run_case mpeg2-cost-modes-dual-prime 20 "$CIF_TFF" "-f 3 -b 800 -B 0 -I 1 --dual-prime --mode-decision 1"
# Skips by cost: macroblocks that could be skipped drop their few levels at
# low rates (B pictures of frames, interlaced frames and fields; P pictures).
run_case mpeg1-skips-by-cost-b2 30 "$CIF" "-f 0 -B 2 --mode-decision 2"
run_case mpeg2-skips-by-cost-i0-b2 30 "$CIF" "-f 3 -b 300 -B 2 --mode-decision 2"
run_case mpeg2-skips-by-cost-i1-b2 30 "$CIF_TFF" "-f 3 -b 400 -B 2 -I 1 --mode-decision 2 -t 2"
run_case mpeg2-skips-by-cost-i2-b2 30 "$CIF_TFF" "-f 3 -b 400 -B 2 -I 2 --mode-decision 2"
run_case mpeg2-skips-by-cost-p 20 "--size 352x288 --content pattern" "-f 3 -b 200 -B 0 --mode-decision 2"

# MPEG-2 frame pictures (-I 0), interlaced frames (-I 1), field pictures (-I 2).
run_case mpeg2-generic-i0-b1 30 "$CIF" "-f 3 -b 800 -B 1"
run_case mpeg2-generic-i0-b2 40 "$CIF" "-f 3 -b 800 -B 2"
run_case mpeg2-generic-i0-b3 30 "$CIF" "-f 3 -b 800 -B 3"
run_case mpeg2-generic-i1-b2 30 "$CIF_TFF" "-f 3 -b 800 -B 2 -I 1"
run_case mpeg2-generic-i2-b1 30 "$CIF_TFF" "-f 3 -b 800 -B 1 -I 2"
run_case mpeg2-generic-i2-b2 40 "$CIF_TFF" "-f 3 -b 600 -B 2 -I 2"
run_case mpeg2-generic-i2-b3 40 "$CIF_TFF" "-f 3 -b 500 -B 3 -I 2"
run_case mpeg2-generic-padded 20 "--size 330x250 --content pan --aspect 1:1" "-f 3 -b 1500"
run_case mpeg2-svcd-i0     30 "--size 480x576 --content pan" "-f 4 -I 0"
run_case mpeg2-svcd-i2     30 "--size 480x576 --content pan --interlace t" "-f 4 -I 2"
run_case mpeg2-svcd-stretched 30 "--size 480x576 --content pan --interlace t" "-f 5 -b 2500 -I 1"
run_case mpeg2-svcd-still   3 "--size 480x576 --content cut --cut-at 1" "-f 7"

run_case dvd-author-i0 30 "$CIF" "-f 8 -I 0"
run_case dvd-author-i1 30 "$CIF_TFF" "-f 8 -I 1"
run_case dvd-author-i2 30 "$CIF_TFF" "-f 8 -I 2"
run_case dvd-i0-b2     30 "$CIF" "-f 9 -B 2"
run_case dvd-i1        30 "$CIF_TFF" "-f 9 -I 1"
run_case dvd-i2-bff    30 "--size 352x240 --content pan --interlace b $SD_NTSC" "-f 9 -I 2"

# Trellis quantisation: levels chosen by rate and distortion still decode
# alike, in MPEG-1 and in MPEG-2 frame and field pictures.
run_case mpeg1-trellis       30 "$CIF" "-f 0 -B 2 --trellis"
run_case mpeg2-trellis-i0    30 "$CIF" "-f 3 -b 800 -B 2 --trellis"
run_case mpeg2-trellis-i2    30 "$CIF_TFF" "-f 3 -b 600 -B 2 -I 2 --trellis"
run_case dvd-trellis-i1      30 "$CIF_TFF" "-f 9 -I 1 --trellis"

# ATSC: standard definition at its sizes, high definition with few pictures.
run_case atsc-480i-i1 12 "--size 704x480 --content pan --interlace t $SD_NTSC" "-f 10 -I 1"
run_case atsc-480i-i2 12 "--size 704x480 --content pan --interlace t $SD_NTSC" "-f 10 -I 2"
run_case atsc-480p    12 "--size 704x480 --content pan $SD_NTSC" "-f 11"
run_case atsc-720p     6 "--size 1280x720 --content pan --rate 60000:1001 --aspect 1:1" "-f 12"
run_case atsc-1080i-i1 4 "--size 1920x1088 --content pan --interlace t --rate 30000:1001 --aspect 1:1" "-f 13 -I 1"
run_case atsc-1080i-i2 4 "--size 1920x1088 --content pan --interlace t --rate 30000:1001 --aspect 1:1" "-f 13 -I 2"
