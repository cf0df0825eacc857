/*
 * Writes small MPEG video elementary streams bit by bit into memory and records where each picture
 * starts and what type it has, so that a test knows the right answer in advance. The GOP helpers
 * produce picture lists in decode order, and BuildVideo turns such lists into bytes through a
 * BitWriter that appends straight to the result's own vector. Concat joins finished streams and
 * shifts their offsets to match.
 */
#include "mux_test_support.h"

namespace {

// Gathers bits most significant first and appends a byte once eight are in. Up to seven bits can
// wait in acc, so the size of the vector is the true write position only when bits is 0.
class BitWriter {
public:
  explicit BitWriter(std::vector<uint8_t> &o) : out(o) {}
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++bits == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        bits = 0;
      }
    }
  }
  void Align() {
    while (bits != 0) Put(0, 1);
  }
  void StartCode(uint8_t code) {
    Align();
    Put(0x000001, 24);
    Put(code, 8);
  }

private:
  std::vector<uint8_t> &out;
  uint32_t acc = 0;
  int bits = 0;
};

}  // namespace

SynthStream BuildVideo(const SynthSequence &seq) {
  SynthStream s;
  BitWriter w(s.bytes);
  int picture_number = 0;
  for (const auto &gop : seq.gops) {
    size_t gop_start = s.bytes.size();
    w.StartCode(0xB3);
    w.Put(seq.width, 12);
    w.Put(seq.height, 12);
    w.Put(seq.aspect, 4);
    w.Put(seq.frame_rate_code, 4);
    w.Put(seq.bit_rate_400, 18);
    w.Put(1, 1);  // marker
    w.Put(seq.vbv_16k, 10);
    w.Put(0, 1);  // constrained parameters
    w.Put(0, 2);  // no quantiser matrices
    if (seq.mpeg2) {
      w.StartCode(0xB5);
      w.Put(1, 4);      // sequence extension
      w.Put(0x48, 8);   // main profile, main level
      w.Put(0, 1);      // interlaced sequence
      w.Put(1, 2);      // 4:2:0
      w.Put(0, 4);
      w.Put(0, 12);
      w.Put(1, 1);
      w.Put(0, 8);
      w.Put(0, 1);
      w.Put(0, 7);
    }
    w.StartCode(0xB8);
    w.Put(0, 25);
    w.Put(1, 1);  // closed GOP
    w.Put(0, 1);
    bool first = true;
    for (const SynthPicture &p : gop) {
      // The first picture's access unit begins at the sequence header, later ones at their own
      // picture start code. The size is exact here because slice data is written in whole bytes.
      s.au_start.push_back(first ? gop_start : s.bytes.size());
      s.types.push_back(p.type);
      first = false;
      w.StartCode(0x00);
      w.Put(p.tref, 10);
      w.Put(p.type, 3);
      w.Put(0xFFFF, 16);
      // P and B pictures carry a forward vector field of four bits, a full-pel flag and f_code; B
      // pictures add a backward one.
      if (p.type == 2 || p.type == 3) w.Put(0x7, 4);
      if (p.type == 3) w.Put(0x7, 4);
      w.Put(0, 1);
      if (seq.mpeg2) {
        w.StartCode(0xB5);
        w.Put(8, 4);  // picture coding extension
        w.Put(0xFFFF, 16);
        w.Put(0, 2);
        w.Put(p.structure, 2);
        w.Put(1, 1);  // top_field_first
        w.Put(p.structure == 3 ? 1 : 0, 1);
        w.Put(0, 4);
        w.Put(p.rff ? 1 : 0, 1);
        w.Put(1, 1);
        w.Put(p.structure == 3 && !p.rff ? 0 : 0, 1);
        w.Put(0, 1);
      }
      w.StartCode(0x01);
      // The filler runs through 0x50 to 0x5F, so it holds no zero byte and cannot imitate a start
      // code.
      for (int i = 0; i < p.bytes; ++i) w.Put(0x55 ^ (i & 0x0F), 8);
      for (int n : seq.end_code_after)
        if (n == picture_number) w.StartCode(0xB7);
      ++picture_number;
    }
  }
  if (seq.end_code) w.StartCode(0xB7);
  w.Align();
  return s;
}

SynthStream Concat(const std::vector<SynthStream> &parts) {
  SynthStream all;
  for (const SynthStream &p : parts) {
    // Taken before the insert: after a first part of 1000 bytes, offset 0 of the second becomes
    // 1000.
    size_t base = all.bytes.size();
    all.bytes.insert(all.bytes.end(), p.bytes.begin(), p.bytes.end());
    for (size_t o : p.au_start) all.au_start.push_back(base + o);
    all.types.insert(all.types.end(), p.types.begin(), p.types.end());
  }
  return all;
}

std::vector<SynthPicture> SimpleGop(int n, int bytes_i, int bytes_p, int bytes_b) {
  // Decode order of I B B P B B P ... displayed I0 B1 B2 P3 ...: I(0) P(3)
  // B(1) B(2) P(6) B(4) B(5) ...
  std::vector<SynthPicture> g;
  g.push_back({1, 0, bytes_i, 3, false});
  int shown = 1;
  while (static_cast<int>(g.size()) < n) {
    int p_ref = shown + 2;
    // Fewer than three places are left, so the rest become P pictures in display order. With n = 6
    // the temporal references come out as 0 3 1 2 4 5.
    if (static_cast<int>(g.size()) + 3 > n) {
      g.push_back({2, shown, bytes_p, 3, false});
      ++shown;
      continue;
    }
    g.push_back({2, p_ref, bytes_p, 3, false});
    g.push_back({3, shown, bytes_b, 3, false});
    g.push_back({3, shown + 1, bytes_b, 3, false});
    shown += 3;
  }
  return g;
}

std::vector<SynthPicture> GopOf(int frames, int b_frames, bool open, int bytes) {
  // Display positions of the reference pictures. GopOf(8, 2, true) gives refs 2, 5, 7 and the
  // decode order I2 B0 B1 P5 B3 B4 P7 B6.
  std::vector<int> refs = {open ? b_frames : 0};
  while (refs.back() + b_frames + 1 < frames) refs.push_back(refs.back() + b_frames + 1);
  if (refs.back() < frames - 1) refs.push_back(frames - 1);
  std::vector<SynthPicture> g = {{1, refs[0], bytes, 3, false}};
  for (int t = 0; t < refs[0]; ++t) g.push_back({3, t, bytes, 3, false});
  for (size_t k = 1; k < refs.size(); ++k) {
    g.push_back({2, refs[k], bytes, 3, false});
    for (int t = refs[k - 1] + 1; t < refs[k]; ++t) g.push_back({3, t, bytes, 3, false});
  }
  return g;
}

std::vector<SynthPicture> AsFieldPairs(const std::vector<SynthPicture> &frames,
                                       int second_i_field) {
  std::vector<SynthPicture> fields;
  for (const SynthPicture &f : frames) {
    fields.push_back({f.type, f.tref, f.bytes, 1, false});
    // Each field gets the full byte count of its frame, so a pair holds twice the slice data.
    fields.push_back({f.type == 1 ? second_i_field : f.type, f.tref, f.bytes, 2, false});
  }
  return fields;
}
