# Natural test clips for the benchmarks, sourced by bench/quality and
# bench/encode (POSIX sh). Each clip is made once with ffmpeg as YUV4MPEG2
# 4:2:0 into the cache directory and reused by later runs.
#
# The clips are slow pans and zooms over photographs from a Debian package of
# wallpapers, fetched with apt-get download and unpacked with dpkg -x into the
# cache (no root needed; the photographs never enter the source tree), and a
# zoom into the Mandelbrot set from ffmpeg's own source.
#
# Env:  QUALITY_CACHE  cache directory (default /tmp/quarn-clips)
#       FRAMES         frames per clip (default 90 SD, 45 HD)
#
# clip_list                 prints the clip names, one a line
# clip_info NAME            sets clip_w, clip_h, clip_fps, clip_interlaced
#                           (0/1), clip_rates (4 kbit/s figures), clip_frames
# clip_make NAME            makes the clip if missing; sets clip_file

clip_cache=${QUALITY_CACHE:-/tmp/quarn-clips}
clip_package=lomiri-wallpapers-16.04
clip_photos="$clip_cache/photos/usr/share/backgrounds"

clip_list() {
  echo sd-pan
  echo sd-grain
  echo sd-interlaced
  echo fractal
  echo hd-1080i
}

clip_info() {
  clip_interlaced=0 clip_fps=25 clip_w=720 clip_h=576 clip_tag=
  case $1 in
    # long-play DVD rates; the tag names the photograph, which changed
    sd-pan) clip_rates="400 700 1000 1300" clip_tag=aitzgorri ;;
    sd-grain | fractal) clip_rates="2000 3500 5000 7000" ;;
    sd-interlaced) clip_rates="2000 3500 5000 7000" clip_interlaced=1 ;;
    # ffmpeg HQ, even at quantiser 1, makes no more than 12.5 Mbit/s of it
    hd-1080i) clip_rates="5000 7000 9000 11000" clip_interlaced=1 clip_w=1920 clip_h=1080 ;;
    *) echo "clips: unknown clip $1 (known: $(clip_list | tr '\n' ' '))" >&2; return 2 ;;
  esac
  if [ "$clip_w" -gt 720 ]; then clip_frames=${FRAMES:-45}; else clip_frames=${FRAMES:-90}; fi
}

# The photographs: fetched once into the cache.
clip_fetch_photos() {
  [ -d "$clip_photos" ] && return 0
  mkdir -p "$clip_cache/deb"
  (cd "$clip_cache/deb" && apt-get download "$clip_package" >/dev/null 2>&1) || {
    echo "clips: apt-get download $clip_package failed (run apt-get update?)" >&2
    return 2
  }
  dpkg -x "$clip_cache/deb/${clip_package}"_*.deb "$clip_cache/photos"
}

# A pan over a photograph: the photograph is decoded and scaled once, held by
# the loop filter, cropped at a position moving by whole pixels at SCALE times
# the output size and scaled down, so that the motion has sub-pixel phases as
# a camera's has. clip_pan PHOTO W H SCALE DX DY FILTERS_AFTER FPS
clip_pan_filter() {
  cpf_w=$(($2 * $4)) cpf_h=$(($3 * $4))
  printf '%s' "scale=$((cpf_w * 3 / 2)):$((cpf_h * 3 / 2)):force_original_aspect_ratio=increase,loop=loop=-1:size=1:start=0,setpts=N/$8/TB,fps=$8,"
  printf '%s' "crop=$cpf_w:$cpf_h:x='$((cpf_w / 16))+n*$5':y='$((cpf_h / 16))+n*$6',"
  printf '%s' "scale=$2:$3:flags=bicubic$7"
}

clip_make() {
  clip_info "$1" || return 2
  # A clip whose making changed gets a tag, so that a cache made before
  # (or by another checkout) is not taken for it.
  clip_file="$clip_cache/$1${clip_tag:+-$clip_tag}-$clip_frames.y4m"
  [ -s "$clip_file" ] && return 0
  mkdir -p "$clip_cache"
  case $1 in
    fractal) ;;
    *) clip_fetch_photos || return 2 ;;
  esac
  # Luma grain that changes every frame, as film grain does.
  cm_grain=",noise=c0s=6:c0f=t+u:c1s=3:c1f=t+u:c2s=3:c2f=t+u"
  cm_sd=",setsar=16/15,format=yuv420p"
  case $1 in
    sd-pan)  # clean pan, 1.3 pixels a frame, over a detailed landscape
      cm_in="$clip_photos/aitzgorri_by_Aitzol_Berasategi.jpg"
      cm_vf=$(clip_pan_filter "$cm_in" 720 576 4 5.3 1.1 "$cm_sd" 25) ;;
    sd-grain)  # zoom in while panning, with grain
      cm_in="$clip_photos/picosdeeuropa_by_Aitzol_Berasategi.jpg"
      cm_vf="scale=2880:-2,loop=loop=-1:size=1:start=0,setpts=N/25/TB,fps=25,"
      cm_vf="${cm_vf}zoompan=z='1.05+0.003*on':x='iw/8+on*3.1':y='ih/8+on*1.3':d=1:s=720x576:fps=25"
      cm_vf="$cm_vf$cm_grain$cm_sd" ;;
    sd-interlaced)  # 50p diagonal pan with grain, woven into top-field-first frames
      cm_in="$clip_photos/life_by_Aitzol_Berasategi.jpg"
      cm_vf=$(clip_pan_filter "$cm_in" 720 576 4 3.3 1.7 "" 50)
      cm_vf="$cm_vf$cm_grain,tinterlace=mode=interleave_top,setfield=tff$cm_sd" ;;
    hd-1080i)  # 50p pan, woven into top-field-first frames
      cm_in="$clip_photos/seeding_by_Clements_Engelhardt.jpg"
      cm_vf=$(clip_pan_filter "$cm_in" 1920 1080 2 3.3 0.7 "" 50)
      cm_vf="$cm_vf,tinterlace=mode=interleave_top,setfield=tff,setsar=1,format=yuv420p" ;;
    fractal)  # exponential zoom by 100 into the boundary of the set (end_pts counts frames)
      cm_in=
      cm_vf="mandelbrot=size=720x576:rate=25:start_scale=0.5:end_scale=0.005:end_pts=$clip_frames:maxiter=1000$cm_sd" ;;
  esac
  if [ -n "$cm_in" ]; then
    set -- -i "$cm_in"
  else
    set -- -f lavfi -i "$cm_vf"
    cm_vf=null
  fi
  ffmpeg -nostdin -v error -y "$@" -vf "$cm_vf" -color_range tv -frames:v "$clip_frames" \
    -f yuv4mpegpipe "$clip_file.part.$$" && mv "$clip_file.part.$$" "$clip_file"
}
