#!/bin/sh
# What quarnpress does with hostile command lines and runs that end early:
# outputs that are inputs, refused runs next to existing outputs, inputs
# without frames, strictly parsed numbers and matrix files, a stop by
# SIGINT/SIGTERM, and a size the memory cannot hold.
# Usage: quarnpress_hardening.sh Y4MGEN QUARNPRESS
. "$(dirname "$0")/lib.sh"
Y4MGEN=$1
QUARNPRESS=$2
require_tool ffmpeg ffprobe
make_workdir

"$Y4MGEN" -v 0 --size 64x48 --frames 3 --output "$WORK/clip.y4m"
clip_md5=$(md5_of "$WORK/clip.y4m")
seq 1 128 >"$WORK/matrices.txt"

# ---- an output that is an input is refused before anything is written ----
cd "$WORK"
cp clip.y4m in.y4m
ln -s in.y4m symlink.y4m
ln in.y4m hardlink.y4m
in_md5=$(md5_of in.y4m)
matrices_md5=$(md5_of matrices.txt)
while IFS='|' read -r name args message; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  expect_status "$name" 2 "$message" "$QUARNPRESS" $args <in.y4m
  expect_eq "$name: input kept" "$in_md5" "$(md5_of in.y4m)"
  expect_eq "$name: matrix file kept" "$matrices_md5" "$(md5_of matrices.txt)"
done <<'EOF'
stream over the input|-o in.y4m in.y4m|output 'in.y4m' is the input 'in.y4m'; refusing to overwrite it
stream over a symbolic link to it|-o symlink.y4m in.y4m|output 'symlink.y4m' is the input 'in.y4m'
stream over a hard link to it|-o hardlink.y4m in.y4m|output 'hardlink.y4m' is the input 'in.y4m'
reconstruction over the input|-o s.m1v --recon in.y4m in.y4m|output 'in.y4m' is the input
stream over standard input's file|-o in.y4m|output 'in.y4m' is the input 'standard input'
stream over the matrix file|-o matrices.txt --custom-matrices matrices.txt in.y4m|output 'matrices.txt' is the input 'matrices.txt'
stream and reconstruction in one file|-o same.m1v --recon ./same.m1v in.y4m|outputs 'same.m1v' and './same.m1v' \(--recon\) are the same file
EOF
[ ! -e same.m1v ] || fail "a refused run created same.m1v"
expect_status "standard output appended to the input" 2 "output 'standard output' is the input" \
  sh -c '"$1" in.y4m >>in.y4m' sh "$QUARNPRESS"
expect_eq "standard output appended to the input: input kept" "$in_md5" "$(md5_of in.y4m)"
cd - >/dev/null

# ---- a run refused before its first picture changes no output ----
printf 'older stream\n' >"$WORK/existing.m2v"
printf 'older reconstruction\n' >"$WORK/existing-recon.y4m"
for recon in existing-recon.y4m new-recon.y4m; do
  expect_status "refused run beside $recon" 1 "must specify bit-rate" \
    "$QUARNPRESS" -f 3 -o "$WORK/existing.m2v" --recon "$WORK/$recon" "$WORK/clip.y4m"
  expect_eq "existing stream kept" "older stream" "$(cat "$WORK/existing.m2v")"
done
expect_eq "existing reconstruction kept" "older reconstruction" "$(cat "$WORK/existing-recon.y4m")"
[ ! -e "$WORK/new-recon.y4m" ] || fail "a refused run created its reconstruction file"
expect_status "unwritable output, found before encoding" 3 "Cannot create '/nonexistent/dir/x.mpg'" \
  "$QUARNPRESS" -o /nonexistent/dir/x.mpg "$WORK/clip.y4m"
expect_status "a directory as output" 3 "Cannot create '$WORK'" "$QUARNPRESS" -o "$WORK" "$WORK/clip.y4m"

# ---- an input without frames is no success and leaves no file ----
head -n 1 "$WORK/clip.y4m" >"$WORK/empty.y4m"
expect_status "no frames" 1 "empty.y4m holds no frames; nothing was encoded" \
  "$QUARNPRESS" -o "$WORK/empty.m1v" --recon "$WORK/empty-recon.y4m" "$WORK/empty.y4m"
[ ! -e "$WORK/empty.m1v" ] && [ ! -e "$WORK/empty-recon.y4m" ] || fail "an input without frames left files"
expect_status "no frames on standard input" 1 "standard input holds no frames" \
  "$QUARNPRESS" -o "$WORK/empty.m1v" <"$WORK/empty.y4m"

