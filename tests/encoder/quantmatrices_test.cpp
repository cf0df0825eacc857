// Choice of the quantisation matrices, the high-frequency boost and the
// refusal of entries the sequence header cannot carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config_test_support.h"
#include "quantmatrices.h"

using namespace quarnkit;

namespace {

using namespace quarn_test;

// options is declared before params because members are constructed in that order and params is
// built from options. The recorder comes first, so it is already there when the other two are
// constructed.
class MatrixTest : public ::testing::Test {
 protected:
  MatrixTest() : params(options) {}
  // Can be called again on the same params; a test that uses custom matrices must fill them in
  // options before the call.
  void Select(int hf_quant, double boost) {
    options.hf_quant = hf_quant;
    options.hf_noise_boost = boost;
    params.InitQuantMatrices(options);
  }
  static bool Equal(const uint16_t *a, const uint16_t *b) {
    for (int i = 0; i < 64; ++i)
      if (a[i] != b[i])
        return false;
    return true;
  }
  LogRecorder log;
  MPEG2EncOptions options;
  EncoderParams params;
};

// A null matrix pointer stands for the custom matrix that the test writes into the options. The
// load flags tell whether the matrix has to be sent because the decoder's default will not do, and
// message is the log line that announces the set.
struct SelectionCase {
  int hf_quant;
  const uint16_t *intra;
  const uint16_t *non_intra;
  bool load_intra, load_non_intra;
  const char *message;
};

class Selection : public MatrixTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, WithoutBoostGivesTheSetUnchanged) {
  const SelectionCase &c = GetParam();
  for (int i = 0; i < 64; ++i) {
    // Intra entries run from 8 up to 71 and non-intra entries from 200 down to 137, all within 1
    // to 255. No two positions of a matrix are equal and the ranges do not meet, so swapped or
    // reordered matrices would fail.
    options.custom_intra_matrix[i] = static_cast<uint16_t>(8 + i);
    options.custom_nonintra_matrix[i] = static_cast<uint16_t>(200 - i);
  }
  Select(c.hf_quant, 0.0);
  const uint16_t *intra = c.intra != nullptr ? c.intra : options.custom_intra_matrix;
  const uint16_t *non_intra = c.non_intra != nullptr ? c.non_intra : options.custom_nonintra_matrix;
  EXPECT_TRUE(Equal(params.intra_q_matrix, intra));
  EXPECT_TRUE(Equal(params.non_intra_q_matrix, non_intra));
  EXPECT_EQ(params.load_intra_matrix, c.load_intra);
  EXPECT_EQ(params.load_non_intra_matrix, c.load_non_intra);
  // Exactly one matching line is expected; the full log is printed when the count differs.
  EXPECT_EQ(log.Count(QUARN_LOG_INFO, c.message), 1) << log.Dump();
}

// Sets 0 and 1 hold the same values and differ only in the load flags. Set 2 keeps the default
// non-intra matrix, so only its intra matrix is loaded.
INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    ::testing::Values(
        SelectionCase{0, default_intra_quantizer_matrix, default_nonintra_quantizer_matrix, false,
                      false, "Using default unmodified quantization matrices"},
        SelectionCase{1, default_intra_quantizer_matrix, default_nonintra_quantizer_matrix, true,
                      true, "Using -N modified default quantization matrices"},
        SelectionCase{2, hires_intra_quantizer_matrix, default_nonintra_quantizer_matrix, true,
                      false, "Setting hi-res intra Quantisation matrix"},
        SelectionCase{3, kvcd_intra_quantizer_matrix, kvcd_nonintra_quantizer_matrix, true, true,
                      "KVCD Notch Quantization Matrix"},
        SelectionCase{4, tmpgenc_intra_quantizer_matrix, tmpgenc_nonintra_quantizer_matrix, true,
                      true, "TMPGEnc Quantization matrix"},
        SelectionCase{5, flat_intra_quantizer_matrix, flat_nonintra_quantizer_matrix, true, true,
                      "Flat quantization matrix for ultra high quality encoding"},
        SelectionCase{6, nullptr, nullptr, true, true,
                      "Loading custom matrices from user specified file"}));

