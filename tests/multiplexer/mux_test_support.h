// Test helpers of the multiplexer: an in-memory input bit stream, an
// in-memory segmented output, and a builder of small synthetic MPEG video
// elementary streams whose picture boundaries are known.
#ifndef QUARN_MUX_TEST_SUPPORT_H
#define QUARN_MUX_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "bits.h"
#include "outputstrm.h"

using namespace quarnkit;

// Delivers its bytes in fetches of at most `chunk` bytes (short fetches
// exercise the refill paths).
class MemBitStream : public IBitStream {
public:
  MemBitStream(std::vector<uint8_t> bytes, const std::string &name = "mem.m2v",
               unsigned int chunk = 1u << 30, unsigned int initial_size = BUFFER_SIZE)
      : data(std::move(bytes)), label(name), max_chunk(chunk) {
    source_name = label.c_str();
    SetBufSize(initial_size);
    scan_byte = 0;
    end_seen = false;
    ReadIntoBuffer(BUFFER_SIZE);
  }
  ~MemBitStream() override { Release(); }
  unsigned int FetchBytes(uint8_t *dst, unsigned int count) override {
    size_t left = data.size() - pos;
    size_t n = count;
    if (n > left) n = left;
    if (n > max_chunk) n = max_chunk;
    for (size_t i = 0; i < n; ++i) dst[i] = data[pos + i];
    pos += n;
    return static_cast<unsigned int>(n);
  }
  bool SourceAtEnd() override { return pos == data.size(); }

  std::vector<uint8_t> data;
  std::string label;
  size_t pos = 0;
  unsigned int max_chunk;
};

class MemOutputStream : public OutputStream {
public:
  int Open() override {
    segments.assign(1, {});
    opened = true;
    return 0;
  }
  void Close() override { closed = true; }
  uint64_t BytesInSegment() override { return segments.back().size(); }
  void NextSegment() override {
    segments.emplace_back();
    ++segment_index;
  }
  void WriteBlock(uint8_t *d, unsigned int len) override {
    segments.back().insert(segments.back().end(), d, d + len);
  }
  std::vector<std::vector<uint8_t>> segments{1};
  bool opened = false, closed = false;
};

// --- synthetic video ---------------------------------------------------------

struct SynthPicture {
  int type;        // 1 I, 2 P, 3 B
  int tref;        // temporal reference
  int bytes;       // bytes of slice data after the headers
  int structure;   // 3 frame, 1 top field, 2 bottom field
  bool rff;        // repeat_first_field
};

struct SynthSequence {
  int width = 720, height = 576;
  int aspect = 2, frame_rate_code = 3;  // 4:3, 25 Hz
  int bit_rate_400 = 20000;             // 8 Mbit/s
  int vbv_16k = 112;
  bool mpeg2 = true;
  // GOPs; each begins with a sequence header and a GOP header.
  std::vector<std::vector<SynthPicture>> gops;
  bool end_code = true;
  // Pictures (counted from 0 over all GOPs, in decode order) followed by a
  // sequence end code inside the stream.
  std::vector<int> end_code_after;
};

struct SynthStream {
  std::vector<uint8_t> bytes;
  // Byte offset of each picture's access unit (its first header) in
  // decode order, and the picture types.
  std::vector<size_t> au_start;
  std::vector<int> types;
};

SynthStream BuildVideo(const SynthSequence &seq);
// Several sequences one after another (each with its own end code).
SynthStream Concat(const std::vector<SynthStream> &parts);
// The usual I P B B ... pattern of n pictures per GOP (closed GOPs).
std::vector<SynthPicture> SimpleGop(int n, int bytes_i, int bytes_p, int bytes_b);
// Decode order of a GOP of `frames` frame pictures with `b_frames` B
// pictures between reference pictures. An open GOP starts with b_frames B
// pictures shown before its I picture; the last reference picture is the
// last frame shown.
std::vector<SynthPicture> GopOf(int frames, int b_frames, bool open, int bytes = 300);
// Each frame picture coded as two field pictures, top field first, sharing
// its temporal reference; the second field of an I frame has type
// second_i_field (P or I), the others that of their frame.
std::vector<SynthPicture> AsFieldPairs(const std::vector<SynthPicture> &frames,
                                       int second_i_field = 2);

#endif
