// A checker for processor-specific kernels: every variant is called next to
// its portable reference on the same randomised inputs and compared exactly
// (or by the difference its contract states), and its speed-up is printed.
//
// One kernel family is one check function:
//
//   CHECKASM_FAMILY(motion_sad) {
//     for (const auto &v : variants)
//       if (check.variant("sad_01", v.name, v.isa)) { ... check.equal(ref, got, what); ... }
//   }
//
// Each family becomes the GoogleTest case Checkasm.<family>. Another domain
// adds its checks by adding a source file with its families to the checkasm
// program (target_sources(checkasm PRIVATE ...) and, if needed,
// target_link_libraries(checkasm PRIVATE ...)); nothing here changes.
#ifndef QUARN_TESTS_CHECKASM_H
#define QUARN_TESTS_CHECKASM_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace checkasm {

// The instruction sets variants are written for.
enum class Isa { sse2, avx2 };
const char *isa_name(Isa isa);
// Whether this processor (and its operating system) runs code of that set.
bool cpu_has(Isa isa);

// A deterministic random source. The seed comes from QUARN_CHECKASM_SEED when
// set and is printed with every failure, so a failing case can be replayed.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed ? seed : 0x9e3779b9u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform in [lo, hi].
  int range(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1));
  }
  uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }

 private:
  uint32_t state_;
};

uint32_t seed();

// How a buffer's samples are chosen: uniformly, all 0, all 255, only the
// two extremes (where saturation and rounding faults show), or near mid-grey
// (120 to 136: small differences, where ties of a decision show).
enum class Fill { random, zeros, max, extremes, grey };
const char *fill_name(Fill fill);

// Samples allocated to exactly the size asked for, so a kernel that reads
// one byte past the last position it may touch is caught by AddressSanitizer.
class Buffer {
 public:
  explicit Buffer(size_t size) : data_(new uint8_t[size ? size : 1]), size_(size) {}
  uint8_t *data() { return data_.get(); }
  const uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }
  void fill(Fill fill, Random &rng);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

// A block of rows x width samples with the given stride, placed misalign
// bytes into a buffer that ends exactly at its last sample: the block is at
// once unaligned and at the last valid position of its buffer.
class Block {
 public:
  Block(int stride, int rows, int width, int misalign)
      : buffer_(static_cast<size_t>(misalign) + static_cast<size_t>(rows - 1) * stride + width),
        misalign_(misalign) {}
  const uint8_t *ptr() const { return buffer_.data() + misalign_; }
  uint8_t *ptr() { return buffer_.data() + misalign_; }
  void fill(Fill fill, Random &rng) { buffer_.fill(fill, rng); }
  // The samples of a block of the same stride and placement that is at
  // least as large (a cheap way to give several block sizes one content).
  void copy_from(const Block &larger) {
    std::memcpy(buffer_.data(), larger.buffer_.data(),
                std::min(buffer_.size(), larger.buffer_.size()));
  }

 private:
  Buffer buffer_;
  int misalign_;
};

// count values of a plain type placed offset values into a 64-byte aligned
// allocation that ends at the last one: offset 0 is aligned, the others give
// every step of the type, and a kernel that reads or writes one value past
// the end is caught by AddressSanitizer.
template <typename T>
class Values {
  static_assert(std::is_trivial<T>::value, "Values holds plain values");

 public:
  Values(size_t count, size_t offset)
      : storage_(::operator new[](std::max<size_t>((offset + count) * sizeof(T), 1), kAlignment)),
        data_(static_cast<T *>(storage_.get()) + offset),
        count_(count) {
    std::memset(storage_.get(), 0, (offset + count) * sizeof(T));
  }
  T *data() { return data_; }
  const T *data() const { return data_; }
  size_t size() const { return count_; }
  T &operator[](size_t i) { return data_[i]; }
  const T &operator[](size_t i) const { return data_[i]; }
  T *begin() { return data_; }
  T *end() { return data_ + count_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + count_; }

