#include "start_code_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_builder.h"

using namespace quarncheck;

namespace {

struct Seen {
  uint8_t code;
  uint64_t offset;
  std::vector<uint8_t> body;
  bool cut;
  bool operator==(const Seen &o) const {
    return code == o.code && offset == o.offset && body == o.body && cut == o.cut;
  }
};

class Collect : public StartCodeSink {
 public:
  std::vector<Seen> seen;
  void on_unit(const StartCodeUnit &u) override {
    seen.push_back({u.code, u.offset, std::vector<uint8_t>(u.body, u.body + u.size), u.cut});
  }
};

std::vector<Seen> scan(const std::vector<uint8_t> &bytes, size_t piece) {
  Collect c;
  StartCodeScanner s(c);
  for (size_t i = 0; i < bytes.size(); i += piece)
    s.feed(bytes.data() + i, std::min(piece, bytes.size() - i));
  s.finish();
  return c.seen;
}

}  // namespace

// Whatever the sizes of the pieces a stream arrives in, the scanner finds
// the same start codes at the same offsets with the same header bytes.
TEST(StartCodeScanner, SameUnitsWhateverThePieces) {
  quarncheck_test::VideoStreamBuilder b;
  quarncheck_test::PictureParams p;
  p.payload_bytes = 3;
  b.sequence().gop().picture(p).end();
  std::vector<uint8_t> bytes = b.bytes();
  // Extra zero stuffing before a start code and a lone 00 01 in the data.
  bytes.insert(bytes.begin() + 30, {0, 0, 0, 0, 0x00, 0x01, 0x22});
  const std::vector<Seen> whole = scan(bytes, bytes.size());
  ASSERT_GE(whole.size(), 10u);
  EXPECT_EQ(whole.front().code, 0xB3);
  EXPECT_EQ(whole.front().offset, 0u);
  EXPECT_EQ(whole.front().body.size(), 8u);  // cut short by the extension's start code
  EXPECT_TRUE(whole.front().cut);
  EXPECT_EQ(whole.back().code, 0xB7);
  for (size_t piece : {1, 2, 3, 5, 7, 64})
    EXPECT_EQ(scan(bytes, piece), whole) << "pieces of " << piece;
}

TEST(StartCodeScanner, OffsetsAndHeaderLengths) {
  const std::vector<uint8_t> bytes = {0xAA, 0, 0, 1, 0x01, 0x40, 0x11, 0x22,  // slice, 2 kept
                                      0, 0, 0, 1, 0xB2, 1, 2, 3,                // user data
                                      0, 0, 1, 0x00, 9};                        // cut picture
  const std::vector<Seen> seen = scan(bytes, bytes.size());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Seen{0x01, 1, {0x40, 0x11}, false}));
  EXPECT_EQ(seen[1], (Seen{0xB2, 9, {}, false}));
  EXPECT_EQ(seen[2], (Seen{0x00, 16, {9}, true}));
}
