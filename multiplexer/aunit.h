// Access units (a picture or an audio frame) and the queue of scanned ones.
#ifndef QUARNWEAVE_AUNIT_H
#define QUARNWEAVE_AUNIT_H

#include <cstdint>
#include <deque>

namespace quarnkit {

struct AUnit {
  AUnit() : au_bytes(0), pts(0), dts(0) {}
  unsigned int PayloadSize() const { return au_bytes; }

  uint64_t begin_bits;
  uint32_t au_bytes;
  int64_t pts;
  int32_t decode_index;
  int64_t dts;
  int32_t present_index;
  uint32_t pict_type;
  bool has_seq_header;
  bool ends_sequence;
};

class AUStream {
public:
  static const unsigned int BUF_SIZE = 1000;

  ~AUStream();
  void Append(const AUnit &rec);
  AUnit *Next();
  void DropLast();
  AUnit *Lookahead(unsigned int n) const {
    return n < buf.size() ? buf[n] : nullptr;
  }
  unsigned int MaxAULookahead() const { return static_cast<unsigned int>(buf.size()); }

private:
  std::deque<AUnit *> buf;
};

}  // namespace quarnkit

#endif
