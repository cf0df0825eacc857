// libFuzzer target: stream identification of arbitrary bytes and, for what
// is taken as MPEG video, scanning into access units and reading them back
// packet by packet as the multiplexing loop does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiostrm.h"
#include "interact.h"
#include "multiplexor.h"
#include "quarn_logging.h"
#include "videostrm.h"

namespace {

class FuzzBitStream : public IBitStream {
public:
  FuzzBitStream(const uint8_t *d, size_t n, unsigned int chunk)
      : data(d), size(n), max_chunk(chunk) {
    source_name = "fuzz.m2v";
    SetBufSize(BUFFER_SIZE);
    scan_byte = 0;
    end_seen = false;
    ReadIntoBuffer(BUFFER_SIZE);
  }
  ~FuzzBitStream() override { Release(); }
  unsigned int FetchBytes(uint8_t *dst, unsigned int count) override {
    size_t n = size - pos;
    if (n > count) n = count;
    if (n > max_chunk) n = max_chunk;
    memcpy(dst, data + pos, n);
    pos += n;
    return static_cast<unsigned int>(n);
  }
  bool SourceAtEnd() override { return pos == size; }

private:
  const uint8_t *data;
  size_t size, pos = 0;
  unsigned int max_chunk;
};

void Quiet(int, const char *) {}

// The probes of identification, in its order; true if any matches (so that
// identification will not end the process).
bool Recognised(IBitStream &bs) {
  IBitStreamUndo undo;
  bs.PrepareUndo(undo);
  bool found = LPCMStream::Probe(bs) || (bs.UndoChanges(undo), MPAStream::Probe(bs)) ||
               (bs.UndoChanges(undo), AC3Stream::Probe(bs)) ||
               (bs.UndoChanges(undo), DTSStream::Probe(bs)) ||
               (bs.UndoChanges(undo), VideoStream::Probe(bs)) ||
               (bs.UndoChanges(undo), SUBPStream::Probe(bs));
  bs.UndoChanges(undo);
  return found;
}

// The sequence header would be refused with a fatal error.
bool HeaderUsable(const uint8_t *d, size_t n) {
  return n > 12 && ((d[10] >> 5) & 1) == 1;
}

const unsigned int kFormats[] = {0, 1, 2, 3, 4, 5, 8, 9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quarn_log_set_handler(Quiet);
  if (size < 2)
    return 0;
  // The last byte chooses the fetch size and the profile.
  uint8_t knob = data[size - 1];
  unsigned int chunk = 1u + knob * 37u;
  FuzzBitStream *bs = new FuzzBitStream(data, size - 1, chunk);
  if (!Recognised(*bs)) {
    delete bs;
    return 0;
  }
  MultiplexJob job;
  job.format_code = kFormats[knob % 8];
  std::vector<IBitStream *> inputs = {bs};
  job.SetupInputStreams(inputs);
  if (job.video_count == 1 && HeaderUsable(data, size - 1)) {
    struct NullOut : OutputStream {
      int Open() override { return 0; }
      void Close() override {}
      uint64_t BytesInSegment() override { return 0; }
      void NextSegment() override {}
      void WriteBlock(uint8_t *, unsigned int) override {}
    } out;
    Multiplexor mux(job, out, nullptr);
    ElementaryStream *vs = mux.video_streams[0];
    std::vector<uint8_t> packet(2000);
    if (vs->NextAU()) {
      while (!vs->MuxCompleted())
        vs->ReadPacketPayload(packet.data(), static_cast<unsigned int>(packet.size()));
    }
  }
  delete bs;
  for (VideoParams *p : job.video_param_list) delete p;
  for (LpcmParams *p : job.lpcm_param_list) delete p;
  for (SubtitleStreamParams *p : job.subtitle_param_list) delete p;
  return 0;
}
