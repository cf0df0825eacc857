/*
 * Walks through the pictures in coding order and decides for each its type, its place in the GOP
 * and its temporal reference. Init sets the counters and opens the first GOP; after that each Next
 * moves on one picture and calls GopStart when the current GOP is full. A sequence split is only
 * requested, through new_sequence_pending, and takes effect at the next GopStart. SetTempRef runs
 * last in each public step that changes the state, since it derives the reference and end flags
 * from the finished counters.
 */
#include "streamstate.h"

#include "encoderparams.h"
#include "picturereader.h"
#include "quarn_assert.h"
#include "quarn_logging.h"

namespace quarnkit {

const char pict_type_char[] = "XIPBDX";

StreamState::StreamState(EncoderParams &params, PictureReader &frame_reader)
    : encparams(params), reader(frame_reader) {}

void StreamState::Init() {
  // A limit of 1 becomes 8388608 bits, or one mebibyte. The cast comes before the shift so that
  // limits of 256 and more do not overflow, and a limit of 0 turns splitting by size off.
  split_length = static_cast<uint64_t>(encparams.sequence_length_limit) << 23;
  next_split = split_length;
  quarn_debug("Split len = %lld", static_cast<long long>(split_length));
  frame_num = 0;
  sequence_frame_num = 0;
  g_idx = 0;
  b_idx = 0;
  gop_length = 0;
  sequence_start_frame = 0;
  gop_start_frame = 0;
  new_sequence_pending = true;
  GopStart();
  SetTempRef();
}

// Drops the chapter points the current GOP start has reached and returns the next one, or -1 if
// none is left. The list must be in ascending order.
int StreamState::GetNextChapter() {
  auto &chapters = encparams.chapter_points;
  while (!chapters.empty()) {
    const int chapter = chapters.front();
    if (gop_start_frame < chapter)
      return chapter;
    chapters.pop_front();
  }
  return -1;
}

bool StreamState::NextGopClosed() {
  return new_sequence_pending || encparams.closed_gops ||
         gop_start_frame + gop_length == GetNextChapter();
}

bool StreamState::CanSplitHere(int length) {
  if (g_idx + length < encparams.N_min)
    return false;
  const int chapter = GetNextChapter();
  if (chapter < 0)
    return true;
  const int remaining = chapter - (frame_num + length);
  if (remaining < 0)
    return false;
  // The rest up to the chapter must be fillable with whole GOPs of
  // N_min..N_max pictures.
  const unsigned d = static_cast<unsigned>(remaining);
  // With N_min 9 and N_max 15, 20 remaining pictures pass (two GOPs hold up to 30), but 17 fail,
  // since one GOP holds only 15 and two need 18.
  return d <= (d / static_cast<unsigned>(encparams.N_min)) * static_cast<unsigned>(encparams.N_max);
}

void StreamState::GopStart() {
  suppress_b_frames = false;
  g_idx = 0;
  b_idx = 0;
  frame_type = I_TYPE;
  // This must come before the updates below: it needs the pending flag and the old start and
  // length, whose sum is compared with the next chapter.
  closed_gop = NextGopClosed();
  gop_start_frame = frame_num;
  if (new_sequence_pending) {
    sequence_start_frame = frame_num;
    sequence_frame_num = 0;
    new_sequence_pending = false;
    new_sequence = true;
  }

  gop_length = encparams.N_max;
  while (gop_length > encparams.N_min && !CanSplitHere(gop_length))
    --gop_length;
  quarn_info("NEW GOP INIT length %d", gop_length);

  const int M = encparams.M;
  if (M >= 2) {
    // A GOP whose length is not a multiple of M gets B-groups one picture
    // shorter, spread evenly over it.
    const int L = closed_gop ? gop_length - 1 : gop_length;
    // For M = 3 and 12 pictures, an open GOP needs no short group, while a closed one has L = 11
    // and needs one.
    short_b_groups = (M - L % M) % M;
    next_short_b_group = static_cast<double>(gop_length) / (short_b_groups + 1) - 1;
  } else {
    short_b_groups = 0;
    next_short_b_group = 0.0;
  }

  if (closed_gop) {
    b_group_length = 1;
    gop_p_count = (gop_length + 2 * (M - 1)) / M - 1;
  } else {
    b_group_length = M;
    gop_p_count = (gop_length + M - 1) / M - 1;
  }
  gop_b_count = gop_length - gop_p_count - 1;
  if (gop_p_count + gop_b_count + 1 != gop_length)
    quarn_error_exit1("****INTERNAL: inconsistent GOP %d %d %d", gop_length, gop_p_count,
                      gop_b_count);
}

void StreamState::Next(uint64_t bits) {
  ++frame_num;
  ++sequence_frame_num;
  ++g_idx;
  ++b_idx;
  new_sequence = false;

  if (b_idx < b_group_length) {
    frame_type = B_TYPE;
  } else {
    // The group length is chosen before the GOP test; if a new GOP begins, GopStart replaces it.
    b_idx = 0;
    if (short_b_groups > 0 && g_idx > static_cast<int>(next_short_b_group)) {
      next_short_b_group += static_cast<double>(gop_length) / (short_b_groups + 1);
      b_group_length = encparams.M - 1;
    } else {
      b_group_length = suppress_b_frames ? 1 : encparams.M;
    }
    if (g_idx == gop_length)
      GopStart();
    else
      frame_type = P_TYPE;
  }

  if ((next_split != 0 && next_split < bits) ||
      (sequence_frame_num != 0 && encparams.sequence_end_every_gop)) {
    quarn_info("Splitting sequence next GOP start");
    next_split += split_length;
    new_sequence_pending = true;
  }
  SetTempRef();
}

void StreamState::SetTempRef() {
  reader.FillBufferUpto(frame_num + encparams.M);
  const int last = reader.NumberOfFrames() - 1;

  // A B picture is displayed one place before its coding position, a reference after the B
  // pictures of its group. With M = 3 an open GOP starts 2, 0, 1, 5.
  if (frame_type == B_TYPE)
    temp_ref = g_idx - 1;
  else if (g_idx == 0 && closed_gop)
    temp_ref = 0;
  else
    temp_ref = g_idx + b_group_length - 1;
  // Display order ends with the input: no reference beyond its last frame.
  if (temp_ref > last - gop_start_frame)
    temp_ref = last - gop_start_frame;

  quarn_assert(frame_num + temp_ref - g_idx == gop_start_frame + temp_ref);
  end_stream = frame_num > last;
  end_sequence = frame_num == last || (g_idx == gop_length - 1 && new_sequence_pending);
}

void StreamState::ForceIFrame() {
  quarn_assert(frame_type != B_TYPE);
  GopStart();
  SetTempRef();
}

// Turns the rest of the GOP into P pictures. It is allowed only at a reference picture, so no B
// group is cut in half, and the flag holds until GopStart clears it.
void StreamState::SuppressBFrames() {
  quarn_assert(b_idx == 0 && encparams.M_min == 1);
  frame_type = P_TYPE;
  gop_p_count += gop_b_count;
  gop_b_count = 0;
  b_group_length = encparams.M_min;
  short_b_groups = 0;
  suppress_b_frames = true;
  SetTempRef();
}

}  // namespace quarnkit
