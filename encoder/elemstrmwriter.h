// The encoder's output: the client's byte sink and the per-picture fragment
// buffers that collect a picture's complete coding until it is committed to
// the sink in one piece or discarded for a fresh coding.
#ifndef QUARN_ELEMSTRMWRITER_H
#define QUARN_ELEMSTRMWRITER_H

#include <cstdint>

namespace quarnkit {

// Implemented by the client: a file, a pipe, a memory block.
class ElemStrmWriter {
public:
  ElemStrmWriter() : written_count(0) {}
  virtual ~ElemStrmWriter() = 0;
  // Takes the next count finished bytes of the elementary stream.
  virtual void WriteOutBytes(const uint8_t *bytes, unsigned count) = 0;
  // How many bits of elementary stream the sink has taken so far.
  virtual uint64_t BitsWritten() = 0;

  // At the implementation's disposal; the library never touches it.
  uint64_t written_count;
};

// Bit-level fragment of the stream. Bits are written most significant
// first, bytes filled from their most significant bit down.
class OutputFragBuf {
public:
  OutputFragBuf() : byte_count(0), outcnt(8), pending_bits(0) {}
  virtual ~OutputFragBuf();
  // Commits the fragment.
  virtual void FlushBuffer() = 0;
  // Discards the fragment and starts an empty one.
  virtual void ResetBuffer() = 0;
  // Appends the low n bits of value (0 <= n <= 32), most significant first.
  virtual void PutBits(unsigned value, int n) = 0;

  // Completes the byte under way with zero bits.
  void AlignBits() {
    if (outcnt != 8)
      PutBits(0, outcnt);
  }
  bool Aligned() const { return outcnt == 8; }
  // Complete bytes only; a byte under way is not counted.
  int ByteCount() const { return byte_count; }

protected:
  int byte_count;
  int outcnt;             // free bit positions in the byte under way, 1..8
  uint32_t pending_bits;  // the byte under way in its low 8 - outcnt bits
};

// Collects the fragment's bytes in a heap block that starts at 32768 bytes,
// doubles when full and shrinks back at every reset; commits to a writer.
class ElemStrmFragBuf : public OutputFragBuf {
public:
  explicit ElemStrmFragBuf(ElemStrmWriter &writer);
  ~ElemStrmFragBuf() override;
  ElemStrmFragBuf(const ElemStrmFragBuf &) = delete;
  ElemStrmFragBuf &operator=(const ElemStrmFragBuf &) = delete;

  // Hands all bytes to the writer in one call, then resets. The fragment
  // must be byte-aligned.
  void FlushBuffer() override;
  void ResetBuffer() override;
  void PutBits(unsigned value, int n) override;
  // Doubles the capacity, keeping the contents.
  void AdjustBuffer();

  // The fragment's bytes so far (ByteCount() of them) and the capacity.
  const uint8_t *Bytes() const { return buffer; }
  uint8_t *Bytes() { return buffer; }
  int Capacity() const { return buffer_size; }

private:
  ElemStrmWriter &writer;
  uint8_t *buffer;
  int buffer_size;
};

// Stores nothing: gives the size of a coding without keeping its bytes.
class CountOnlyFragBuf : public OutputFragBuf {
public:
  void FlushBuffer() override;
  void ResetBuffer() override;
  void PutBits(unsigned value, int n) override;
};

}  // namespace quarnkit

#endif