TEST_F(MatrixTest, BuiltInTablesHoldTheStandardDefaults) {
  EXPECT_EQ(default_intra_quantizer_matrix[0], 8);
  EXPECT_EQ(default_intra_quantizer_matrix[1], 16);
  EXPECT_EQ(default_intra_quantizer_matrix[2], 19);
  EXPECT_EQ(default_intra_quantizer_matrix[3], 22);
  EXPECT_EQ(default_intra_quantizer_matrix[63], 83);
  EXPECT_TRUE(Equal(tmpgenc_intra_quantizer_matrix, default_intra_quantizer_matrix));
  // Compares addresses, not contents: both names must refer to the same array.
  EXPECT_EQ(hires_nonintra_quantizer_matrix, default_nonintra_quantizer_matrix);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(default_nonintra_quantizer_matrix[i], 16);
    EXPECT_EQ(flat_intra_quantizer_matrix[i], 16);
    EXPECT_EQ(flat_nonintra_quantizer_matrix[i], 16);
  }
}

// Set 0 promises the decoder's own defaults and sends nothing, so a boost of 0.5 must leave both
// the values and the flags alone.
TEST_F(MatrixTest, DefaultSelectionIgnoresTheBoost) {
  Select(0, 0.5);
  EXPECT_TRUE(Equal(params.intra_q_matrix, default_intra_quantizer_matrix));
  EXPECT_TRUE(Equal(params.non_intra_q_matrix, default_nonintra_quantizer_matrix));
  EXPECT_FALSE(params.load_intra_matrix);
  EXPECT_FALSE(params.load_non_intra_matrix);
}

TEST_F(MatrixTest, BoostedHiresSendsTheBoostedNonIntraMatrixToo) {
  Select(2, 0.5);
  // Without a boost the same set leaves this flag false. Once the values differ from the default
  // the decoder has to be told.
  EXPECT_TRUE(params.load_non_intra_matrix);
  // Row and column 7 are scaled by 1 + 7 x 0.5 / 8 = 1.4375; DC never changes.
  EXPECT_EQ(params.non_intra_q_matrix[63], 23);
  // Positions 7 and 56 are the ends of the first row and the first column. They get the same
  // factor as position 63 because the larger of row and column counts, not their sum.
  EXPECT_EQ(params.non_intra_q_matrix[7], 23);
  EXPECT_EQ(params.non_intra_q_matrix[56], 23);
  EXPECT_EQ(params.non_intra_q_matrix[0], 16);
  EXPECT_EQ(params.intra_q_matrix[0], 8);
  EXPECT_EQ(params.intra_q_matrix[63], 60);  // trunc(42 x 1.4375)
  // Position 9 (row 1, column 1): 16 x 1.0625 = 17.
  EXPECT_EQ(params.non_intra_q_matrix[9], 17);
}

// The factor is 1 + max(row, column) * boost / 8, and the product is cut off, not rounded: at row
// 1 the value 16.6 gives 16. At distance 5 the factor is 1 + 5 * 0.3 / 8 = 1.1875.
TEST_F(MatrixTest, BoostGrowsWithTheLargerOfRowAndColumn) {
  Select(4, 0.3);
  // Row 2, column 5 of the TMPGEnc non-intra matrix: trunc(23 x 1.1875) = 27.
  EXPECT_EQ(params.non_intra_q_matrix[2 * 8 + 5], 27);
  // Row 5, column 2 holds the same value and distance.
  EXPECT_EQ(params.non_intra_q_matrix[5 * 8 + 2], 27);
  // Row 1, column 0: trunc(16 x 1.0375) = 16.
  EXPECT_EQ(params.intra_q_matrix[8], 16);
}

