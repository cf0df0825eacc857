// Decides, picture by picture in coding order, each picture's type, its
// place in the GOP and B-group, its temporal reference, GOP closure and
// sequence boundaries, and notices the end of the input.
#ifndef QUARN_STREAMSTATE_H
#define QUARN_STREAMSTATE_H

#include <cstdint>

namespace quarnkit {

class EncoderParams;
class PictureReader;

// Picture coding types, as in the picture header.
constexpr int I_TYPE = 1;
constexpr int P_TYPE = 2;
constexpr int B_TYPE = 3;
// Letters for messages, indexed by type ("D" is MPEG-1's DC-only type).
extern const char pict_type_char[];

class StreamState {
 public:
  StreamState(EncoderParams &encparams, PictureReader &reader);

  void Init();
  // Advances to the next picture; `bits` is the output size so far,
  // other multiplexed streams included, for sequence splitting.
  void Next(uint64_t bits);
  // Starts a new GOP at the current (non-B) picture: a scene change.
  void ForceIFrame();
  // Codes the rest of the GOP without B pictures.
  void SuppressBFrames();

  bool EndOfStream() const { return end_stream; }
  int BGroupLength() const { return b_group_length; }
  int TemporalReference() const { return temp_ref; }
  int DecodeNum() const { return frame_num; }
  int PresentationNum() const { return frame_num + temp_ref - g_idx; }

  // Whether the GOP starting now may end after `length` pictures, with the
  // next chapter point still reachable by GOPs of permitted length.
  bool CanSplitHere(int length = 0);
  // Whether a GOP starting now would be closed.
  bool NextGopClosed();

  int frame_num = 0;
  int sequence_frame_num = 0;
  int g_idx = 0;
  int b_idx = 0;
  int frame_type = I_TYPE;
  int temp_ref = 0;
  int sequence_start_frame = 0;
  int gop_start_frame = 0;
  int gop_length = 0;
  int b_group_length = 0;
  int short_b_groups = 0;
  bool suppress_b_frames = false;
  int gop_p_count = 0;
  int gop_b_count = 0;
  double next_short_b_group = 0.0;
  bool closed_gop = false;
  bool new_sequence_pending = false;
  bool end_sequence = false;
  bool new_sequence = false;
  bool end_stream = false;
  uint64_t next_split = 0;
  uint64_t split_length = 0;

 private:
  void GopStart();
  void SetTempRef();
  int GetNextChapter();

  EncoderParams &encparams;
  PictureReader &reader;
};

}  // namespace quarnkit

#endif
