/*
 * Maps each segment into memory and walks it from start code to start code, without decoding any
 * picture data. Walk does the parsing for both public functions: it gathers a SegmentShape and
 * hands every GOP header to a visitor. CheckSegments passes an empty visitor and compares the
 * shapes with each other and with the plan. WriteJoined passes a visitor that computes new time
 * codes, then copies the bytes with only those headers patched. It repeats the parsing checks but
 * not the comparisons, so CheckSegments has to accept the same list first.
 */
#include "stream_join.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "mpegconsts.h"

namespace {

constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kExtension = 0xB5;
constexpr uint8_t kSequenceEnd = 0xB7;
constexpr uint8_t kGroupStart = 0xB8;
// These two are not start codes: they are the top four bits of the byte after an extension start
// code and tell which extension follows.
constexpr uint8_t kSequenceExtensionId = 1;
constexpr uint8_t kPictureCodingExtensionId = 8;

// A segment's bytes, mapped read-only: segments of a film run to gigabytes,
// and the join passes over them in order, so the pages come and go.
class MappedFile {
 public:
  // A failure is kept in error_ instead of thrown, so callers must look at error() before they use
  // data().
  explicit MappedFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      error_ = strerror(errno);
      return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error_ = "not a regular file";
      close(fd);
      return;
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file stays at a null pointer with no error. Walk
    // turns it down by its size before reading a byte.
    if (size_ > 0) {
      void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED)
        error_ = strerror(errno);
      else {
        data_ = static_cast<const uint8_t *>(p);
        madvise(p, size_, MADV_SEQUENTIAL);
      }
    }
    // The mapping outlives the descriptor, so nothing has to be kept open for it.
    close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr)
      munmap(const_cast<uint8_t *>(data_), size_);
  }
  // A copy would unmap the same pages a second time.
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  const std::string &error() const { return error_; }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  std::string error_;
};

// The position of the next start code prefix at or after `from`, or `size`.
size_t NextStartCode(const uint8_t *data, size_t size, size_t from) {
  // The bound leaves room for the code byte after the prefix, so a position below `size` can be
  // read up to data[pos + 3]. A prefix cut off by the end of the file is not reported.
  for (size_t i = from; i + 3 < size; ++i) {
    // memchr jumps to the next zero byte, which passes quickly over picture data; only there are
    // the two following bytes compared.
    const void *zero = memchr(data + i, 0, size - 3 - i);
    if (zero == nullptr)
      break;
    i = static_cast<size_t>(static_cast<const uint8_t *>(zero) - data);
    if (data[i + 1] == 0 && data[i + 2] == 1)
      return i;
  }
  return size;
}

// What the walk over one segment finds.
struct SegmentShape {
  // When this is set the walk stopped early and the other fields may be incomplete, so it is
  // tested first.
  std::string error;
  std::vector<uint8_t> sequence_header;  // the first sequence header and its extensions
  bool mpeg2 = false;
  int vbv_size_extension = 0;  // the buffer size's high bits (MPEG-2)
  int frame_rate_code = 0;
  double frame_rate = 0;
  bool pulldown = false;       // repeated first fields on progressive frames
  // Counted in fields so that frame pictures and field pairs add up alike; halving gives frames.
  // Repeated fields are not included.
  long fields = 0;             // coded fields: a frame picture counts two
  bool first_gop_closed = false;
  bool ends_with_sequence_end = false;
  size_t last_unit = 0;        // where the final start code begins
};

// Reads `count` bits, most significant first, `first_bit` being counted from p. With 44 and 12 it
// takes the low half of byte 5 and all of byte 6: 0x2 and 0x40 give 0x240 = 576. There is no
// bounds check; callers test the length beforehand.
int Bits(const uint8_t *p, int first_bit, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const int bit = first_bit + i;
    value = (value << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1);
  }
  return value;
}