# ---- numbers are taken whole and in range ----
while IFS='|' read -r option value message; do
  expect_status "$option '$value'" 2 "$message" "$QUARNPRESS" "$option" "$value" -o "$WORK/n.m1v" \
    "$WORK/clip.y4m"
done <<'EOF'
-b| 1150|invalid bit rate ' 1150' \(1\.\.100000\)
-b|1150 |invalid bit rate '1150 '
-b|+1150|invalid bit rate
-b|0x10|invalid bit rate
-b|1e3|invalid bit rate
-b|-1150|invalid bit rate
-b|99999999999999999999|invalid bit rate
-g||invalid minimum GOP length
-Z|nan|invalid stream complexity 'nan'
-Z|inf|invalid stream complexity
-Z|-1|invalid stream complexity
-Z|0x1p3|invalid stream complexity
-Z| 5|invalid stream complexity
-Z|1.2.3|invalid stream complexity
-Z|1e999|invalid stream complexity
-N|.|invalid high-frequency boost
-C|1,,2|chapter list '1,,2' has an empty entry
-C|1,2,|chapter list '1,2,' has an empty entry
-C|,1|has an empty entry
-C||has an empty entry
-C|-1|has an invalid frame number '-1' \(0\.\.100000000\)
-C|0x10|has an invalid frame number '0x10'
-C|1, 2|has an invalid frame number ' 2'
-C|100000001|has an invalid frame number
-C|5,3|chapter list '5,3' must increase: 3 follows 5
EOF
[ ! -e "$WORK/n.m1v" ] || fail "a refused number left a stream"
expect_status "a second chapter list goes on from the first" 2 "must increase: 2 follows 4" \
  "$QUARNPRESS" -C 1,4 -C 2 -o "$WORK/n.m1v" "$WORK/clip.y4m"
for good in "-Z 1.5e3" "-Z 2" "-N 0.5" "-C 0,2" "-b 1150"; do
  # shellcheck disable=SC2086
  expect_status "accepted: $good" 0 "" "$QUARNPRESS" $good -o "$WORK/n.m1v" "$WORK/clip.y4m"
done

# ---- matrix files: 128 whole numbers 1..255 ----
while IFS='|' read -r name make message; do
  sh -c "$make" >"$WORK/m.txt"
  expect_status "matrix file: $name" 2 "$message" \
    "$QUARNPRESS" --custom-matrices "$WORK/m.txt" -o "$WORK/n.m1v" "$WORK/clip.y4m"
done <<'EOF'
127 values|seq 1 127|matrix file '.*m.txt' must hold exactly 128 values \(64 intra, 64 non-intra\)
129 values|seq 1 129|must hold exactly 128 values
an empty entry|seq -s , 1 64; echo ,,; seq -s , 1 63|has an empty entry on line 2
a trailing comma|seq -s , 1 128; echo ,|has an empty entry on line 2
a leading comma|echo ,; seq 1 128|has an empty entry on line 1
a zero|echo 0; seq 2 128|has an invalid entry '0' on line 1 \(whole numbers 1\.\.255\)
256|seq 1 127; echo 256|has an invalid entry '256' on line 128
hexadecimal|echo 0x10; seq 2 128|has an invalid entry '0x10'
an exponent|echo 1e2; seq 2 128|has an invalid entry '1e2'
a sign|echo +8; seq 2 128|has an invalid entry '\+8'
a NUL byte|seq 1 64; printf '8\0009\n'; seq 1 63|has an invalid entry '\?' on line 65
a fraction|echo 8.5; seq 2 128|has an invalid entry '8.5'
EOF
head -c 70000 /dev/zero | tr '\0' ' ' >"$WORK/big.txt"
expect_status "matrix file: too large" 2 "matrix file '.*big.txt' is larger than 65536 bytes" \
  "$QUARNPRESS" --custom-matrices "$WORK/big.txt" -o "$WORK/n.m1v" "$WORK/clip.y4m"
