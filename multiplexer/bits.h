// Buffered input bit stream of the multiplexer.
//
// One growable buffer over a client byte source, read by two independent
// cursors: the scan cursor (bit level, used by the stream parsers, always
// running ahead) and the read cursor (byte level, used to copy the same bytes
// into packets and then release them with Flush).
#ifndef QUARNWEAVE_BITS_H
#define QUARNWEAVE_BITS_H

#include <cstdint>

namespace quarnkit {

class BitStreamBuffering {
public:
  // Refill quantum, and the size a concrete source gives the buffer at open.
  static const unsigned int BUFFER_SIZE;
  // Largest permitted capacity (32 MiB).
  static const unsigned int BUFFER_CEILING;

  BitStreamBuffering();
  void SetBufSize(unsigned int new_buf_size);
  uint8_t *StartAppendPoint(unsigned int additional);
  void Appended(unsigned int additional);
  void Empty() { buffered = 0; }
  void Release();

  uint8_t *bfr_data;
  uint32_t bfr_size;
  uint32_t buffered;
};

// All cursor state, copyable as one value (for probing and rewinding).
class IBitStreamUndo {
public:
  uint64_t bfr_origin = 0;
  uint32_t scan_byte = 0;
  uint64_t scan_bits = 0;
  int32_t bitidx = 8;
  uint64_t read_pos = 0;
  bool end_seen = true;
  bool scan_complete = false;

  bool eos() const { return end_seen; }
  uint64_t bitcount() const { return scan_bits; }
};

/// An input of the multiplexer: the client's byte source behind the
/// buffer the stream parsers read. FileBitStream (file_bitstream.h) is the
/// ready-made one.
///
/// A subclass must, in its constructor and before the stream reaches
/// MultiplexJob::SetupInputStreams:
///  1. give the buffer its capacity: SetBufSize(BUFFER_SIZE);
///  2. set scan_byte to 0 and end_seen to false (the defaults say "at
///     end", and a stream left so looks empty: "File NAME unrecogniseable!");
///  3. load the first block: ReadIntoBuffer() once; it returns false when
///     the input is empty, which the subclass reports as it sees fit;
///  4. set source_name (used in messages; it must outlive the stream).
///
/// InitBuffer(name) does steps 1 to 4. FetchBytes copies up to `count`
/// new bytes and returns how many (0 only at the end); SourceAtEnd tells
/// whether the source has ended. The destructor must call Release() to free
/// the buffer, then close the source.
class IBitStream : public IBitStreamUndo, public BitStreamBuffering {
public:
  virtual ~IBitStream();
  /// The set-up above in one call; returns false for an empty input.
  bool InitBuffer(const char *name) {
    source_name = name;
    SetBufSize(BUFFER_SIZE);
    scan_byte = 0;
    end_seen = false;
    return ReadIntoBuffer(BUFFER_SIZE);
  }
  // Copies up to count new input bytes to dst; 0 means the input is exhausted.
  virtual unsigned int FetchBytes(uint8_t *dst, unsigned int count) = 0;
  virtual bool SourceAtEnd() = 0;

  bool ReadIntoBuffer(unsigned int to_read = BUFFER_SIZE);
  unsigned int Get1Bit();
  uint32_t GetBits(int n);
  // Byte-aligned search for an n-bit sync word, comparing at most lim window
  // positions. The scan cursor stands just after the word when found.
  bool SeekSync(unsigned int sync, int n, int lim);
  // The same search one bit read at a time: the reference the fast search is
  // checked against.
  bool SeekSyncReference(unsigned int sync, int n, int lim);
  void SeekFwdBits(unsigned int bytes_to_seek_fwd);
  unsigned int GetBytes(uint8_t *dst, unsigned int length_bytes);
  void Flush(uint64_t flush_upto);
  uint64_t GetBytePos() const { return read_pos; }
  uint32_t BufferedBytes() const {
    return static_cast<uint32_t>(bfr_origin + buffered - read_pos);
  }
  void ScanDone() { scan_complete = true; }
  const char *StreamName() const { return source_name; }
  void PrepareUndo(IBitStreamUndo &undo);
  void UndoChanges(IBitStreamUndo &undo);

  const char *source_name = "";

private:
  void AdvanceScanByte() {
    ++scan_byte;
    if (scan_byte == buffered)
      ReadIntoBuffer(BUFFER_SIZE);
  }
};

}  // namespace quarnkit

#endif
