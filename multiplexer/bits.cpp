/*
 * Keeps a sliding window of the input in memory for two cursors. The scan cursor runs ahead
 * through GetBits, SeekSync and SeekFwdBits, pulling in data with ReadIntoBuffer, while GetBytes
 * later copies the scanned bytes from read_pos. Flush then drops the front of the window.
 * scan_byte is an index into the buffer, whereas read_pos and bfr_origin are offsets in the whole
 * input, so only scan_byte has to be adjusted when the data moves.
 */
#include "bits.h"

#include <cstdlib>
#include <cstring>

#include "quarn_assert.h"
#include "quarn_logging.h"

namespace quarnkit {

const unsigned int BitStreamBuffering::BUFFER_SIZE = 65536;
const unsigned int BitStreamBuffering::BUFFER_CEILING = 32 * 1024 * 1024;

BitStreamBuffering::BitStreamBuffering() : bfr_data(nullptr), bfr_size(0), buffered(0) {}

void BitStreamBuffering::SetBufSize(unsigned int new_buf_size) {
  // Reading clamps its growth to the ceiling (and names the input that
  // needs more); only a caller asking for more directly gets here.
  if (new_buf_size > BUFFER_CEILING)
    quarn_error_exit1("INTERNAL: input buffer of %u bytes requested, above the ceiling of %u",
                      new_buf_size, BUFFER_CEILING);
  // A size that would not exceed the buffered data is ignored without an error, so a request to
  // shrink cannot cut data off.
  if (buffered >= new_buf_size || new_buf_size == bfr_size)
    return;
  uint8_t *new_data = new uint8_t[new_buf_size];
  if (buffered > 0)
    memcpy(new_data, bfr_data, buffered);
  // Pointers into the old buffer die here, so callers must fetch bfr_data again after anything
  // that may grow it.
  delete[] bfr_data;
  bfr_data = new_data;
  bfr_size = new_buf_size;
}

// Makes room for `additional` bytes behind the buffered ones and returns where to write them;
// Appended must then report how many really came. With 65536 bytes of space and 60000 buffered, a
// request for 16384 finds only 5536 free and doubles the buffer to 131072.
uint8_t *BitStreamBuffering::StartAppendPoint(unsigned int additional) {
  uint64_t resize_size = bfr_size;
  // Doubling a size of 0 would loop forever, so SetBufSize has to come first, also after Release.
  quarn_assert(resize_size != 0);
  while (resize_size - buffered < additional)
    resize_size *= 2;
  // Doubling can overshoot the ceiling although the data itself would fit: from 24 MiB it jumps to
  // 48 MiB, which is cut to 32 MiB.
  if (resize_size > BUFFER_CEILING && buffered + static_cast<uint64_t>(additional) <= BUFFER_CEILING)
    resize_size = BUFFER_CEILING;
  if (resize_size != bfr_size) {
    // Anything beyond the ceiling is refused by SetBufSize itself.
    SetBufSize(resize_size > BUFFER_CEILING ? BUFFER_CEILING + 1u
                                            : static_cast<unsigned int>(resize_size));
  }
  return bfr_data + buffered;
}

void BitStreamBuffering::Appended(unsigned int additional) {
  buffered += additional;
  quarn_assert(buffered <= bfr_size);
}

void BitStreamBuffering::Release() {
  delete[] bfr_data;
  bfr_data = nullptr;
  bfr_size = 0;
  buffered = 0;
}

IBitStream::~IBitStream() {}

// Appends at least one byte and returns true, or sets end_seen and returns false. The amount may
// be less than to_read, so callers that need it all must loop. Fetches grow in doublings of 16384:
// a request for 20000 asks for 32768.
bool IBitStream::ReadIntoBuffer(unsigned int to_read) {
  unsigned int fetch = 16384;
  while (fetch < to_read)
    fetch *= 2;
  // The buffer holds the input from the read cursor on, up to the scan
  // cursor: the scanners look ahead to the next unit's start. Going beyond
  // the ceiling means no such start within it.
  unsigned int room = BUFFER_CEILING - buffered;
  if (room == 0)
    quarn_error_exit1("Input %s: no start code or frame header found in %u MiB from offset "
                      "%llu; is this an MPEG stream?",
                      source_name, BUFFER_CEILING / (1024 * 1024),
                      static_cast<unsigned long long>(bfr_origin));
  if (fetch > room)
    fetch = room;
  uint8_t *dst = StartAppendPoint(fetch);
  unsigned int got = FetchBytes(dst, fetch);
  Appended(got);
  if (got == 0) {
    end_seen = true;
    return false;
  }
  return true;
}

// Bits come highest first: bitidx runs from 8 down to 1, so a fresh byte is shifted by 7. Past the
// end the result is 0 and nothing is counted, which only end_seen tells apart from a real 0 bit.
unsigned int IBitStream::Get1Bit() {
  if (end_seen)
    return 0;
  unsigned int bit = (bfr_data[scan_byte] >> (bitidx - 1)) & 1;
  ++scan_bits;
  if (--bitidx == 0) {
    bitidx = 8;
    AdvanceScanByte();
  }
  return bit;
}

uint32_t IBitStream::GetBits(int n) {
  uint32_t val = 0;
  // Whole bytes from an aligned position skip the bit loop. In both paths an input that ends
  // partway gives 0, and the bits already taken stay consumed.
  if (bitidx == 8 && (n & 7) == 0) {
    for (int i = n / 8; i > 0; --i) {
      if (end_seen)
        return 0;
      val = (val << 8) | bfr_data[scan_byte];
      scan_bits += 8;
      AdvanceScanByte();
    }
    return val;
  }
  for (int i = 0; i < n; ++i) {
    if (end_seen)
      return 0;
    val = (val << 1) | Get1Bit();
  }
  return val;
}

// Tests at most lim byte positions and leaves the cursor just behind the sync word it finds. A
// word that reaches the end of the input is not reported, as no data follows it.
bool IBitStream::SeekSyncReference(unsigned int sync, int n, int lim) {
  uint32_t mask = n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
  while (bitidx != 8)
    Get1Bit();
  uint32_t window = GetBits(n);
  if (end_seen)
    return false;
  for (;;) {
    if ((window & mask) == sync)
      return true;
    if (--lim == 0)
      return false;
    window = (window << 8) | GetBits(8);
    if (end_seen)
      return false;
  }
}

// The start-code search is the hot path of scanning. For byte multiples it
// looks for the word's last byte with memchr inside the buffered data and
// checks the bytes before it, consuming, refilling and counting exactly as
// the byte-by-byte search does.
bool IBitStream::SeekSync(unsigned int sync, int n, int lim) {
  if ((n & 7) != 0 || n <= 0 || n > 32)
    return SeekSyncReference(sync, n, lim);
  uint32_t mask = n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
  // A sync value wider than n bits can match no window, so the plain search is left to use up the
  // limit.
  if ((sync & ~mask) != 0)
    return SeekSyncReference(sync, n, lim);
  while (bitidx != 8)
    Get1Bit();
  uint32_t window = GetBits(n);
  if (end_seen)
    return false;
  if ((window & mask) == sync)
    return true;
  // The first window used up one position, and each further one costs a byte: with lim 4, three
  // more bytes may be consumed.
  if (--lim <= 0)
    return false;
  const unsigned int word_bytes = static_cast<unsigned int>(n / 8);
  const uint8_t last = static_cast<uint8_t>(sync & 0xFF);
  uint64_t left = static_cast<unsigned int>(lim);  // further bytes that may be consumed
  for (;;) {
    uint32_t avail = buffered - scan_byte;
    uint32_t chunk = left < avail ? static_cast<uint32_t>(left) : avail;
    // Taken anew in each round, because a refill may have moved the buffer.
    const uint8_t *base = bfr_data + scan_byte;
    const uint8_t *p = base;
    const uint8_t *end = base + chunk;
    while (p < end) {
      const uint8_t *hit = static_cast<const uint8_t *>(memchr(p, last, end - p));
      if (hit == nullptr)
        break;
      // The word ends at hit; its first bytes were all read during this
      // search, so they are still in the buffer.
      const uint8_t *w = hit - (word_bytes - 1);
      uint32_t val = 0;
      for (unsigned int i = 0; i < word_bytes; ++i)
        val = (val << 8) | w[i];
      if (val == sync) {
        uint32_t used = static_cast<uint32_t>(hit - base) + 1;
        scan_bits += 8ull * used;
        // Stops on the word's last byte and lets AdvanceScanByte take the final step, so that
        // crossing the end of the buffered data is handled there. A hit at base + 4 uses 5 bytes:
        // 4 are added here and 40 bits are counted.
        scan_byte += used - 1;
        AdvanceScanByte();
        return !end_seen;
      }
      p = hit + 1;
    }
    scan_bits += 8ull * chunk;
    left -= chunk;
    if (chunk > 0) {
      scan_byte += chunk - 1;
      AdvanceScanByte();
    }
    if (end_seen || left == 0)
      return false;
  }
}

// The distance is in bytes, despite the name, and the cursor must be byte-aligned.
void IBitStream::SeekFwdBits(unsigned int bytes_to_seek_fwd) {
  quarn_assert(bitidx == 8);
  uint64_t target = static_cast<uint64_t>(scan_byte) + bytes_to_seek_fwd;
  while (target >= buffered && !end_seen) {
    // The byte at the target must itself be buffered, hence the 1: with 100 bytes buffered and
    // target 100, one more is wanted.
    uint64_t want = target - buffered + 1;
    ReadIntoBuffer(want > BUFFER_CEILING ? BUFFER_CEILING : static_cast<unsigned int>(want));
  }
  end_seen = target >= buffered;
  if (target < buffered)
    scan_bits += 8ull * bytes_to_seek_fwd;
  else
    scan_bits += 8ull * (buffered - scan_byte);
  scan_byte = static_cast<uint32_t>(target);
}

unsigned int IBitStream::GetBytes(uint8_t *dst, unsigned int length_bytes) {
  if (read_pos < bfr_origin)
    quarn_error_exit1("INTERNAL ERROR: access to input stream buffer @ %lld: before first "
                      "buffered byte (%lld)",
                      static_cast<long long>(read_pos), static_cast<long long>(bfr_origin));
  if (read_pos + length_bytes > bfr_origin + buffered) {
    // A request beyond the buffer is legitimate only when no more data will come, and is then
    // shortened. Otherwise the reader has overtaken the scanner, which is a program error.
    if (!SourceAtEnd() && !scan_complete) {
      quarn_error("INTERNAL ERROR: access to input stream buffer beyond last buffered byte "
                  "@POS=%lld END=%d REQ=%lld + %d bytes",
                  static_cast<long long>(read_pos), static_cast<int>(buffered),
                  static_cast<long long>(read_pos - bfr_origin), static_cast<int>(length_bytes));
      abort();
    }
    length_bytes = static_cast<unsigned int>(bfr_origin + buffered - read_pos);
  }
  memcpy(dst, bfr_data + (read_pos - bfr_origin), length_bytes);
  read_pos += length_bytes;
  return length_bytes;
}

// Gives up the input before flush_upto, which must not lie beyond the scan cursor, or scan_byte
// would wrap below zero.
void IBitStream::Flush(uint64_t flush_upto) {
  if (flush_upto > bfr_origin + buffered)
    quarn_error_exit1("INTERNAL ERROR: attempt to flush input beyond buffered amount");
  if (flush_upto < bfr_origin)
    quarn_error_exit1("INTERNAL ERROR: attempt to flush input stream before  first buffered "
                      "byte %lld last is %lld",
                      static_cast<long long>(flush_upto), static_cast<long long>(bfr_origin));
  uint64_t d = flush_upto - bfr_origin;
  // Moving the data on each call would be costly, so nothing happens until half the buffer can go:
  // with 65536 bytes, 32767 are kept and 32768 are dropped. Flushed bytes may therefore linger.
  if (d < bfr_size / 2)
    return;
  uint32_t delta = static_cast<uint32_t>(d);
  memmove(bfr_data, bfr_data + delta, buffered - delta);
  buffered -= delta;
  bfr_origin = flush_upto;
  scan_byte -= delta;
}

// Saves only the IBitStreamUndo part of the stream; state held outside it is not rolled back by
// UndoChanges.
void IBitStream::PrepareUndo(IBitStreamUndo &undo) {
  if (&undo != this)
    undo = *static_cast<IBitStreamUndo *>(this);
}

void IBitStream::UndoChanges(IBitStreamUndo &undo) {
  if (&undo != this)
    *static_cast<IBitStreamUndo *>(this) = undo;
}

}  // namespace quarnkit
