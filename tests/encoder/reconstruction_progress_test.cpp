#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "reconstruction_progress.h"

using namespace quarnkit;

namespace {

constexpr size_t kMacroblocks = 4000;

// One coding of a picture: a coding thread marks macroblocks coded in
// order while helpers, as the workers and the next picture's search do,
// need the reconstruction, some macroblock by macroblock, some up to a
// growing row.
struct Coding {
  ReconstructionProgress progress{kMacroblocks};
  std::vector<std::atomic<int>> coded = std::vector<std::atomic<int>>(kMacroblocks);
  std::vector<std::atomic<int>> reconstructions = std::vector<std::atomic<int>>(kMacroblocks);
  std::atomic<int> early{0};   // reconstructed before coded
  std::atomic<int> unseen{0};  // a wait returned before its reconstruction was done

  void Reconstruct(size_t k) {
    if (coded[k].load() == 0)
      ++early;
    ++reconstructions[k];
  }
  void Expect(size_t end) {
    for (size_t k = 0; k < end; ++k)
      if (reconstructions[k].load() == 0)
        ++unseen;
  }
};

TEST(ReconstructionProgressTest, ReconstructsEveryMacroblockOnceAfterItsCodingWhoeverAsks) {
  for (int round = 0; round < 20; ++round) {
    Coding c;
    c.progress.Clear();
    const auto reconstruct = [&c](size_t k) { c.Reconstruct(k); };
    std::vector<std::thread> helpers;
    for (int h = 0; h < 3; ++h)
      helpers.emplace_back([&, h] {
        for (size_t end = 97 * (h + 1); end < kMacroblocks; end += 331) {
          c.progress.ReconstructUpTo(end, reconstruct);
          c.Expect(end);
        }
      });
    for (int h = 0; h < 2; ++h)
      helpers.emplace_back([&, h] {
        for (size_t k = static_cast<size_t>(h); k < kMacroblocks; k += 2) {
          c.progress.ReconstructOnce(k, reconstruct);
          if (c.reconstructions[k].load() == 0)
            ++c.unseen;
        }
      });
    for (size_t k = 0; k < kMacroblocks; ++k) {
      c.coded[k] = 1;
      c.progress.MarkCoded(k);
    }
    c.progress.ReconstructUpTo(kMacroblocks, reconstruct);
    for (std::thread &t : helpers)
      t.join();
    int twice = 0, never = 0;
    for (auto &n : c.reconstructions) {
      twice += n.load() > 1;
      never += n.load() == 0;
    }
    EXPECT_EQ(twice, 0) << "round " << round;
    EXPECT_EQ(never, 0) << "round " << round;
    EXPECT_EQ(c.early.load(), 0) << "round " << round;
    EXPECT_EQ(c.unseen.load(), 0) << "round " << round;
  }
}

// What the coding thread reconstructed itself, and a progress nobody codes,
// is never reconstructed again.
TEST(ReconstructionProgressTest, ReconstructedMacroblocksAreLeftAlone) {
  ReconstructionProgress idle(10);
  int calls = 0;
  idle.ReconstructUpTo(10, [&calls](size_t) { ++calls; });
  idle.ReconstructOnce(3, [&calls](size_t) { ++calls; });
  EXPECT_EQ(calls, 0);

  ReconstructionProgress coding(10);
  coding.Clear();
  for (size_t k = 0; k < 10; ++k) {
    if (k % 3 == 0)
      coding.MarkReconstructed(k);
    else
      coding.MarkCoded(k);
  }
  std::vector<size_t> done;
  coding.ReconstructUpTo(10, [&done](size_t k) { done.push_back(k); });
  EXPECT_EQ(done, (std::vector<size_t>{1, 2, 4, 5, 7, 8}));
}

}  // namespace
