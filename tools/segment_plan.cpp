/*
 * Writes a segment plan as text and reads it back, accepting only segments that form one unbroken
 * run of frames. ReadPlanFile hands the file's text to ParsePlan, which splits each line at its
 * first space and passes segment lines on to ParseSegment. A change to the line format has to be
 * made in FormatPlan and in the parser alike. After a failed parse the plan may be partly filled,
 * so callers must not use it.
 */
#include "segment_plan.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr const char *kMagic = "quarnplan 1";

bool HasLineEnd(const std::string &s) { return s.find_first_of("\n\r") != std::string::npos; }

// Accepts digits alone, so the signs and leading blanks that strtoll would take are refused.
// `value` is left as it was on failure.
bool ParseWhole(const std::string &word, int64_t low, int64_t high, int64_t &value) {
  if (word.empty() || word.size() > 19)
    return false;
  for (char c : word)
    if (c < '0' || c > '9')
      return false;
  // Nineteen digits can still exceed 64 bits, which strtoll reports through errno alone; it does
  // not reset errno on success, so an old error must be cleared first.
  errno = 0;
  const long long parsed = strtoll(word.c_str(), nullptr, 10);
  if (errno != 0 || parsed < low || parsed > high)
    return false;
  value = parsed;
  return true;
}

// "first F frames N bits B vbv-start S vbv-end E output NAME" after
// "segment ".
bool ParseSegment(const std::string &rest, PlannedSegment &seg, std::string &error) {
  std::istringstream in(rest);
  std::string key, word;
  int64_t first = 0, frames = 0, bits = 0, start = 0, end = 0;
  // The fields must come in this order, and the chain stops at the first one that is absent,
  // misnamed or out of range.
  if (!(in >> key >> word) || key != "first" || !ParseWhole(word, 0, INT32_MAX, first) ||
      !(in >> key >> word) || key != "frames" || !ParseWhole(word, 1, INT32_MAX, frames) ||
      !(in >> key >> word) || key != "bits" || !ParseWhole(word, 1, INT64_MAX / 2, bits) ||
      !(in >> key >> word) || key != "vbv-start" || !ParseWhole(word, 0, INT32_MAX, start) ||
      !(in >> key >> word) || key != "vbv-end" || !ParseWhole(word, 0, INT32_MAX, end) ||
      !(in >> key) || key != "output") {
    error = "a segment line must read 'segment first F frames N bits B vbv-start S vbv-end E "
            "output NAME'";
    return false;
  }
  std::string name;
  // Takes the rest of the line, so a name may contain spaces: "output a b.m2v" leaves " a b.m2v",
  // and the leading separator is dropped below. A size under 2 means that no name follows it.
  std::getline(in, name);
  if (name.size() < 2 || name[0] != ' ') {
    error = "a segment line has no output name";
    return false;
  }
  // `seg` is filled only once the whole line has passed.
  seg.first_frame = static_cast<long>(first);
  seg.frames = static_cast<long>(frames);
  seg.budget_bits = bits;
  seg.vbv_start_bits = start;
  seg.vbv_end_bits = end;
  seg.output = name.substr(1);
  return true;
}

}  // namespace

bool FormatPlan(const SegmentPlan &plan, std::string &text, std::string &error) {
  std::vector<std::string> names{plan.input};
  names.insert(names.end(), plan.options.begin(), plan.options.end());
  for (const PlannedSegment &seg : plan.segments)
    names.push_back(seg.output);
  for (const std::string &name : names)
    if (HasLineEnd(name)) {
      error = "a name or option holds a line end, which a plan cannot carry";
      return false;
    }
  char rate[64];
  // Seventeen significant digits bring a double back unchanged, so a rate such as 30000/1001
  // survives the trip through text.
  snprintf(rate, sizeof rate, "%.17g", plan.frame_rate);
  std::ostringstream out;
  out << kMagic << "\n"
      << "input " << plan.input << "\n"
      << "input-bytes " << plan.input_bytes << "\n"
      << "header-bytes " << plan.header_bytes << "\n"
      << "frame-bytes " << plan.frame_bytes << "\n"
      << "frames " << plan.frames << "\n"
      << "frame-rate " << rate << "\n";
  for (const std::string &option : plan.options)
    out << "option " << option << "\n";
  for (const PlannedSegment &seg : plan.segments)
    out << "segment first " << seg.first_frame << " frames " << seg.frames << " bits "
        << seg.budget_bits << " vbv-start " << seg.vbv_start_bits << " vbv-end "
        << seg.vbv_end_bits << " output " << seg.output << "\n";
  text = out.str();
  return true;
}

