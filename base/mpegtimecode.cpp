#include <cstdlib>

#include "mpegconsts.h"

int dropframetimecode = -1;

namespace {

// Nominal integer rates for time codes, by frame-rate code 0..9.
const int timecode_rates[10] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 0};

// In units of 1/120 of a nominal second: a ten-minute block of drop-frame
// time code, a dropped minute, and the 8 units skipped at each such minute
// (2 frames at 29.97, 4 at 59.94).
constexpr int kTenMinuteUnits = 71928;
constexpr int kMinuteUnits = 7192;
constexpr int kDroppedUnits = 8;

void decide_drop_frame() {
  const char *env = getenv("QUARN_DROP_FRAME_TIME_CODE");
  dropframetimecode = env != nullptr && env[0] != '0' && env[0] != 'n' && env[0] != 'N';
}

}  // namespace

int mpeg_timecode(timecode_hmsf *tc, int frame, int framerate_code, double fps) {
  if (dropframetimecode < 0)
    decide_drop_frame();

  if (dropframetimecode && framerate_code >= 1 && framerate_code <= 7 &&
      timecode_rates[framerate_code] == timecode_rates[framerate_code + 1]) {
    const int k = 120 / timecode_rates[framerate_code];
    // 64 bits: frame x k must not overflow for any int frame number.
    int64_t t = static_cast<int64_t>(frame) * k;
    const int64_t block = t / kTenMinuteUnits;
    t = t % kTenMinuteUnits - kDroppedUnits;
    const int64_t minute = t / kMinuteUnits;
    const bool first_after_drop = (t - k) / kMinuteUnits < minute;
    tc->minutes = static_cast<int8_t>(minute + (block % 6) * 10);
    tc->hours = static_cast<int8_t>(block / 6);
    t = t % kMinuteUnits + kDroppedUnits;
    tc->seconds = static_cast<int8_t>(t / 120);
    tc->frames = static_cast<int8_t>((t % 120) / k);
    return first_after_drop ? -tc->frames : tc->frames;
  }

  const int rate = framerate_code >= 1 && framerate_code <= 8
                       ? timecode_rates[framerate_code]
                       : static_cast<int>(fps + 0.5);
  const int seconds = frame / rate;
  tc->frames = static_cast<int8_t>(frame % rate);
  tc->seconds = static_cast<int8_t>(seconds % 60);
  tc->minutes = static_cast<int8_t>((seconds / 60) % 60);
  tc->hours = static_cast<int8_t>(seconds / 3600);
  return tc->frames;
}

int mpeg_gop_time_code(int frame, int framerate_code, double decode_fps, int pulldown) {
  const int kNtscFrameRateCode = 4;       // 30000/1001
  const int kDropFrameDay = 2589408;      // 144 ten-minute blocks of 17982
  const int ntsc = !pulldown && framerate_code == kNtscFrameRateCode;
  int rate = (int)(decode_fps + 0.5);
  if (rate < 1)
    rate = 1;
  if (dropframetimecode < 0)
    decide_drop_frame();
  const int drop_frame = ntsc && dropframetimecode == 1;
  const int day = drop_frame ? kDropFrameDay : rate * 86400;
  frame %= day;
  if (frame < 0)
    frame += day;
  timecode_hmsf tc;
  mpeg_timecode(&tc, frame, ntsc ? kNtscFrameRateCode : 0, decode_fps);
  return (drop_frame << 24) | (tc.hours << 19) | (tc.minutes << 13) | (1 << 12) | (tc.seconds << 6) |
         tc.frames;
}