// At distance 7 the factor is 1 - 7 * 0.5 / 8 = 0.5625, which turns 16 into exactly 9. DC has
// distance 0 and keeps its 8.
TEST_F(MatrixTest, NegativeBoostLowersHighFrequencies) {
  Select(1, -0.5);
  EXPECT_EQ(params.intra_q_matrix[0], 8);
  EXPECT_EQ(params.intra_q_matrix[63], 46);  // trunc(83 x 0.5625)
  EXPECT_EQ(params.non_intra_q_matrix[63], 9);
}

// A second selection on the same object must fully replace the result of the first.
TEST_F(MatrixTest, InitReleasesPreviousMatrices) {
  Select(3, 0.0);
  Select(5, 0.0);
  EXPECT_TRUE(Equal(params.intra_q_matrix, flat_intra_quantizer_matrix));
}

// The custom values matter only for set 6. The regex also tells which matrix is refused, and the
// intra message is expected when both are bad.
struct BadMatrixCase {
  const char *name;
  int hf_quant;
  double boost;
  uint16_t custom_intra, custom_non_intra;  // every entry of the custom matrices
  const char *regex;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const BadMatrixCase &c, std::ostream *os) { *os << c.name; }

class BadMatrix : public MatrixTest, public ::testing::WithParamInterface<BadMatrixCase> {};

TEST_P(BadMatrix, EndsTheProcess) {
  const BadMatrixCase &c = GetParam();
  for (int i = 0; i < 64; ++i) {
    options.custom_intra_matrix[i] = c.custom_intra;
    options.custom_nonintra_matrix[i] = c.custom_non_intra;
  }
  // The options are filled beforehand, so the statement expected to end the process is the
  // selection alone.
  EXPECT_FATAL(Select(c.hf_quant, c.boost), c.regex);
}

// Range checks apply after the boost. With 2.4 the factor at distance 7 is 3.1, and 83 becomes
// 257. With 0.1 an entry of 255 already fails at distance 1, where it becomes 258, while intra
// entries of 1 stay valid. A boost of -8/7 brings the factor at distance 7 down to 0. The boost of
// 1e300 gives products far beyond any integer type, which still have to end in the normal error
// message.
INSTANTIATE_TEST_SUITE_P(
    Table, BadMatrix,
    ::testing::Values(
        BadMatrixCase{"unknown_7", 7, 0.0, 16, 16, "Help!  Unknown hf_quant value 7"},
        BadMatrixCase{"unknown_negative", -1, 0.0, 16, 16, "Help!  Unknown hf_quant value -1"},
        BadMatrixCase{"unset_custom", 6, 0.0, 0, 0, "bad intra value after -N adjust"},
        BadMatrixCase{"zero_non_intra", 6, 0.0, 16, 0, "bad nonintra value after -N adjust"},
        BadMatrixCase{"custom_above_255", 6, 0.0, 16, 256, "bad nonintra value after -N adjust"},
        BadMatrixCase{"boost_to_256", 1, 2.4, 16, 16, "bad intra value after -N adjust"},
        BadMatrixCase{"boost_non_intra_over", 6, 0.1, 1, 255, "bad nonintra value after -N adjust"},
        BadMatrixCase{"boost_to_zero", 1, -8.0 / 7.0, 16, 16, "bad intra value after -N adjust"},
        BadMatrixCase{"huge_boost", 5, 1e300, 16, 16, "bad intra value after -N adjust"}),
    [](const ::testing::TestParamInfo<BadMatrixCase> &info) { return std::string(info.param.name); });

TEST_F(MatrixTest, MatricesAreAlignedForTheVectorKernels) {
  Select(0, 0.0);
  // A 16-byte boundary is what aligned 128-bit loads need.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(params.intra_q_matrix) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(params.non_intra_q_matrix) % 16, 0u);
}

}  // namespace
