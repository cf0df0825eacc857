/*
 * Collects violations and figures, then renders them as text lines or as one JSON object. Both
 * forms judge compliance by total_ and not by the kept list, which may be shorter. The maps are
 * ordered, so kinds and figures come out sorted by name, while kept violations stay in order of
 * arrival.
 */
#include "check_report.h"

#include <cstdarg>
#include <cstdio>

namespace quarncheck {

std::string format_string(const char *format, ...) {
  // The text is cut to 511 characters and a terminator.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

void Report::add(const std::string &kind, uint64_t offset, const std::string &where,
                 const std::string &what) {
  ++total_;
  // The count rises before the comparison, so with a limit of 20 the twentieth is kept and the
  // twenty-first only counted.
  if (++counts_[kind] <= kept_per_kind_) kept_.push_back({kind, offset, where, what});
}

uint64_t Report::count(const std::string &kind) const {
  // Uses find because indexing would insert a zero entry for an unknown kind, which a const method
  // cannot do.
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

std::string Report::human(const std::string &file) const {
  std::string out;
  for (const Violation &v : kept_)
    out += format_string("%s: byte %llu: %s: %s [%s]\n", file.c_str(),
                         (unsigned long long)v.offset, v.where.c_str(), v.what.c_str(),
                         v.kind.c_str());
  // With 25 of a kind and a limit of 20, this adds "5 more".
  for (const auto &[kind, n] : counts_)
    if (n > kept_per_kind_)
      out += format_string("%s: ... and %llu more [%s]\n", file.c_str(),
                           (unsigned long long)(n - kept_per_kind_), kind.c_str());
  for (const auto &[name, value] : figures_)
    out += format_string("%s: %s = %s\n", file.c_str(), name.c_str(), value.c_str());
  out += total_ == 0 ? file + ": compliant\n"
                     : format_string("%s: %llu violation%s\n", file.c_str(),
                                     (unsigned long long)total_, total_ == 1 ? "" : "s");
  return out;
}

static std::string json_quoted(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      out += format_string("\\u%04x", c);
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

std::string Report::json(const std::string &file) const {
  std::string out = "{\"file\": " + json_quoted(file) + ", \"compliant\": ";
  out += total_ == 0 ? "true" : "false";
  out += ", \"violations\": [";
  for (size_t i = 0; i < kept_.size(); ++i) {
    const Violation &v = kept_[i];
    out += format_string("%s{\"kind\": %s, \"offset\": %llu, \"where\": %s, \"what\": %s}",
                         i ? ", " : "", json_quoted(v.kind).c_str(),
                         (unsigned long long)v.offset, json_quoted(v.where).c_str(),
                         json_quoted(v.what).c_str());
  }
  out += "], \"counts\": {";
  bool first = true;
  for (const auto &[kind, n] : counts_) {
    out += format_string("%s%s: %llu", first ? "" : ", ", json_quoted(kind).c_str(),
                         (unsigned long long)n);
    first = false;
  }
  out += "}, \"figures\": {";
  first = true;
  for (const auto &[name, value] : figures_) {
    // Figures are written as JSON strings, even when they hold numbers.
    out += (first ? "" : ", ") + json_quoted(name) + ": " + json_quoted(value);
    first = false;
  }
  return out + "}}\n";
}

}  // namespace quarncheck
