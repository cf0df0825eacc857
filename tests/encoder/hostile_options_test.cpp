// Absurd option values and input descriptions: the configuration either
// accepts them, reports them or ends the process with status 1, and never
// crashes, overflows or reads out of bounds (the sanitizer build turns any
// of those into a signal, which fails the test).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "config_test_support.h"

namespace {

using namespace quarn_test;

// mutate is a plain function pointer, so the lambdas in the table must not capture anything. They
// can still use kNaN and kInf, which are constants at namespace scope.
struct HostileCase {
  const char *name;
  void (*mutate)(MPEG2EncOptions &, MPEG2EncInVidParams &);
};

// GoogleTest finds this overload by its name and argument type and prints the case's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

// The client's calling order, to the end, in a child process. Sanitizer
// reports end the process at once with status 1 too, but without running
// exit handlers: the handler's line tells a clean end from them.
[[noreturn]] void Configure(const HostileCase &c) {
  // Discards the library's log messages, which many of these cases may provoke.
  quarn_log_set_handler([](int, const char *) {});
  // Registered before any option is touched, so the line appears however early the configuration
  // calls exit(). A signal or abort() skips exit handlers and leaves the line out.
  std::atexit([] { std::fputs("configuration ended\n", stderr); });
  MPEG2EncOptions options;
  // An ordinary PAL frame is the starting point and the case is applied on top, so whatever a case
  // does not mention keeps a plausible value.
  MPEG2EncInVidParams in = Input(720, 576, PAL, 2, TFF);
  c.mutate(options, in);
  // A true result means the presets were refused. The parameters are then never built, and the
  // process ends with the same status 1 as an error exit.
  if (options.SetFormatPresets(in))
    std::exit(1);
  EncoderParams params(options);
  params.Init(options);
  std::exit(0);
}

// The exit status has a meaning only if the process exited by itself, hence the order of the
// tests. Death by a signal makes the first one false.
bool CleanExit(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

class HostileOptions : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileOptions, EndCleanly) {
  // Both conditions must hold: status 0 or 1, and the handler's line on stderr. The child process
  // also keeps the replaced log handler and the exit handler out of the test program, so cases do
  // not affect each other.
  EXPECT_EXIT(Configure(GetParam()), CleanExit, "configuration ended");
}

// Every ordered comparison with NaN is false, so a range check written as "too small or too large"
// lets it through. Converting NaN or infinity to an integer is undefined in C++.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, HostileOptions,
    ::testing::Values(
        HostileCase{"huge_frame",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      // Rounding INT_MAX up to whole macroblocks already overflows an int, as does
                      // multiplying the two sizes.
                      in.horizontal_size = INT_MAX;
                      in.vertical_size = INT_MAX;
                    }},
        HostileCase{"negative_frame",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 9;
                      // INT_MIN has no positive counterpart in an int, so even negating it or
                      // taking its absolute value overflows.
                      in.horizontal_size = INT_MIN;
                      in.vertical_size = -2;
                    }},
        HostileCase{"zero_width_tall_frame",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      // No width at all beside the greatest height: the area is 0, and anything
                      // divided by the width or area would be a division by zero.
                      in.horizontal_size = 0;
                      in.vertical_size = INT_MAX;
                    }},
        HostileCase{"narrow_tall_frame",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      // The frame is narrower than one macroblock, while its height rounds up to
                      // 16384 lines or 1024 rows. The search radius is many times the width.
                      o.search_radius = 127;
                      in.horizontal_size = 2;
                      in.vertical_size = 16382;
                    }},
        HostileCase{"extreme_rates",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      in.interlacing_code = 0;
                      o.format = 2;
                      // With all four at the limit, adding any two of them or scaling one from
                      // kilobytes to bits overflows an int.
                      o.bitrate = INT_MAX;
                      o.target_bitrate = INT_MAX;
                      o.nonvideo_bitrate = INT_MAX;
                      o.video_buffer_kb = INT_MAX;
                    }},
        HostileCase{"negative_rates",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      // Negative rates and buffer size together, so a quotient of two of them can
                      // look like a normal positive number.
                      o.bitrate = INT_MIN;
                      o.target_bitrate = INT_MIN;
                      o.video_buffer_kb = INT_MIN;
                    }},
        HostileCase{"svcd_budget_overflow",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 4;
                      // Subtracting INT_MIN from any non-negative int overflows. The next case
                      // uses INT_MAX, where the subtraction itself fits but leaves a negative
                      // remainder for every smaller total.
                      o.nonvideo_bitrate = INT_MIN;
                      in.horizontal_size = 480;
                    }},
        HostileCase{"svcd_budget_exhausted",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 4;
                      o.nonvideo_bitrate = INT_MAX;
                      in.horizontal_size = 480;
                    }},
        HostileCase{"mpeg1_huge_bitrate",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      // This case sets no format, so the huge rate meets the default one.
                      o.bitrate = INT_MAX;
                      in.interlacing_code = 0;
                    }},
        HostileCase{"codes_out_of_range",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      // The codes lie far outside any table, on both the negative and the positive
                      // side, so one used as an index before its range is checked would read out
                      // of bounds.
                      o.format = INT_MIN;
                      o.mpeg = INT_MAX;
                      o.aspect_ratio = INT_MIN;
                      o.frame_rate = INT_MAX;
                      o.norm = INT_MIN;
                      o.field_encoding = INT_MAX;
                      o.force_interlacing = INT_MIN;
                      o.intra_dc_precision = INT_MAX;
                      o.level = INT_MIN;
                      in.interlacing_code = INT_MAX;
                      in.aspect_ratio_code = INT_MIN;
                      in.frame_rate_code = INT_MIN;
                    }},
        HostileCase{"pulldown_with_odd_rate",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      o.pulldown_32 = 1;
                      // Pulldown is requested while the input carries frame rate code 0, which
                      // MPEG forbids, and the option holds a negative code.
                      o.frame_rate = -1;
                      in.frame_rate_code = 0;
                    }},
        HostileCase{"gop_extremes",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      // The limits are as far apart as an int allows: their difference, INT_MAX -
                      // INT_MIN, does not fit in one.
                      o.min_gop_size = INT_MIN;
                      o.max_gop_size = INT_MAX;
                      o.ip_distance = INT_MAX;
                      o.stream_frames = INT_MIN;
                      o.preserve_ip_spacing = 1;
                    }},
        HostileCase{"ip_spacing_by_minus_one",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      o.min_gop_size = INT_MIN;
                      o.max_gop_size = INT_MIN;
                      // INT_MIN / -1 and INT_MIN % -1 overflow, and on x86 the division raises a
                      // signal. Both GOP limits are INT_MIN here, so dividing either by the I/P
                      // distance hits that case.
                      o.ip_distance = -1;
                      o.preserve_ip_spacing = 1;
                    }},
        HostileCase{"longest_b_group",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      // Distance and both GOP limits are equal, so a single group of B pictures
                      // can span the whole GOP, combined with the largest search radius.
                      o.ip_distance = 1024;
                      o.min_gop_size = 1024;
                      o.max_gop_size = 1024;
                      o.search_radius = INT_MAX;
                    }},
        HostileCase{"huge_search_radius",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      // The radius is the only extreme value here, so a failure points to it and
                      // not to the GOP settings of the case before.
                      o.search_radius = INT_MAX;
                    }},
        HostileCase{"quantiser_and_controls",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      o.quant_floor = INT_MIN;
                      o.parallelism = INT_MIN;
                      // An infinite factor and a NaN ceiling are set together: infinity at least
                      // fails an upper limit check, whereas NaN passes any check that rejects by
                      // comparison.
                      o.activity_boost = kInf;
                      o.boost_variance_ceiling = kNaN;
                      o.display_horizontal_size = INT_MAX;
                      o.display_vertical_size = INT_MIN;
                    }},
        HostileCase{"nan_boost",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      o.hf_quant = 1;
                      // NaN with hf_quant 1; the next case takes negative infinity through
                      // hf_quant 3, so the boost is tried under two different settings.
                      o.hf_noise_boost = kNaN;
                    }},
        HostileCase{"infinite_boost",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      o.hf_quant = 3;
                      o.hf_noise_boost = -kInf;
                    }},
        HostileCase{"garbage_custom_matrices",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &) {
                      o.format = 3;
                      o.bitrate = 5000000;
                      o.hf_quant = 6;
                      o.hf_noise_boost = 3.0;
                      // The intra entries run from 65535 down to 65472, all too large for the 8
                      // bits a matrix entry has in the stream. The non-intra entries run from 0 to
                      // 63 * 1031 = 64953, which still fits in 16 bits, and the first is 0, which
                      // is no valid quantiser.
                      for (int i = 0; i < 64; ++i) {
                        o.custom_intra_matrix[i] = static_cast<uint16_t>(0xffff - i);
                        o.custom_nonintra_matrix[i] = static_cast<uint16_t>(i * 1031);
                      }
                    }},
        HostileCase{"stills_with_absurd_sizes",
                    [](MPEG2EncOptions &o, MPEG2EncInVidParams &in) {
                      o.format = 6;
                      // The frame size below is an ordinary one, so the negative still size is the
                      // only absurd value in this case.
                      o.still_size = INT_MIN;
                      in.horizontal_size = 704;
                      in.vertical_size = 576;
                    }}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

}  // namespace