// Visits every start code of a segment; `on_gop` sees each GOP header with
// the fields coded before it.
template <typename GopVisitor>
SegmentShape Walk(const MappedFile &file, GopVisitor on_gop) {
  SegmentShape shape;
  const uint8_t *d = file.data();
  const size_t n = file.size();
  size_t pos = NextStartCode(d, n, 0);
  if (pos != 0 || n < 12 || d[3] != kSequenceHeader) {
    shape.error = "does not begin with a sequence header";
    return shape;
  }
  bool in_header = true, seen_gop = false, seen_picture = false;
  // Flips with every field picture, so it is true while a field still waits for its partner.
  bool pending_field = false;
  int frame_rate_ext_n = 0, frame_rate_ext_d = 0;
  while (pos < n) {
    // Searching resumes behind the four bytes of the current code. With no further code, `next` is
    // the file size, which ends the loop after this unit.
    const size_t next = NextStartCode(d, n, pos + 4);
    const uint8_t code = pos + 3 < n ? d[pos + 3] : 0xFF;
    const size_t len = next - pos;
    shape.last_unit = pos;
    // The first GOP or picture ends the header. Everything before it is kept byte for byte, any
    // user data included, and CheckSegments compares all of it.
    if (in_header && (code == kGroupStart || code == kPictureStart)) {
      shape.sequence_header.assign(d, d + pos);
      in_header = false;
      // The rate is worked out only here because the sequence extension, which can scale it, comes
      // after the header that holds the code. A base of 25 with extension values 1 and 0 gives 25
      // * 2 / 1 = 50.
      const y4m_ratio_t base = mpeg_framerate(static_cast<mpeg_framerate_code_t>(shape.frame_rate_code));
      if (base.n <= 0 || base.d <= 0) {
        shape.error = "has no valid frame rate in its sequence header";
        return shape;
      }
      shape.frame_rate =
          static_cast<double>(base.n) / base.d * (frame_rate_ext_n + 1) / (frame_rate_ext_d + 1);
    }
    if (code == kSequenceHeader && pos == 0 && len >= 8) {
      shape.frame_rate_code = d[7] & 0x0F;
    } else if (code == kExtension && len >= 10 && (d[pos + 4] >> 4) == kSequenceExtensionId) {
      shape.mpeg2 = true;
      if (in_header)
        shape.vbv_size_extension = Bits(d + pos + 4, 32, 8);
      frame_rate_ext_n = Bits(d + pos + 4, 41, 2);
      frame_rate_ext_d = Bits(d + pos + 4, 43, 5);
    } else if (code == kGroupStart) {
      if (len < 8) {
        shape.error = "has a cut GOP header";
        return shape;
      }
      // Only the first GOP matters for a join: later ones refer to pictures of their own segment.
      // Without any GOP header the flag stays false, and the segment can only come first.
      if (!seen_gop)
        shape.first_gop_closed = (d[pos + 7] & 0x40) != 0;
      seen_gop = true;
      on_gop(pos, shape.fields, shape);
    } else if (code == kPictureStart) {
      seen_picture = true;
      // MPEG-1 has no field pictures, so each picture header is a frame. MPEG-2 pictures are
      // counted at their coding extension, which tells a frame from a single field.
      if (!shape.mpeg2)
        shape.fields += 2;
    } else if (code == kExtension && len >= 9 && (d[pos + 4] >> 4) == kPictureCodingExtensionId) {
      const int structure = d[pos + 6] & 3;
      const bool repeat_first = (d[pos + 7] >> 1) & 1;
      const bool progressive = (d[pos + 8] >> 7) & 1;
      if (repeat_first && progressive)
        shape.pulldown = true;
      // Structure 3 is a whole frame; the other values count as one field.
      if (structure == 3) {
        shape.fields += 2;
      } else {
        shape.fields += 1;
        pending_field = !pending_field;
      }
    }
    pos = next;
  }
  if (!seen_picture) {
    shape.error = "holds no pictures";
    return shape;
  }
  if (pending_field) {
    shape.error = "ends with a single field";
    return shape;
  }
  // The end code must be the last four bytes exactly; even a padding byte behind it makes this
  // false.
  shape.ends_with_sequence_end = d[shape.last_unit + 3] == kSequenceEnd && n - shape.last_unit == 4;
  return shape;
}

SegmentShape Inspect(const MappedFile &file) {
  return Walk(file, [](size_t, long, const SegmentShape &) {});
}

std::string Named(size_t index, const std::string &path) {
  return "segment " + std::to_string(index) + " ('" + path + "')";
}

// Which parameter two sequence headers (with extensions) differ in.
std::string HeaderDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() >= 12 && b.size() >= 12) {
    struct Field { const char *name; int bit, count; };
    static const Field fields[] = {{"picture width", 32, 12}, {"picture height", 44, 12},
                                   {"aspect ratio", 56, 4},   {"frame rate", 60, 4},
                                   {"bit rate", 64, 18},      {"video buffer size", 83, 10}};
    // Bit positions count from the start code itself, so its 32 bits come first and the width
    // begins at 32. The first differing field is reported, with the value of `b` before that of
    // `a`.
    for (const Field &f : fields) {
      const int va = Bits(a.data(), f.bit, f.count), vb = Bits(b.data(), f.bit, f.count);
      if (va != vb)
        return std::string(f.name) + " (" + std::to_string(vb) + " against " + std::to_string(va) + ")";
    }
  }
  return "sequence header or its extensions (quantiser matrices, profile, level or display)";
}

}  // namespace