expect_status "matrix file: a directory" 2 "cannot read matrix file" \
  "$QUARNPRESS" --custom-matrices "$WORK" -o "$WORK/n.m1v" "$WORK/clip.y4m"
{
  echo "# intra, eight to a row, rows ending in commas"
  seq 1 64 | paste -d, - - - - - - - - | sed 's/$/,/'
  echo "# non-intra"
  seq 1 64 | paste -d' ' - - - - - - - -  # blanks only
} >"$WORK/m.txt"
expect_status "matrix file: commented, commas and blanks" 0 "" \
  "$QUARNPRESS" --custom-matrices "$WORK/m.txt" -o "$WORK/n.m1v" "$WORK/clip.y4m"

# ---- SIGINT/SIGTERM: the stream ends at a whole picture ----
"$Y4MGEN" -v 0 --size 352x288 --frames 40 --content pan --output "$WORK/long.y4m"
header=$(head -n 1 "$WORK/long.y4m" | wc -c)
frame=$((352 * 288 * 3 / 2 + 6))
for case in "INT 130" "TERM 143"; do
  set -- $case
  sig=$1 want=$2
  rm -f "$WORK/fifo" "$WORK/cut.m2v" "$WORK/cut-recon.y4m"
  mkfifo "$WORK/fifo"
  status=0
  "$QUARNPRESS" -f 3 -b 5000 -o "$WORK/cut.m2v" --recon "$WORK/cut-recon.y4m" "$WORK/fifo" \
    2>"$WORK/err" &
  pid=$!
  exec 3>"$WORK/fifo"
  # Twenty frames, then the pipe stays open and silent: the stop must wake
  # the read that waits for frame 20.
  head -c $((header + 20 * frame)) "$WORK/long.y4m" >&3
  tries=0
  while [ ! -s "$WORK/cut-recon.y4m" ] && [ $tries -lt 600 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  kill -"$sig" "$pid"
  # A program that ignores the signal would wait for input for ever: give
  # it 30 s, then end its input and count it as not stopped.
  tries=0
  while kill -0 "$pid" 2>/dev/null && [ $tries -lt 600 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  exec 3>&-
  wait "$pid" || status=$?
  [ $tries -lt 600 ] || fail "SIG$sig: quarnpress did not stop (exit status $status at the input's end)"
  expect_eq "SIG$sig: exit status" "$want" "$status"
  grep -q "Interrupted: the stream ends after frame" "$WORK/err" || fail "SIG$sig: no warning: $(cat "$WORK/err")"
  expect_eq "SIG$sig: the stream's last bytes" "000001b7" \
    "$(tail -c 4 "$WORK/cut.m2v" | od -An -tx1 | tr -d ' \n')"
  ffmpeg_quiet -i "$WORK/cut.m2v" -f null -
  stream_frames=$(frame_count "$WORK/cut.m2v")
  recon_frames=$(frame_count "$WORK/cut-recon.y4m")
  expect_eq "SIG$sig: frames of the reconstruction" "$stream_frames" "$recon_frames"
  grep -q "after frame $stream_frames\$" "$WORK/err" || fail "SIG$sig: warning names another frame: $(cat "$WORK/err")"
  rm -f "$WORK/fifo"
done

# ---- a size the memory cannot hold ends with a message, not an abort ----
printf 'YUV4MPEG2 W37837 H37837 F25:1 Ip A1:1 C420jpeg\n' >"$WORK/huge.y4m"
expect_status "a huge header without frames" 1 "parameter out of range \\(W37837\\)" \
  "$QUARNPRESS" -f 0 -o "$WORK/h.m1v" "$WORK/huge.y4m"
# The largest MPEG-1 picture the encoder takes, one frame of it.
{ printf 'YUV4MPEG2 W4094 H2800 F25:1 Ip A1:1 C420jpeg\nFRAME\n'
  head -c $((4094 * 2800 * 3 / 2)) /dev/zero; } >"$WORK/largest.y4m"
# A sanitizer build cannot start under a small address-space limit.
if (ulimit -v 150000 && "$QUARNPRESS" --version) >/dev/null 2>&1; then
  # On the calling thread only: worker stacks would use up the limit first.
  for limit in 100000 150000; do
    expect_status "largest picture in ${limit} KB" 1 "Not enough memory to encode .*largest.y4m \(4094x2800\)|malloc of [0-9]+ bytes failed" \
      sh -c 'ulimit -v "$1" && exec "$2" -f 0 -t 0 -o "$3" "$4"' sh "$limit" "$QUARNPRESS" \
      "$WORK/l.m1v" "$WORK/largest.y4m"
  done
else
  echo "skip: no address-space limit for this build"
fi
