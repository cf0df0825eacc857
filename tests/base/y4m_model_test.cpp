/*
 * Exercises the in-memory half of the YUV4MPEG2 library: tag lists, stream and frame records,
 * chroma tables, result texts and the library-wide switches. No stream is read or written. Records
 * live in scope-bound wrappers, so init precedes the first library call and fini runs even when an
 * ASSERT leaves a test early. Tests that change a switch or the allocators create a SwitchGuard
 * first, because that state belongs to the whole process and would leak into later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "y4m_test_support.h"
#include "yuv4mpeg.h"

namespace {

struct TagList {
  y4m_xtag_list_t list;
  TagList() { y4m_init_xtag_list(&list); }
  ~TagList() { y4m_fini_xtag_list(&list); }
};

TEST(XtagListTest, RemoveShiftsAndKeepsBufferForReuse) {
  TagList t;
  for (const char *tag : {"XA", "XB", "XC"})
    ASSERT_EQ(y4m_xtag_add(&t.list, tag), Y4M_RESULT_OK);
  // Remembers the buffer behind "XA". Removing index 0 turns the slots from A, B, C into B, C, A:
  // the live tags move down and the freed buffer goes to the first unused slot.
  const char *removed_buffer = t.list.tags[0];
  EXPECT_EQ(y4m_xtag_remove(&t.list, 0), Y4M_RESULT_OK);
  EXPECT_EQ(y4m_xtag_count(&t.list), 2);
  EXPECT_STREQ(y4m_xtag_get(&t.list, 0), "XB");
  EXPECT_STREQ(y4m_xtag_get(&t.list, 1), "XC");
  // Slot 2 still holds a pointer here, so it is the count, not a null slot, that bounds a lookup.
  EXPECT_EQ(y4m_xtag_get(&t.list, 2), nullptr);
  EXPECT_EQ(t.list.tags[2], removed_buffer);
  ASSERT_EQ(y4m_xtag_add(&t.list, "XD"), Y4M_RESULT_OK);
  // Compares addresses, not text: "XD" was written into the buffer that once held "XA", with no
  // new allocation.
  EXPECT_EQ(y4m_xtag_get(&t.list, 2), removed_buffer);
  // The count is 3 again, so index 3 is the first one out of range.
  EXPECT_EQ(y4m_xtag_remove(&t.list, 3), Y4M_RESULT_RANGE);
  EXPECT_EQ(y4m_xtag_remove(&t.list, -1), Y4M_RESULT_RANGE);
  EXPECT_EQ(y4m_xtag_count(&t.list), 3);
}

TEST(XtagListTest, LimitsLeaveListsUnchanged) {
  TagList full, two;
  // Leaves exactly one of the 32 slots free, so a list of two cannot fit but a single tag can.
  for (int i = 0; i < 31; ++i)
    ASSERT_EQ(y4m_xtag_add(&full.list, ("X" + std::to_string(i)).c_str()), Y4M_RESULT_OK);
  y4m_xtag_add(&two.list, "Xa");
  y4m_xtag_add(&two.list, "Xb");
  // 31 + 2 would be 33. The whole append is refused; adding just the first tag would leave a
  // half-merged list.
  EXPECT_EQ(y4m_xtag_addlist(&full.list, &two.list), Y4M_RESULT_TOO_MANY_XTAGS);
  EXPECT_EQ(y4m_xtag_count(&full.list), 31);
  EXPECT_EQ(y4m_xtag_count(&two.list), 2);
  // The last free slot is still usable, which confirms that the refused append consumed nothing.
  EXPECT_EQ(y4m_xtag_add(&full.list, "X31"), Y4M_RESULT_OK);
  EXPECT_EQ(y4m_xtag_add(&full.list, "X32"), Y4M_RESULT_TOO_MANY_XTAGS);
  EXPECT_EQ(y4m_xtag_count(&full.list), 32);
  EXPECT_STREQ(y4m_xtag_get(&full.list, 31), "X31");
}

TEST(XtagListTest, AddlistAppendsInOrderAndCopyReplaces) {
  TagList a, b, c;
  y4m_xtag_add(&a.list, "X1");
  y4m_xtag_add(&b.list, "X2");
  y4m_xtag_add(&b.list, "X3");
  ASSERT_EQ(y4m_xtag_addlist(&a.list, &b.list), Y4M_RESULT_OK);
  ASSERT_EQ(y4m_xtag_count(&a.list), 3);
  EXPECT_STREQ(y4m_xtag_get(&a.list, 2), "X3");
  // Four tags, more than the two in b, so the copy below has to shorten the list as well as
  // overwrite it. This also gives slot 3 a buffer for the last check.
  for (const char *tag : {"Xq", "Xr", "Xs", "Xt"})
    y4m_xtag_add(&c.list, tag);
  y4m_copy_xtag_list(&c.list, &b.list);
  EXPECT_EQ(y4m_xtag_count(&c.list), 2);
  EXPECT_STREQ(y4m_xtag_get(&c.list, 0), "X2");
  EXPECT_EQ(y4m_xtag_clearlist(&c.list), Y4M_RESULT_OK);
  EXPECT_EQ(y4m_xtag_count(&c.list), 0);
  EXPECT_NE(c.list.tags[3], nullptr);  // buffers survive clearing
}

TEST(XtagListTest, TagsOfThirtyTwoOrMoreCharactersAreCutToThirtyOne) {
  TagList t;
  // 41 characters in all; the stored tag is the "X" and the first 30 "k"s. The cut is silent, as
  // the add still returns OK.
  const std::string long_tag = "X" + std::string(40, 'k');
  ASSERT_EQ(y4m_xtag_add(&t.list, long_tag.c_str()), Y4M_RESULT_OK);
  EXPECT_EQ(std::string(y4m_xtag_get(&t.list, 0)), long_tag.substr(0, 31));
}

void *FailingAlloc(size_t) { return nullptr; }

TEST(XtagListTest, AllocationFailureIsASystemError) {
  // Declared first and so destroyed last: both lists are finalised before the guard resets the
  // allocators.
  SwitchGuard guard;
  TagList t, src;
  // Must come before the allocator is swapped, or src would stay empty and the append below would
  // have nothing to allocate.
  y4m_xtag_add(&src.list, "Xok");
  y4m_set_allocators(FailingAlloc, free);
  EXPECT_EQ(y4m_xtag_add(&t.list, "Xa"), Y4M_RESULT_SYSTEM);
  EXPECT_EQ(y4m_xtag_addlist(&t.list, &src.list), Y4M_RESULT_SYSTEM);
  EXPECT_EQ(y4m_xtag_count(&t.list), 0);
  // The failed copy is observed through the count: the destination is left empty.
  y4m_copy_xtag_list(&t.list, &src.list);
  EXPECT_EQ(y4m_xtag_count(&t.list), 0);
}

TEST(StreamInfoTest, ClearedValuesDependOnFeatureLevel) {
  SwitchGuard guard;
  StreamInfo s;
  // The level has to be set before the clear, which picks the default chroma from it: 420JPEG at
  // level 0, unknown (-1) at level 1.
  y4m_accept_extensions(0);
  y4m_clear_stream_info(&s);
  EXPECT_EQ(s.si.chroma, Y4M_CHROMA_420JPEG);
  EXPECT_EQ(s.si.width, -1);
  EXPECT_EQ(s.si.interlace, -1);
  EXPECT_TRUE(y4m_ratio_eql(s.si.framerate, y4m_fps_UNKNOWN));
  y4m_accept_extensions(1);
  y4m_clear_stream_info(&s);
  EXPECT_EQ(s.si.chroma, -1);
  EXPECT_EQ(y4m_si_get_framelength(&s), -1);
}

// Has no expectations: the test passes if none of these calls crashes.
TEST(StreamInfoTest, NullRecordsAreIgnored) {
  y4m_init_stream_info(nullptr);
  y4m_clear_stream_info(nullptr);
  y4m_fini_stream_info(nullptr);
  y4m_copy_stream_info(nullptr, nullptr);
  y4m_init_frame_info(nullptr);
  y4m_clear_frame_info(nullptr);
  y4m_fini_frame_info(nullptr);
  y4m_init_xtag_list(nullptr);
  y4m_fini_xtag_list(nullptr);
}

TEST(StreamInfoTest, PlaneGeometryPerChromaMode) {
  // Expected values, with -1 for "no such plane" or "unknown". Odd sizes round down: 721 x 577 in
  // 4:2:0 gives 360 x 288 chroma, and 722 / 4 gives 180 in 4:1:1. The first row adds up as 414720
  // + 2 * 103680 = 622080. Modes 8 and -1 are not valid, so everything derived from them is -1.
  struct {
    int chroma, width, height, planes, cw, ch, frame_length;
  } const cases[] = {
      {Y4M_CHROMA_420JPEG, 720, 576, 3, 360, 288, 622080},
      {Y4M_CHROMA_420PALDV, 721, 577, 3, 360, 288, 721 * 577 + 2 * 360 * 288},
      {Y4M_CHROMA_444, 16, 8, 3, 16, 8, 384},
      {Y4M_CHROMA_422, 720, 576, 3, 360, 576, 829440},
      {Y4M_CHROMA_411, 722, 10, 3, 180, 10, 7220 + 3600},
      {Y4M_CHROMA_MONO, 64, 32, 1, -1, -1, 2048},
      {Y4M_CHROMA_444ALPHA, 8, 8, 4, 8, 8, 256},
      {8, 64, 32, -1, -1, -1, -1},
      {-1, 64, 32, -1, -1, -1, -1},
  };
  for (const auto &c : cases) {
    StreamInfo s;
    y4m_si_set_chroma(&s, c.chroma);
    y4m_si_set_width(&s, c.width);
    y4m_si_set_height(&s, c.height);
    EXPECT_EQ(y4m_si_get_plane_count(&s), c.planes) << c.chroma;
    // Width is asked of plane 1 and height of plane 2, so both chroma planes are covered; mono has
    // neither and yields -1.
    EXPECT_EQ(y4m_si_get_plane_width(&s, 1), c.cw) << c.chroma;
    EXPECT_EQ(y4m_si_get_plane_height(&s, 2), c.ch) << c.chroma;
    EXPECT_EQ(y4m_si_get_framelength(&s), c.frame_length) << c.chroma;
    // Asks for the first index past the last plane. An unknown mode has a count of -1, so index 0
    // is used: even the first plane has no width then.
    EXPECT_EQ(y4m_si_get_plane_width(&s, c.planes < 0 ? 0 : c.planes), -1) << c.chroma;
  }
}

TEST(StreamInfoTest, FrameLengthBeyondIntIsUnknown) {
  StreamInfo s;
  y4m_si_set_chroma(&s, Y4M_CHROMA_420JPEG);
  y4m_si_set_width(&s, 40000);
  y4m_si_set_height(&s, 40000);  // 2.4e9 bytes
  // 1.6e9 still fits a 32-bit int (at most 2147483647), so the plane has a length although the
  // frame does not.
  EXPECT_EQ(y4m_si_get_plane_length(&s, 0), 1600000000);
  EXPECT_EQ(y4m_si_get_framelength(&s), -1);
  y4m_si_set_width(&s, 65536);
  y4m_si_set_height(&s, 65536);
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32-bit arithmetic; the result must be -1
  // instead.
  EXPECT_EQ(y4m_si_get_plane_length(&s, 0), -1);
}

TEST(StreamInfoTest, CopyTakesFieldsAndTags) {
  StreamInfo a, b;
  y4m_si_set_width(&a, 352);
  y4m_si_set_height(&a, 288);
  y4m_si_set_framerate(&a, y4m_fps_PAL);
  y4m_si_set_sampleaspect(&a, y4m_sar_PAL_CCIR601);
  y4m_si_set_interlace(&a, Y4M_ILACE_TOP_FIRST);
  y4m_si_set_chroma(&a, Y4M_CHROMA_420MPEG2);
  y4m_xtag_add(y4m_si_xtags(&a), "XYZ=1");
  // The destination comes first. b has only been initialised, so the values checked below can have
  // come only from a.
  y4m_copy_stream_info(&b, &a);
  EXPECT_EQ(y4m_si_get_width(&b), 352);
  EXPECT_EQ(y4m_si_get_height(&b), 288);
  EXPECT_EQ(y4m_si_get_interlace(&b), Y4M_ILACE_TOP_FIRST);
  EXPECT_EQ(y4m_si_get_chroma(&b), Y4M_CHROMA_420MPEG2);
  EXPECT_TRUE(y4m_ratio_eql(y4m_si_get_sampleaspect(&b), y4m_sar_PAL_CCIR601));
  EXPECT_STREQ(y4m_xtag_get(y4m_si_xtags(&b), 0), "XYZ=1");
}

TEST(FrameInfoTest, AccessorsAndCopy) {
  FrameInfo a, b;
  EXPECT_EQ(y4m_fi_get_presentation(&a), -1);
  y4m_fi_set_presentation(&a, Y4M_PRESENT_PROG_TRIPLE);
  y4m_fi_set_temporal(&a, Y4M_SAMPLING_INTERLACED);
  y4m_fi_set_spatial(&a, Y4M_SAMPLING_PROGRESSIVE);
  y4m_xtag_add(y4m_fi_xtags(&a), "Xf");
  y4m_copy_frame_info(&b, &a);
  EXPECT_EQ(y4m_fi_get_presentation(&b), Y4M_PRESENT_PROG_TRIPLE);
  // Literal numbers pin the values of the sampling constants. Progressive is 0, distinct from the
  // unset -1.
  EXPECT_EQ(y4m_fi_get_temporal(&b), 1);
  EXPECT_EQ(y4m_fi_get_spatial(&b), 0);
  EXPECT_EQ(y4m_xtag_count(y4m_fi_xtags(&b)), 1);
  y4m_clear_frame_info(&b);
  EXPECT_EQ(y4m_fi_get_spatial(&b), -1);
  EXPECT_EQ(y4m_xtag_count(y4m_fi_xtags(&b)), 0);
}

TEST(ChromaTest, KeywordsDescriptionsAndRatios) {
  EXPECT_EQ(y4m_chroma_parse_keyword("420MPEG2"), Y4M_CHROMA_420MPEG2);
  EXPECT_EQ(y4m_chroma_parse_keyword("444Alpha"), Y4M_CHROMA_444ALPHA);
  // A bare "420" is not accepted as a prefix of the longer 420 keywords.
  EXPECT_EQ(y4m_chroma_parse_keyword("420"), -1);
  EXPECT_STREQ(y4m_chroma_keyword(Y4M_CHROMA_411), "411");
  EXPECT_STREQ(y4m_chroma_description(Y4M_CHROMA_420PALDV), "4:2:0 PAL-DV (altern. siting)");
  EXPECT_EQ(y4m_chroma_keyword(8), nullptr);
  EXPECT_EQ(y4m_chroma_description(-1), nullptr);
  // Ratios are chroma samples per luma sample: 4:1:1 keeps one in four across, 4:2:2 keeps every
  // row. An unknown mode gives 0/0.
  EXPECT_TRUE(y4m_ratio_eql(y4m_chroma_ss_x_ratio(Y4M_CHROMA_411), {1, 4}));
  EXPECT_TRUE(y4m_ratio_eql(y4m_chroma_ss_y_ratio(Y4M_CHROMA_422), {1, 1}));
  EXPECT_TRUE(y4m_ratio_eql(y4m_chroma_ss_y_ratio(Y4M_CHROMA_420JPEG), {1, 2}));
  EXPECT_TRUE(y4m_ratio_eql(y4m_chroma_ss_x_ratio(9), {0, 0}));
}

TEST(ResultCodeTest, Texts) {
  EXPECT_STREQ(y4m_strerr(Y4M_RESULT_OK), "no error");
  EXPECT_STREQ(y4m_strerr(Y4M_RESULT_SYSTEM), "system error (failed read/write)");
  EXPECT_STREQ(y4m_strerr(Y4M_RESULT_UNEXPECTED_EOF), "stream ended unexpectedly (EOF)");
  EXPECT_STREQ(y4m_strerr(Y4M_RESULT_UNSUPPORTED), "stream requires unsupported features");
  EXPECT_STREQ(y4m_strerr(Y4M_RESULT_NO_INTERLACE_TAG),
               "frame of a mixed-interlace stream has no interlace tag (Ixx)");
  // Codes without a text, negative ones included, get a printable fallback instead of null.
  EXPECT_STREQ(y4m_strerr(11), "unknown error code");
  EXPECT_STREQ(y4m_strerr(-1), "unknown error code");
}

TEST(SwitchTest, ReturnPreviousAndNegativeOnlyQueries) {
  SwitchGuard guard;
  y4m_allow_unknown_tags(1);
  // 7 is stored as 1, as the query on the next line shows: this switch keeps only on or off.
  EXPECT_EQ(y4m_allow_unknown_tags(7), 1);
  EXPECT_EQ(y4m_allow_unknown_tags(-1), 1);
  EXPECT_EQ(y4m_allow_unknown_tags(0), 1);
  EXPECT_EQ(y4m_allow_unknown_tags(-1), 0);
  y4m_accept_extensions(0);
  // Unlike the switch above, the level is kept as given, so the query with -5 returns 2.
  EXPECT_EQ(y4m_accept_extensions(2), 0);
  EXPECT_EQ(y4m_accept_extensions(-5), 2);
}

}  // namespace