 private:
  static constexpr std::align_val_t kAlignment{64};
  struct Release {
    void operator()(void *p) const { ::operator delete[](p, kAlignment); }
  };
  std::unique_ptr<void, Release> storage_;
  T *data_;
  size_t count_;
};

// The state of one family's check: the variant under test, its failures and
// its timings.
class Check {
 public:
  explicit Check(const char *family);
  ~Check();
  Check(const Check &) = delete;
  Check &operator=(const Check &) = delete;

  Random &rng() { return rng_; }

  // Starts the comparisons of one variant of a kernel. False, with a note,
  // when this processor cannot run it.
  bool variant(const char *kernel, const char *variant_name, Isa isa);

  // Compares the reference's result with the variant's. Only the first few
  // mismatches of a variant are reported in full.
  template <typename T>
  bool equal(const T &expected, const T &actual, const std::string &what) {
    if (expected == actual) return true;
    std::ostringstream text;
    text << "expected " << printable(expected) << ", got " << printable(actual);
    mismatch(what, text.str());
    return false;
  }
  // Compares count values; each may differ from the reference's by at most
  // tolerance (0: exactly equal). Reports the first value that differs more.
  template <typename T>
  bool equal_values(const T *expected, const T *actual, size_t count, const std::string &what,
                    long tolerance = 0) {
    for (size_t i = 0; i < count; ++i) {
      const long difference = static_cast<long>(actual[i]) - static_cast<long>(expected[i]);
      if (difference > tolerance || difference < -tolerance) {
        std::ostringstream text;
        text << "value " << i << ": expected " << +expected[i] << ", got " << +actual[i];
        if (tolerance != 0) text << " (allowed difference " << tolerance << ")";
        mismatch(what, text.str());
        return false;
      }
    }
    return true;
  }
  // A failed condition of a stated difference (e.g. "at least the limit").
  void expect(bool condition, const std::string &what);

  // Times the reference and the current variant on the same call and
  // records the speed-up for the summary. Print only: timings decide nothing.
  template <typename Ref, typename Var>
  void bench(Ref &&reference, Var &&variant) {
    const double ref_ns = time_per_call(reference);
    const double var_ns = time_per_call(variant);
    record_speed(ref_ns, var_ns);
  }

 private:
  template <typename T>
  static auto printable(const T &value)
      -> decltype(std::declval<std::ostream &>() << value, std::string()) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
  static std::string printable(...) { return "(value)"; }

  // Thread CPU time in nanoseconds: on a machine shared with other work,
  // time spent waiting for the processor is not counted against a kernel.
  static double cpu_ns();

  template <typename F>
  static double time_per_call(F &f) {
    volatile long long sink = 0;
    // Enough calls for about a quarter of a millisecond, best of three rounds.
    long calls = 1;
    for (;;) {
      const double start = cpu_ns();
      for (long i = 0; i < calls; ++i) sink = sink + f();
      if (cpu_ns() - start > 250e3 || calls >= (1L << 20)) break;
      calls *= 2;
    }
    calls *= 4;
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
      const double start = cpu_ns();
      for (long i = 0; i < calls; ++i) sink = sink + f();
      const double ns = cpu_ns() - start;
      best = ns < best ? ns : best;
    }
    return best / static_cast<double>(calls);
  }

  void mismatch(const std::string &what, const std::string &detail);
  void record_speed(double ref_ns, double var_ns);

  struct Speed {
    std::string kernel, variant;
    double ref_ns, var_ns;
  };

  std::string family_;
  std::string kernel_, variant_;
  Random rng_;
  int variant_failures_ = 0;
  int variants_run_ = 0;
  std::vector<std::string> skipped_;
  std::vector<Speed> speeds_;
};

}  // namespace checkasm

// Defines the check function of one kernel family; its body sees `check`.
#define CHECKASM_FAMILY(family)                                   \
  static void checkasm_family_##family(::checkasm::Check &check); \
  TEST(Checkasm, family) {                                        \
    ::checkasm::Check check(#family);                             \
    checkasm_family_##family(check);                              \
  }                                                               \
  static void checkasm_family_##family(::checkasm::Check &check)

#endif