bool ParsePlan(const std::string &text, SegmentPlan &plan, std::string &error) {
  // Options and segments are appended below, so anything left from an earlier plan must go first.
  plan = SegmentPlan();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool seen_input = false, seen_rate = false;
  auto fail = [&](const std::string &what) {
    error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so that the number in an error matches the one an editor
    // shows.
    ++number;
    if (number == 1) {
      // The match is exact and must be on the first line, so not even a comment may come before
      // it.
      if (line != kMagic)
        return fail("not a segment plan (it must begin with '" + std::string(kMagic) + "')");
      continue;
    }
    if (line.empty() || line[0] == '#')
      continue;
    // Only the first space separates, so a value keeps its later ones. Without a space the whole
    // line is the key and the value is empty.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    int64_t n = 0;
    if (key == "input" && !value.empty()) {
      plan.input = value;
      seen_input = true;
    } else if (key == "option") {
      plan.options.push_back(value);
    } else if (key == "segment") {
      PlannedSegment seg;
      std::string why;
      if (!ParseSegment(value, seg, why))
        return fail(why);
      plan.segments.push_back(seg);
    } else if (key == "frame-rate") {
      char *end = nullptr;
      plan.frame_rate = strtod(value.c_str(), &end);
      // Written as a negated range so that NaN, which fails every comparison, is refused as well.
      if (value.empty() || *end != '\0' || !(plan.frame_rate > 0 && plan.frame_rate < 1000))
        return fail("frame-rate must be a number of frames per second");
      seen_rate = true;
    } else if ((key == "input-bytes" || key == "header-bytes" || key == "frame-bytes" ||
                key == "frames") &&
               ParseWhole(value, key == "input-bytes" ? 0 : 1, INT64_MAX / 2, n)) {
      // The file size may be 0 or exceed 32 bits. The other three go into a long, which is 32 bits
      // wide on some platforms, hence their lower limit.
      if (key == "input-bytes")
        plan.input_bytes = static_cast<uint64_t>(n);
      else if (n > INT32_MAX)
        return fail(key + " is too large");
      else if (key == "header-bytes")
        plan.header_bytes = static_cast<long>(n);
      else if (key == "frame-bytes")
        plan.frame_bytes = static_cast<long>(n);
      else
        plan.frames = static_cast<long>(n);
    } else {
      // A known key with a bad number also ends up here, because the number is parsed as part of
      // the branch's condition.
      return fail("unknown or malformed entry '" + line.substr(0, 40) + "'");
    }
  }
  if (number == 0)
    return fail("not a segment plan (it is empty)");
  // Zero can stand for "not given" here, since the parser accepts no value below 1 for these three
  // keys.
  if (!seen_input || !seen_rate || plan.header_bytes == 0 || plan.frame_bytes == 0 ||
      plan.frames == 0) {
    error = "the plan lacks its input, frame-rate, header-bytes, frame-bytes or frames";
    return false;
  }
  if (plan.segments.empty()) {
    error = "the plan has no segments";
    return false;
  }
  // Segments must be listed in frame order. If the first covers 300 frames, the second has to
  // start at 300: 310 would leave a gap and 290 an overlap, and both are refused.
  long next = 0;
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    if (plan.segments[i].first_frame != next) {
      error = "segment " + std::to_string(i) + " starts at frame " +
              std::to_string(plan.segments[i].first_frame) + ", not where the one before ends (" +
              std::to_string(next) + ")";
      return false;
    }
    next += plan.segments[i].frames;
  }
  if (next != plan.frames) {
    error = "the segments cover " + std::to_string(next) + " frames of the input's " +
            std::to_string(plan.frames);
    return false;
  }
  return true;
}

bool ReadPlanFile(const std::string &path, SegmentPlan &plan, std::string &error) {
  // Binary mode leaves line ends untouched, so a plan saved with "\r\n" fails at its first line.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot read plan '" + path + "': " + strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParsePlan(text.str(), plan, error)) {
    error = "Plan '" + path + "': " + error;
    return false;
  }
  return true;
}

std::string PlanStem(const std::string &plan_path) {
  const std::string ending = ".plan";
  // The size must be strictly greater, so a file called just ".plan" keeps its name instead of
  // yielding an empty stem.
  if (plan_path.size() > ending.size() &&
      plan_path.compare(plan_path.size() - ending.size(), ending.size(), ending) == 0)
    return plan_path.substr(0, plan_path.size() - ending.size());
  return plan_path;
}

std::string SegmentOutputName(const std::string &plan_path, size_t index) {
  char number[32];
  // Only the index goes through the format; the stem is joined on afterwards, so a '%' in the path
  // stays literal. Index 7 of "film.plan" gives "film.007.m2v", and index 1000 simply takes four
  // digits.
  snprintf(number, sizeof number, ".%03zu.m2v", index);
  return PlanStem(plan_path) + number;
}
