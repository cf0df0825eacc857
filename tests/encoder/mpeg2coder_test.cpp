// The code tables and the block, DC, motion-vector and macroblock-header
// coders. Expected bit strings are copied from ISO/IEC 13818-2 Annex B, not
// computed from the coder's tables.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "coder_test_support.h"
#include "codingtables.h"
#include "motionest.h"
#include "mpeg2coder.h"
#include "streamstate.h"

using namespace quarnkit;

using coder_test::PictureFixture;

namespace {

using VLC = MPEG2CodingBuf::VLCtable;

// Writes the low len bits of code, most significant bit first, so leading zeros survive: code 6
// with len 4 gives 0110. A len of 0 gives an empty string, which ExpectPrefixFree rejects as a
// missing code.
std::string CodeString(unsigned code, int len) {
  std::string s;
  for (int i = len - 1; i >= 0; --i)
    s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

// A template because the tables use two entry types, VLCtable and sVLCtable; it needs nothing
// beyond a code and a len member.
template <class Entry>
std::string Str(const Entry &e) {
  return CodeString(e.code, e.len);
}

// Every entry of a code table, as bit strings keyed by a description.
using CodeSet = std::map<std::string, std::string>;

// A prefix code: no code equals or begins another one, and (Kraft) the
// codes do not claim more than the whole code space.
void ExpectPrefixFree(const CodeSet &codes, const char *table) {
  // A code of n bits claims 2^-n of the code space. The codes 1, 01 and 001, for instance, sum to
  // 0.5 + 0.25 + 0.125 = 0.875 and leave room for more.
  double kraft = 0.0;
  for (const auto &[name, code] : codes) {
    // An empty code would match the start of every other code and claim the whole space by itself,
    // so the check stops here. ASSERT leaves this helper only; the calling test goes on with its
    // next table.
    ASSERT_FALSE(code.empty()) << table << " " << name;
    kraft += 1.0 / static_cast<double>(1ull << code.size());
    for (const auto &[other_name, other] : codes) {
      if (name == other_name)
        continue;
      // Compares code with the first code.size() characters of the other code. A shorter other
      // code therefore compares unequal, and two names with the same code are reported. The two
      // loops visit each pair in both orders, so it doesn't matter which one is the prefix.
      EXPECT_NE(other.compare(0, code.size(), code), 0)
          << table << ": " << name << " (" << code << ") is a prefix of " << other_name << " ("
          << other << ")";
    }
  }
  // The terms are powers of two no smaller than 2^-17 for these tables, which a double adds
  // exactly, so the limit needs no tolerance.
  EXPECT_LE(kraft, 1.0) << table;
}

// Turns the two arrays of a DCT table into one code set. tab1 holds runs 0 and 1 with levels 1 to
// 40, tab2 holds runs 2 to 31 with levels 1 to 5, and both are indexed by level - 1. Entries of
// length 0 have no code and are left out. The arrays store codes without their sign bit, so each
// entry yields two complete codes: 11 for run 0 level 1 becomes 110 and 111.
CodeSet RunLevelCodes(const VLC (&tab1)[2][40], const VLC (&tab2)[30][5], const char *eob) {
  CodeSet codes;
  for (int run = 0; run < 2; ++run)
    for (int level = 1; level <= 40; ++level)
      if (tab1[run][level - 1].len != 0)
        for (int sign = 0; sign < 2; ++sign)
          codes["run " + std::to_string(run) + " level " + std::to_string(level) + (sign ? "-" : "+")] =
              Str(tab1[run][level - 1]) + (sign ? "1" : "0");
  for (int run = 2; run < 32; ++run)
    for (int level = 1; level <= 5; ++level)
      if (tab2[run - 2][level - 1].len != 0)
        for (int sign = 0; sign < 2; ++sign)
          codes["run " + std::to_string(run) + " level " + std::to_string(level) + (sign ? "-" : "+")] =
              Str(tab2[run - 2][level - 1]) + (sign ? "1" : "0");
  // End of block and escape are not entries of the arrays, yet a decoder meets them at the same
  // place as a run/level code. They have to take part in the prefix check; 10, for example, must
  // not collide with 110 or 111.
  codes["end of block"] = eob;
  codes["escape"] = "000001";
  return codes;
}

// Counts run/level pairs without regard to sign, so the result is half the number of signed codes
// that RunLevelCodes builds. Each comparison adds 0 or 1.
int CountEntries(const VLC (&tab1)[2][40], const VLC (&tab2)[30][5]) {
  int n = 0;
  for (const auto &row : tab1)
    for (const VLC &e : row)
      n += e.len != 0;
  for (const auto &row : tab2)
    for (const VLC &e : row)
      n += e.len != 0;
  return n;
}

// The end-of-block code is passed in because it differs between the tables: 10 for B-14, 0110 for
// B-15. The escape code is common to both.
TEST(CodeTables, DctCoefficientTablesArePrefixCodes) {
  ExpectPrefixFree(RunLevelCodes(MPEG2CodingBuf::dct_code_tab1, MPEG2CodingBuf::dct_code_tab2, "10"),
                   "B-14");
  ExpectPrefixFree(
      RunLevelCodes(MPEG2CodingBuf::dct_code_tab1a, MPEG2CodingBuf::dct_code_tab2a, "0110"), "B-15");
  // Both tables have 111 run/level entries; run 1 stops at level 18.
  EXPECT_EQ(CountEntries(MPEG2CodingBuf::dct_code_tab1, MPEG2CodingBuf::dct_code_tab2), 111);
  EXPECT_EQ(CountEntries(MPEG2CodingBuf::dct_code_tab1a, MPEG2CodingBuf::dct_code_tab2a), 111);
  // A length of 0 is how the tables say that a pair has no code. Run 1 from level 19 up must be
  // marked this way, since such pairs are to be coded as escapes.
  for (int level = 19; level <= 40; ++level) {
    EXPECT_EQ(MPEG2CodingBuf::dct_code_tab1[1][level - 1].len, 0) << level;
    EXPECT_EQ(MPEG2CodingBuf::dct_code_tab1a[1][level - 1].len, 0) << level;
  }
}

TEST(CodeTables, DctTableOneDiffersFromTableZeroOnlyInShortCodes) {
  // Table B-15 re-assigns codes of up to 13 bits; the 14- to 16-bit codes
  // are those of Table B-14.
  for (int run = 0; run < 2; ++run)
    for (int level = 16; level <= 40; ++level) {
      // Where neither table has a code, as for run 1 level 19, both strings are empty and compare
      // equal. The loop thus also checks that the gaps coincide.
      const VLC &zero = MPEG2CodingBuf::dct_code_tab1[run][level - 1];
      const VLC &one = MPEG2CodingBuf::dct_code_tab1a[run][level - 1];
      EXPECT_EQ(Str(zero), Str(one)) << run << "," << level;
    }
  // Column 0 is level 1, the one level compared for these long runs. Row run - 2 makes run 17 row
  // 15 and run 31 row 29.
  for (int run = 17; run < 32; ++run)
    EXPECT_EQ(Str(MPEG2CodingBuf::dct_code_tab2[run - 2][0]),
              Str(MPEG2CodingBuf::dct_code_tab2a[run - 2][0]))
        << run;
}

TEST(CodeTables, MacroblockTablesArePrefixCodes) {
  // addrinctab[i] is the code for increment i + 1, because an increment of 0 does not exist. The
  // escape is added by hand since it shares the code space with the 33 increments.
  CodeSet addrinc;
  for (int i = 0; i < 33; ++i)
    addrinc["increment " + std::to_string(i + 1)] = Str(MPEG2CodingBuf::addrinctab[i]);
  addrinc["macroblock_escape"] = "00000001000";
  ExpectPrefixFree(addrinc, "B-1");

  // Number of macroblock types that have a code in I, P and B pictures. The prefix check would not
  // notice a type that is missing from a table, so the count has to.
  const int expected_types[3] = {2, 7, 11};
  const char *names[3] = {"B-2", "B-3", "B-4"};
  for (int t = 0; t < 3; ++t) {
    CodeSet types;
    // mb_type is a combination of MB_ flags, used directly as the index. Most of the 32
    // combinations have no code and carry length 0.
    for (int mb_type = 0; mb_type < 32; ++mb_type)
      if (MPEG2CodingBuf::mbtypetab[t][mb_type].len != 0)
        types["type " + std::to_string(mb_type)] = Str(MPEG2CodingBuf::mbtypetab[t][mb_type]);
    EXPECT_EQ(static_cast<int>(types.size()), expected_types[t]) << names[t];
    ExpectPrefixFree(types, names[t]);
  }

  // Pattern 0 is included, and none of the 64 entries may be empty, because ExpectPrefixFree fails
  // on an empty code.
  CodeSet cbp;
  for (int i = 0; i < 64; ++i)
    cbp["pattern " + std::to_string(i)] = Str(MPEG2CodingBuf::cbptable[i]);
  ExpectPrefixFree(cbp, "B-9");

  CodeSet motion;
  // Vector code 0 has no sign bit. The other magnitudes share one table entry for both signs and
  // get 0 for plus or 1 for minus behind it, so 01 for magnitude 1 becomes 010 and 011.
  motion["0"] = Str(MPEG2CodingBuf::motionvectab[0]);
  for (int i = 1; i <= 16; ++i) {
    motion["+" + std::to_string(i)] = Str(MPEG2CodingBuf::motionvectab[i]) + "0";
    motion["-" + std::to_string(i)] = Str(MPEG2CodingBuf::motionvectab[i]) + "1";
  }
  ExpectPrefixFree(motion, "B-10");

  // Luminance and chrominance sizes are separate codes and are checked apart. Taken together they
  // would clash: 00 is size 1 for luminance and size 0 for chrominance.
  CodeSet lum, chrom;
  for (int size = 0; size < 12; ++size) {
    lum["size " + std::to_string(size)] = Str(MPEG2CodingBuf::DClumtab[size]);
    chrom["size " + std::to_string(size)] = Str(MPEG2CodingBuf::DCchromtab[size]);
  }
  ExpectPrefixFree(lum, "B-12");
  ExpectPrefixFree(chrom, "B-13");
}

// actual is a std::string because Str returns a temporary that the entry must keep; expected can
// be a plain pointer since it refers to a string literal.
struct SpotEntry {
  const char *table;
  std::string actual;
  const char *expected;
};

// Two codes swapped within a table still form a prefix code, so the tests above cannot see it.
// These entries pin individual codes to their meaning.
TEST(CodeTables, SpotEntriesMatchTheStandard) {
  using C = MPEG2CodingBuf;
  // Labels give the value being coded, not the array index. B-1 7 is addrinctab[6], and B-14 6,3
  // is run 6 level 3, found at dct_code_tab2[6 - 2][3 - 1]. The DCT and motion codes are listed
  // without their sign bit.
  const SpotEntry entries[] = {
      {"B-1 1", Str(C::addrinctab[0]), "1"},
      {"B-1 2", Str(C::addrinctab[1]), "011"},
      {"B-1 7", Str(C::addrinctab[6]), "00010"},
      {"B-1 8", Str(C::addrinctab[7]), "0000111"},
      {"B-1 15", Str(C::addrinctab[14]), "00000110"},
      {"B-1 16", Str(C::addrinctab[15]), "0000010111"},
      {"B-1 22", Str(C::addrinctab[21]), "00000100011"},
      {"B-1 33", Str(C::addrinctab[32]), "00000011000"},
      {"B-2 intra", Str(C::mbtypetab[0][MB_INTRA]), "1"},
      {"B-2 intra+quant", Str(C::mbtypetab[0][MB_INTRA | MB_QUANT]), "01"},
      {"B-3 MC coded", Str(C::mbtypetab[1][MB_FORWARD | MB_PATTERN]), "1"},
      {"B-3 no MC coded", Str(C::mbtypetab[1][MB_PATTERN]), "01"},
      {"B-3 MC not coded", Str(C::mbtypetab[1][MB_FORWARD]), "001"},
      {"B-3 intra", Str(C::mbtypetab[1][MB_INTRA]), "00011"},
      {"B-3 MC coded quant", Str(C::mbtypetab[1][MB_FORWARD | MB_PATTERN | MB_QUANT]), "00010"},
      {"B-3 no MC coded quant", Str(C::mbtypetab[1][MB_PATTERN | MB_QUANT]), "00001"},
      {"B-3 intra quant", Str(C::mbtypetab[1][MB_INTRA | MB_QUANT]), "000001"},
      {"B-4 interpolated", Str(C::mbtypetab[2][MB_FORWARD | MB_BACKWARD]), "10"},
      {"B-4 interpolated coded", Str(C::mbtypetab[2][MB_FORWARD | MB_BACKWARD | MB_PATTERN]), "11"},
      {"B-4 backward", Str(C::mbtypetab[2][MB_BACKWARD]), "010"},
      {"B-4 backward coded", Str(C::mbtypetab[2][MB_BACKWARD | MB_PATTERN]), "011"},
      {"B-4 forward", Str(C::mbtypetab[2][MB_FORWARD]), "0010"},
      {"B-4 forward coded", Str(C::mbtypetab[2][MB_FORWARD | MB_PATTERN]), "0011"},
      {"B-4 intra", Str(C::mbtypetab[2][MB_INTRA]), "00011"},
      {"B-4 interpolated quant",
       Str(C::mbtypetab[2][MB_FORWARD | MB_BACKWARD | MB_PATTERN | MB_QUANT]), "00010"},
      {"B-4 forward quant", Str(C::mbtypetab[2][MB_FORWARD | MB_PATTERN | MB_QUANT]), "000011"},
      {"B-4 backward quant", Str(C::mbtypetab[2][MB_BACKWARD | MB_PATTERN | MB_QUANT]), "000010"},
      {"B-4 intra quant", Str(C::mbtypetab[2][MB_INTRA | MB_QUANT]), "000001"},
      {"B-9 60", Str(C::cbptable[60]), "111"},
      {"B-9 4", Str(C::cbptable[4]), "1101"},
      {"B-9 32", Str(C::cbptable[32]), "1010"},
      {"B-9 1", Str(C::cbptable[1]), "01011"},
      {"B-9 63", Str(C::cbptable[63]), "001100"},
      {"B-9 5", Str(C::cbptable[5]), "0010111"},
      {"B-9 7", Str(C::cbptable[7]), "00011111"},
      {"B-9 58", Str(C::cbptable[58]), "00000100"},
      {"B-9 31", Str(C::cbptable[31]), "000000111"},
      {"B-9 39", Str(C::cbptable[39]), "000000010"},
      {"B-9 0", Str(C::cbptable[0]), "000000001"},
      {"B-10 0", Str(C::motionvectab[0]), "1"},
      {"B-10 1", Str(C::motionvectab[1]), "01"},
      {"B-10 4", Str(C::motionvectab[4]), "000011"},
      {"B-10 7", Str(C::motionvectab[7]), "0000011"},
      {"B-10 10", Str(C::motionvectab[10]), "000001001"},
      {"B-10 16", Str(C::motionvectab[16]), "0000001100"},
      {"B-12 0", Str(C::DClumtab[0]), "100"},
      {"B-12 1", Str(C::DClumtab[1]), "00"},
      {"B-12 5", Str(C::DClumtab[5]), "1110"},
      {"B-12 11", Str(C::DClumtab[11]), "111111111"},
      {"B-13 0", Str(C::DCchromtab[0]), "00"},
      {"B-13 3", Str(C::DCchromtab[3]), "110"},
      {"B-13 10", Str(C::DCchromtab[10]), "1111111110"},
      {"B-13 11", Str(C::DCchromtab[11]), "1111111111"},
      {"B-14 0,1", Str(C::dct_code_tab1[0][0]), "11"},
      {"B-14 0,2", Str(C::dct_code_tab1[0][1]), "0100"},
      {"B-14 0,5", Str(C::dct_code_tab1[0][4]), "00100110"},
      {"B-14 0,12", Str(C::dct_code_tab1[0][11]), "0000000011010"},
      {"B-14 0,40", Str(C::dct_code_tab1[0][39]), "000000000010000"},
      {"B-14 1,1", Str(C::dct_code_tab1[1][0]), "011"},
      {"B-14 1,18", Str(C::dct_code_tab1[1][17]), "0000000000010000"},
      {"B-14 2,1", Str(C::dct_code_tab2[0][0]), "0101"},
      {"B-14 2,5", Str(C::dct_code_tab2[0][4]), "0000000010100"},
      {"B-14 6,3", Str(C::dct_code_tab2[4][2]), "0000000000010100"},
      {"B-14 10,1", Str(C::dct_code_tab2[8][0]), "00100111"},
      {"B-14 16,1", Str(C::dct_code_tab2[14][0]), "0000001000"},
      {"B-14 17,1", Str(C::dct_code_tab2[15][0]), "000000011111"},
      {"B-14 31,1", Str(C::dct_code_tab2[29][0]), "0000000000011011"},
      {"B-15 0,1", Str(C::dct_code_tab1a[0][0]), "10"},
      {"B-15 0,2", Str(C::dct_code_tab1a[0][1]), "110"},
      {"B-15 0,4", Str(C::dct_code_tab1a[0][3]), "11100"},
      {"B-15 0,8", Str(C::dct_code_tab1a[0][7]), "1111011"},
      {"B-15 0,15", Str(C::dct_code_tab1a[0][14]), "11111111"},
      {"B-15 1,1", Str(C::dct_code_tab1a[1][0]), "010"},
      {"B-15 1,3", Str(C::dct_code_tab1a[1][2]), "1111001"},
      {"B-15 2,3", Str(C::dct_code_tab2a[0][2]), "11111100"},
      {"B-15 4,2", Str(C::dct_code_tab2a[2][1]), "11111101"},
      {"B-15 5,2", Str(C::dct_code_tab2a[3][1]), "000000100"},
      {"B-15 9,1", Str(C::dct_code_tab2a[7][0]), "1111000"},
      {"B-15 16,1", Str(C::dct_code_tab2a[14][0]), "0000001101"},
  };
  for (const SpotEntry &e : entries)
    EXPECT_EQ(e.actual, e.expected) << "Table " << e.table;
}

// ---------------------------------------------------------------------------

class CoderTest : public ::testing::Test {
 protected:
  // One coder for each syntax; the flag selects MPEG-1. googletest builds a new fixture object for
  // each test, so a scan, table or DC predictor set in one test does not reach the next.
  PictureFixture mpeg2{false};
  PictureFixture mpeg1{true};
};

// The level sits at scan position 1, directly behind the DC, so its run is 0. The last argument of
// PutIntraBlk is the component: 0 codes the DC with the luminance sizes, 1 and 2 with the
// chrominance sizes.
TEST_F(CoderTest, IntraBlockTableZeroAfterTheDc) {
  short blk[64] = {};
  blk[zig_zag_scan[1]] = 1;
  mpeg2.coding().PutIntraBlk(mpeg2.picture.get(), blk, 0);
  // DC size 0, run 0 level +1 as 11 0, end of block 10.
  EXPECT_EQ(mpeg2.Bits(), "100" "110" "10");
}

TEST_F(CoderTest, IntraBlockTableOneEndsWith0110) {
  mpeg2.picture->intra_vlc_format = 1;
  short blk[64] = {};
  blk[zig_zag_scan[1]] = -1;
  // Position 2 stays zero between the levels at positions 1 and 3, which gives the second one run
  // 1.
  blk[zig_zag_scan[3]] = 2;
  mpeg2.coding().PutIntraBlk(mpeg2.picture.get(), blk, 1);
  // Chrominance DC size 0; run 0 level -1 is 10 1; run 1 level 2 is 00110 0.
  EXPECT_EQ(mpeg2.Bits(), "00" "101" "001100" "0110");
}

TEST_F(CoderTest, IntraBlocksPredictTheDcPerComponent) {
  short blk[64] = {};
  Picture &pic = *mpeg2.picture;
  blk[0] = 5;
  mpeg2.coding().PutIntraBlk(&pic, blk, 0);  // diff 5: size 3, 101
  blk[0] = 3;
  mpeg2.coding().PutIntraBlk(&pic, blk, 0);  // diff -2: size 2, 01
  blk[0] = -1;
  mpeg2.coding().PutIntraBlk(&pic, blk, 2);  // Cr predictor still 0: diff -1
  // Each predictor holds the last DC coded for its component, not the difference. Component 1 was
  // not coded and keeps 0.
  EXPECT_EQ(pic.dct_dc_pred[0], 3);
  EXPECT_EQ(pic.dct_dc_pred[1], 0);
  EXPECT_EQ(pic.dct_dc_pred[2], -1);
  // Three groups of size, difference and end of block. A negative difference is written as diff +
  // 2^size - 1: -2 in size 2 gives 1, written 01, and -1 in size 1 gives 0.
  EXPECT_EQ(mpeg2.Bits(), "101" "101" "10" "01" "01" "10" "01" "0" "10");
}

// A first coefficient of run 0 and level +1 or -1 is written as 1 and the sign, one bit shorter
// than the usual 11 and sign. The third level is at position 4 with positions 2 and 3 zero, hence
// run 2.
TEST_F(CoderTest, NonIntraFirstCoefficientUsesTheShortForm) {
  short blk[64] = {};
  blk[zig_zag_scan[0]] = -1;
  blk[zig_zag_scan[1]] = 1;
  blk[zig_zag_scan[4]] = 1;
  mpeg2.coding().PutNonIntraBlk(mpeg2.picture.get(), blk);
  // First run 0 level -1: 1 1; then run 0 level 1: 11 0; run 2 level 1: 0101 0.
  EXPECT_EQ(mpeg2.Bits(), "11" "110" "01010" "10");
}

TEST_F(CoderTest, NonIntraBlocksIgnoreIntraVlcFormat) {
  mpeg2.picture->intra_vlc_format = 1;
  short blk[64] = {};
  // Position 0 is left zero, so the first coefficient has run 1 and the short form for run 0 does
  // not apply.
  blk[zig_zag_scan[1]] = 2;
  mpeg2.coding().PutNonIntraBlk(mpeg2.picture.get(), blk);
  EXPECT_EQ(mpeg2.Bits(), "000110" "0" "10");  // B-14 run 1 level 2 (B-15 has 00110)
}

TEST_F(CoderTest, AlternateScanOrdersTheCoefficients) {
  short blk[64] = {};
  blk[8] = 1;  // row 1, column 0: scan position 2 zigzag, 1 alternate
  mpeg2.coding().PutIntraBlk(mpeg2.picture.get(), blk, 0);
  // Bits() yields what was written since it was last called, so the second expectation below does
  // not repeat this block.
  EXPECT_EQ(mpeg2.Bits(), "100" "0110" "10");  // run 1 level 1
  mpeg2.picture->alternate_scan = true;
  // Puts the DC predictor back, so that both blocks start from the same state and differ in the
  // scan alone.
  mpeg2.picture->Reset_DC_DCT_Pred();
  mpeg2.coding().PutIntraBlk(mpeg2.picture.get(), blk, 0);
  EXPECT_EQ(mpeg2.Bits(), "100" "110" "10");  // run 0 level 1
}

struct EscapeCase {
  bool mpeg1;
  int run;
  int level;
  const char *bits;
};

// An escape is 000001, the run in 6 bits, then the level. MPEG-2 writes the level as 12-bit two's
// complement, so -6 is 4096 - 6 = 4090. MPEG-1 uses 8 bits up to a magnitude of 127. Beyond that
// it writes 16 bits: a zero byte and the level if positive, or 10000000 and level + 256 if
// negative, so -200 ends in 56, or 00111000.
TEST_F(CoderTest, EscapesInBothSyntaxes) {
  const EscapeCase cases[] = {
      // Run 1 level 19 has no code in Table B-14.
      {false, 1, 19, "000001" "000001" "000000010011"},
      {false, 0, 41, "000001" "000000" "000000101001"},
      {false, 32, 1, "000001" "100000" "000000000001"},
      {false, 2, -6, "000001" "000010" "111111111010"},
      {false, 63, 2047, "000001" "111111" "011111111111"},
      {false, 0, -2047, "000001" "000000" "100000000001"},
      {true, 1, 19, "000001" "000001" "00010011"},
      {true, 5, 127, "000001" "000101" "01111111"},
      {true, 5, -127, "000001" "000101" "10000001"},
      {true, 3, 200, "000001" "000011" "00000000" "11001000"},
      {true, 3, -200, "000001" "000011" "10000000" "00111000"},
      {true, 0, 128, "000001" "000000" "00000000" "10000000"},
      {true, 0, -128, "000001" "000000" "10000000" "10000000"},
      {true, 0, 255, "000001" "000000" "00000000" "11111111"},
      {true, 0, -255, "000001" "000000" "10000000" "00000001"},
  };
  for (const EscapeCase &c : cases) {
    PictureFixture &f = c.mpeg1 ? mpeg1 : mpeg2;
    f.coding().PutAC(c.run, c.level, 0);
    const std::string bits = f.Bits();
    EXPECT_EQ(bits, c.bits) << (c.mpeg1 ? "MPEG-1" : "MPEG-2") << " run " << c.run << " level "
                            << c.level;
    // AC_bits must predict the length that PutAC really writes, including the longer MPEG-1 form:
    // 20 bits for level 127, but 28 for level 128.
    EXPECT_EQ(f.coding().AC_bits(c.run, c.level, 0), static_cast<int>(bits.size()))
        << "run " << c.run << " level " << c.level;
  }
}

// Runs 0 to 63 and levels up to 45 reach past the ends of both arrays, so table codes and escapes
// are both covered, with either sign and in both tables.
TEST_F(CoderTest, TableCodedPairsCountWhatTheyWrite) {
  for (int format = 0; format < 2; ++format)
    for (int run = 0; run < 64; ++run)
      for (int level = 1; level <= 45; ++level)
        for (int sign = 1; sign >= -1; sign -= 2) {
          mpeg2.coding().PutAC(run, sign * level, format);
          const std::string bits = mpeg2.Bits();
          ASSERT_EQ(mpeg2.coding().AC_bits(run, sign * level, format), static_cast<int>(bits.size()))
              << "run " << run << " level " << sign * level << " format " << format;
          // The sign bit ends every table code; escapes carry the level.
          if (bits.compare(0, 6, "000001") != 0) {
            EXPECT_EQ(bits.back(), sign < 0 ? '1' : '0');
          }
        }
}

// Whole blocks against the coefficient-by-coefficient walk through the
// single-code operations: every scan position, long and short runs, table
// codes and escapes, in both syntaxes, both scans and both intra tables.
struct BlockCase {
  const char *what;
  int density;   // nonzero levels per 16 positions
  // Clipped to the limit of the syntax in use, so the 2047 of the last case becomes 255 for
  // MPEG-1.
  int max_level;
};

TEST_F(CoderTest, BlocksCodeLikeTheirCoefficientsOneByOne) {
  // A density of 0 leaves the block zero and 16 fills every position, because the draw it is
  // compared with lies in 0 to 15.
  const BlockCase cases[] = {
      {"empty", 0, 1}, {"sparse unit levels", 1, 1}, {"sparse small levels", 2, 5},
      {"half full", 8, 40}, {"full, escapes", 16, 255}, {"large levels", 4, 2047},
  };
  // A fixed seed gives the same blocks on each run, so a failure can be repeated from the case and
  // rep named in its message.
  unsigned seed = 12345;
  // Linear congruential generator returning 0 to n - 1. The unsigned arithmetic wraps by
  // definition, and the upper 16 bits are used because the low bits of such a generator repeat
  // after short periods.
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  };
  for (const BlockCase &c : cases)
    for (bool mpeg1 : {false, true})
      for (bool alt : {false, true})
        for (int vlc = 0; vlc < 2; ++vlc)
          for (int rep = 0; rep < 40; ++rep) {
            // The loop variable mpeg1 hides the fixture member of that name, so the member has to
            // be reached through this.
            PictureFixture &f = mpeg1 ? this->mpeg1 : mpeg2;
            // Largest magnitude the syntax can carry; PutAC asserts on anything beyond it.
            const int satlim = mpeg1 ? 255 : 2047;
            short blk[64];
            for (short &x : blk) {
              const int level = 1 + next(c.max_level < satlim ? c.max_level : satlim);
              x = next(16) < c.density ? static_cast<short>(next(2) ? level : -level) : 0;
            }
            // Forces the last scan position to be coded. In the otherwise empty block this gives
            // the longest run, 63 for the non-intra block and 62 behind the intra DC.
            if (rep == 0)
              blk[63] = 1;  // a level at the last position
            // The two fixtures are shared by all iterations, so both settings are written afresh
            // for each block.
            f.picture->alternate_scan = alt;
            f.picture->intra_vlc_format = vlc;
            const uint8_t *scan = alt ? alternate_scan : zig_zag_scan;
            const std::string what = std::string(c.what) + (mpeg1 ? " MPEG-1" : " MPEG-2") +
                                     (alt ? " alternate" : " zigzag") + " vlc " +
                                     std::to_string(vlc) + " rep " + std::to_string(rep);

            f.coding().PutNonIntraBlk(f.picture.get(), blk);
            // Takes the output of the block coder out of the buffer before the same coefficients
            // are written again one by one for comparison.
            const std::string non_intra = f.Bits();
            bool first = true;
            // run counts the zeros since the last level and starts over after each one. Zeros
            // behind the last level are not written; end of block stands for them.
            for (int k = 0, run = 0; k < 64; ++k) {
              const int v = blk[scan[k]];
              if (v == 0) {
                ++run;
                continue;
              }
              // The first level goes through PutACfirst whatever its run; the choice between the
              // short form and the normal code is left to that function.
              if (first)
                f.coding().PutACfirst(run, v);
              else
                f.coding().PutAC(run, v, 0);
              first = false;
              run = 0;
            }
            // Non-intra blocks end with the B-14 code 10 even while vlc is 1, and their levels are
            // likewise coded with table 0 above. A block of zeros comes out as this code alone.
            f.coding().PutBits(0x2, 2);
            EXPECT_EQ(non_intra, f.Bits()) << "non-intra " << what;

            // Replaces the DC with a value from -satlim to satlim. This has to wait until the
            // non-intra comparison is done, as that one codes position 0 like any other
            // coefficient.
            blk[0] = static_cast<short>(next(2 * satlim + 1) - satlim);
            // With the predictor at 0 the coded difference equals blk[0], which is why the
            // reference below can pass blk[0] itself to PutDClum or PutDCchrom.
            f.picture->Reset_DC_DCT_Pred();
            f.coding().PutIntraBlk(f.picture.get(), blk, rep % 3);
            const std::string intra = f.Bits();
            if (rep % 3 == 0)
              f.coding().PutDClum(blk[0]);
            else
              f.coding().PutDCchrom(blk[0]);
            // Starts at 1 since the DC has been coded on its own, and uses PutAC throughout: the
            // short first-coefficient form does not exist in intra blocks.
            for (int k = 1, run = 0; k < 64; ++k) {
              const int v = blk[scan[k]];
              if (v == 0) {
                ++run;
                continue;
              }
              f.coding().PutAC(run, v, vlc);
              run = 0;
            }
            if (vlc)
              f.coding().PutBits(0x6, 4);
            else
              f.coding().PutBits(0x2, 2);
            EXPECT_EQ(intra, f.Bits()) << "intra " << what;
            f.picture->Reset_DC_DCT_Pred();
          }
}

using CoderDeathTest = CoderTest;

TEST_F(CoderDeathTest, LevelsBeyondTheSaturationLimitAreInternalErrors) {
  // -(dctsatlim + 1) would need the forbidden escape codes (-2048 in
  // MPEG-2, -256 in MPEG-1), so it is refused like any other excess.
  EXPECT_DEATH(mpeg2.coding().PutAC(0, 2048, 0), "Assertion failed");
  EXPECT_DEATH(mpeg2.coding().PutAC(0, -2048, 0), "Assertion failed");
  EXPECT_DEATH(mpeg1.coding().PutAC(0, -256, 0), "Assertion failed");
  // Runs of 64 and -1 lie just outside the 0 to 63 that the 6-bit escape field can hold, and a
  // level of 0 is not a coefficient at all.
  EXPECT_DEATH(mpeg2.coding().PutAC(64, 1, 0), "Assertion failed");
  EXPECT_DEATH(mpeg2.coding().PutAC(-1, 1, 0), "Assertion failed");
  EXPECT_DEATH(mpeg2.coding().PutAC(0, 0, 0), "Assertion failed");
  // The DC path has its own check. 256 is one more than the MPEG-1 limit, though the same
  // difference is coded without complaint by the MPEG-2 coder in DcSizesAndDifferentials.
  EXPECT_DEATH(mpeg1.coding().PutDClum(256), "absval<=encparams.dctsatlim");
}

struct DcCase {
  bool chroma;
  int diff;
  const char *bits;
};

// The size is the number of bits in the magnitude, and that many bits follow it. Positive
// differences are written as they are, negative ones as diff + 2^size - 1. For -1024 the size is
// 11 and the bits are -1024 + 2047 = 1023, or 01111111111. A difference of 0 has size 0 and no
// bits behind it.
TEST_F(CoderTest, DcSizesAndDifferentials) {
  const DcCase cases[] = {
      {false, 0, "100"},
      {false, 1, "00" "1"},
      {false, -1, "00" "0"},
      {false, 2, "01" "10"},
      {false, -3, "01" "00"},
      {false, 3, "01" "11"},
      {false, 4, "101" "100"},
      {false, -7, "101" "000"},
      {false, 255, "1111110" "11111111"},
      {false, -255, "1111110" "00000000"},
      {false, 256, "11111110" "100000000"},
      {false, 1024, "111111111" "10000000000"},
      {false, -2047, "111111111" "00000000000"},
      {true, 0, "00"},
      {true, -1, "01" "0"},
      {true, 2, "10" "10"},
      {true, 7, "110" "111"},
      {true, 8, "1110" "1000"},
      {true, 1023, "1111111110" "1111111111"},
      {true, -1024, "1111111111" "01111111111"},
      {true, 2047, "1111111111" "11111111111"},
  };
  for (const DcCase &c : cases) {
    MPEG2CodingBuf &coder = mpeg2.coding();
    if (c.chroma)
      coder.PutDCchrom(c.diff);
    else
      coder.PutDClum(c.diff);
    const std::string bits = mpeg2.Bits();
    EXPECT_EQ(bits, c.bits) << (c.chroma ? "chrominance " : "luminance ") << c.diff;
    const MPEG2CodingBuf::sVLCtable *table =
        c.chroma ? MPEG2CodingBuf::DCchromtab : MPEG2CodingBuf::DClumtab;
    // DC_bits is told by the table argument which component it counts for; the total covers both
    // the size code and the difference bits.
    EXPECT_EQ(coder.DC_bits(table, c.diff), static_cast<int>(bits.size())) << c.diff;
  }
}

struct MvCase {
  int dmv;
  int f_code;
  const char *bits;
};

// With f = 2^(f_code - 1), differences from -16f to 16f - 1 can be coded, and others are first
// wrapped by 32f. Then t = |dmv| + f - 1 gives motion_code t / f and residual t % f, the latter in
// f_code - 1 bits behind the sign. For 2 with f_code 2, t is 3, so code 1 and residual 1. A
// difference of 0 is the single bit 1, without sign or residual.
TEST_F(CoderTest, MotionVectorsWrapAndCarryResiduals) {
  const MvCase cases[] = {
      {0, 1, "1"},
      {1, 1, "01" "0"},
      {-1, 1, "01" "1"},
      {15, 1, "0000001101" "0"},
      {-16, 1, "0000001100" "1"},
      {17, 1, "0000001101" "1"},   // wraps to -15
      {-17, 1, "0000001101" "0"},  // wraps to 15
      {0, 2, "1"},
      {1, 2, "01" "0" "0"},
      {2, 2, "01" "0" "1"},
      {-2, 2, "01" "1" "1"},
      {31, 2, "0000001100" "0" "0"},
      {-32, 2, "0000001100" "1" "1"},
      {-9, 3, "0001" "1" "00"},  // t = 12, motion_code -3, residual 0
      {-10, 3, "0001" "1" "01"},
      {40, 3, "000001001" "0" "11"},   // t = 43, code 10, residual 3
      {64, 3, "0000001100" "1" "11"},  // wraps to -64
  };
  for (const MvCase &c : cases) {
    mpeg2.coding().PutMV(c.dmv, c.f_code);
    EXPECT_EQ(mpeg2.Bits(), c.bits) << "dmv " << c.dmv << " f_code " << c.f_code;
  }
  // Largest range: f_code 9 (f 256) takes -4096..4095 without wrapping.
  // t = 4350: motion_code 16, residual 254.
  mpeg2.coding().PutMV(4095, 9);
  EXPECT_EQ(mpeg2.Bits(), "0000001100" "0" "11111110");
}

TEST_F(CoderTest, DualPrimeDifferentials) {
  mpeg2.coding().PutDMV(0);
  mpeg2.coding().PutDMV(1);
  mpeg2.coding().PutDMV(-1);
  // The three codes stand in the buffer one behind the other: 0 for zero, then 1 and a sign bit
  // for +1 and -1.
  EXPECT_EQ(mpeg2.Bits(), "0" "10" "11");
  EXPECT_EQ(mpeg2.coding().DMV_bits(0), 1);
  EXPECT_EQ(mpeg2.coding().DMV_bits(-1), 2);
}

// Covers the whole range of motion codes, sign bit included. No residual is involved, as
// PutMotionCode is not given an f_code.
TEST_F(CoderTest, MotionCodesCountWhatTheyWrite) {
  for (int code = -16; code <= 16; ++code) {
    mpeg2.coding().PutMotionCode(code);
    EXPECT_EQ(mpeg2.coding().MotionCode_bits(code), static_cast<int>(mpeg2.Bits().size())) << code;
  }
}

// Here the process is expected to exit with status 1 and a message, unlike the assertion failures
// of the other death tests. EXPECT_EXIT runs its statement in a child process, so each fixture is
// built inside the statement.
TEST(CoderExitTest, MotionVectorOutOfRangeEndsTheProcess) {
  // 50 wraps once to 18, still beyond 15 for f_code 1.
  EXPECT_EXIT(
      {
        PictureFixture f(false);
        f.coding().PutMV(50, 1);
      },
      ::testing::ExitedWithCode(1), "Too large MV 018 not in \\[-016\\.\\.:015\\]\n");
  // With f_code 2 the range is -32 to 31 and the wrap is 64, so -100 becomes -36 and is still too
  // small after one step.
  EXPECT_EXIT(
      {
        PictureFixture f(false);
        f.coding().PutMV(-100, 2);
      },
      ::testing::ExitedWithCode(1), "Too large MV -36 not in \\[-032\\.\\.:031\\]\n");
}

struct AddrIncCase {
  int increment;
  const char *bits;
};

// Each escape stands for 33, and the rest must be 1 to 33 because no code exists for 0. So 66 is
// one escape and the code for 33, not two escapes, while 67 needs two escapes and the code for 1.
TEST_F(CoderTest, AddressIncrementEscapes) {
  const AddrIncCase cases[] = {
      {1, "1"},
      {33, "00000011000"},
      {34, "00000001000" "1"},
      {35, "00000001000" "011"},
      {66, "00000001000" "00000011000"},
      {67, "00000001000" "00000001000" "1"},
  };
  for (const AddrIncCase &c : cases) {
    mpeg2.coding().PutAddrInc(c.increment);
    const std::string bits = mpeg2.Bits();
    EXPECT_EQ(bits, c.bits) << c.increment;
    EXPECT_EQ(mpeg2.coding().AddrInc_bits(c.increment), static_cast<int>(bits.size()));
  }
}

TEST_F(CoderDeathTest, AddressIncrementBelowOneIsAnInternalError) {
  // The expected text is the range condition on the value left after the escapes; 0 takes no
  // escape and fails it directly.
  EXPECT_DEATH(mpeg2.coding().PutAddrInc(0), "addrinc >= 1 && addrinc <= 33");
}

TEST_F(CoderDeathTest, TypesAndPatternsWithoutACodeAreInternalErrors) {
  EXPECT_DEATH(mpeg2.coding().PutMBType(I_TYPE, MB_FORWARD), "code.len != 0");
  EXPECT_DEATH(mpeg2.coding().PutMBType(P_TYPE, MB_FORWARD | MB_QUANT), "code.len != 0");
  EXPECT_DEATH(mpeg2.coding().PutMBType(B_TYPE, MB_PATTERN), "code.len != 0");
  EXPECT_DEATH(mpeg1.coding().PutCPB(0), "Assertion failed");
}

TEST_F(CoderTest, MacroblockTypeAndPatternCounts) {
  for (int type = I_TYPE; type <= B_TYPE; ++type)
    for (int mb_type = 0; mb_type < 32; ++mb_type) {
      // Types without a code are skipped because PutMBType asserts on them. The picture types
      // count from 1, hence type - 1 as the table index.
      if (MPEG2CodingBuf::mbtypetab[type - 1][mb_type].len == 0)
        continue;
      mpeg2.coding().PutMBType(type, mb_type);
      EXPECT_EQ(mpeg2.coding().MBType_bits(type, mb_type), static_cast<int>(mpeg2.Bits().size()));
    }
  for (int cbp = 0; cbp < 64; ++cbp) {
    mpeg2.coding().PutCPB(cbp);  // pattern 0 exists in MPEG-2
    EXPECT_EQ(mpeg2.Bits(), Str(MPEG2CodingBuf::cbptable[cbp]));
    EXPECT_EQ(mpeg2.coding().CBP_bits(cbp), MPEG2CodingBuf::cbptable[cbp].len);
  }
}

}  // namespace