std::string CheckSegments(const std::vector<JoinInput> &segments) {
  if (segments.empty())
    return "no segments to join";
  std::vector<uint8_t> first_header;
  for (size_t i = 0; i < segments.size(); ++i) {
    const JoinInput &seg = segments[i];
    MappedFile file(seg.path);
    if (!file.error().empty())
      return Named(i, seg.path) + " cannot be read: " + file.error();
    const SegmentShape shape = Inspect(file);
    if (!shape.error.empty())
      return Named(i, seg.path) + " " + shape.error;
    if (!shape.ends_with_sequence_end)
      return Named(i, seg.path) + " does not end with a sequence end code (its encode did not finish)";
    if (i == 0) {
      first_header = shape.sequence_header;
    } else {
      // Compared as whole bytes, so a difference that HeaderDifference cannot name still refuses
      // the segment.
      if (shape.sequence_header != first_header)
        return Named(i, seg.path) + " does not fit segment 0 ('" + segments[0].path +
               "'): its " + HeaderDifference(first_header, shape.sequence_header) + " differs";
      if (!shape.first_gop_closed)
        return Named(i, seg.path) + " does not begin with a closed GOP, so it cannot follow another segment";
    }
    if (seg.expected_buffer_bits >= 0 && shape.sequence_header.size() >= 12) {
      // vbv_buffer_size: 10 bits of the header, 5 more in the extension.
      const int64_t units = Bits(shape.sequence_header.data(), 83, 10) |
                            static_cast<int64_t>(shape.vbv_size_extension) << 10;
      // The buffer size is declared in units of 16384 bits: 112 units stand for 1835008 bits. In
      // MPEG-1 the extension part stays 0.
      if (units * 16384 != seg.expected_buffer_bits)
        return Named(i, seg.path) + " was encoded for a decoder buffer of " + std::to_string(units * 16384) +
               " bits; the plan's segments start with " + std::to_string(seg.expected_buffer_bits);
    }
    const long frames = shape.fields / 2;
    if (seg.expected_frames >= 0 && frames != seg.expected_frames)
      return Named(i, seg.path) + " holds " + std::to_string(frames) + " frames; the plan gives it " +
             std::to_string(seg.expected_frames);
  }
  return "";
}

std::string WriteJoined(const std::vector<JoinInput> &segments, FILE *out, JoinSummary &summary) {
  summary = JoinSummary();
  // Fields of all earlier segments; added to the position inside a segment, it makes the time
  // codes run on across the joins.
  long fields_before = 0;
  bool pulldown = false;
  for (size_t i = 0; i < segments.size(); ++i) {
    MappedFile file(segments[i].path);
    if (!file.error().empty())
      return Named(i, segments[i].path) + " cannot be read: " + file.error();
    // The GOP headers get the time codes of the joined stream; everything
    // else is copied as it is.
    std::vector<std::pair<size_t, int>> time_codes;
    // The walk ends before anything of this segment is written, so a parsing error leaves none of
    // its bytes in the output. Earlier segments have been written by then.
    const SegmentShape shape = Walk(file, [&](size_t pos, long fields, const SegmentShape &so_far) {
      const bool film = pulldown || so_far.pulldown;
      // With 3:2 pulldown the frames are counted at the film rate.
      const double counted_rate = film ? 24000.0 / 1001.0 : so_far.frame_rate;
      const long frames = (fields_before + fields) / 2;
      time_codes.emplace_back(pos, mpeg_gop_time_code(static_cast<int>(frames), so_far.frame_rate_code,
                                                      counted_rate, film));
    });
    if (!shape.error.empty())
      return Named(i, segments[i].path) + " " + shape.error;
    // Once a segment has shown pulldown, all later ones are counted as film from their first GOP
    // on.
    pulldown = pulldown || shape.pulldown;
    // Taken before this segment's bytes are added, so the first start is 0. If a first segment of
    // 1000 bytes loses its 4-byte end code, the second starts at 996.
    summary.starts.push_back(summary.bytes);
    const bool last = i + 1 == segments.size();
    // Each segment's own sequence end code goes, but the last one's.
    const size_t copy_end = last ? file.size() : shape.last_unit;
    size_t from = 0;
    // Copies the stretch up to each GOP header, then the patched header. `from` marks the first
    // byte not yet written.
    for (const auto &tc : time_codes) {
      uint8_t gop[8];
      memcpy(gop, file.data() + tc.first, 8);
      const uint32_t rest = gop[7] & 0x7F;  // closed_gop, broken_link and stuffing bits
      // The time code fills the upper 25 bits of the four bytes after the start code; the lower 7
      // are put back unchanged.
      const uint32_t word = (static_cast<uint32_t>(tc.second) << 7) | rest;
      gop[4] = static_cast<uint8_t>(word >> 24);
      gop[5] = static_cast<uint8_t>(word >> 16);
      gop[6] = static_cast<uint8_t>(word >> 8);
      gop[7] = static_cast<uint8_t>(word);
      if (fwrite(file.data() + from, 1, tc.first - from, out) != tc.first - from ||
          fwrite(gop, 1, 8, out) != 8)
        return std::string("writing the joined stream failed: ") + strerror(errno);
      from = tc.first + 8;
    }
    if (copy_end > from && fwrite(file.data() + from, 1, copy_end - from, out) != copy_end - from)
      return std::string("writing the joined stream failed: ") + strerror(errno);
    // Patched headers keep their eight bytes, so the size written is simply the length copied.
    summary.bytes += copy_end;
    fields_before += shape.fields;
  }
  summary.frames = fields_before / 2;
  return "";
}
