// What a check finds: violations (where, what, by how much) and the
// stream's summary figures. Violations of one kind are all counted but only
// the first few are kept, so a long broken stream keeps memory flat.
#ifndef QUARN_CHECK_REPORT_H
#define QUARN_CHECK_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarncheck {

struct Violation {
  std::string kind;     // short fixed identifier, e.g. "vbv-underflow"
  uint64_t offset = 0;  // byte position in the file
  std::string where;    // e.g. "picture 12 (P)" or "stream 0xE0"
  std::string what;     // the human sentence, with the amount
};

class Report {
 public:
  explicit Report(size_t kept_per_kind = 20) : kept_per_kind_(kept_per_kind) {}

  void add(const std::string &kind, uint64_t offset, const std::string &where,
           const std::string &what);
  // A summary figure: "video.pictures" = "300".
  void set_figure(const std::string &name, const std::string &value) { figures_[name] = value; }

  const std::vector<Violation> &kept() const { return kept_; }
  uint64_t count(const std::string &kind) const;
  uint64_t total() const { return total_; }
  const std::map<std::string, uint64_t> &counts() const { return counts_; }
  const std::map<std::string, std::string> &figures() const { return figures_; }

  // One line per kept violation, a line per kind for the ones not kept,
  // then the figures.
  std::string human(const std::string &file) const;
  std::string json(const std::string &file) const;

 private:
  size_t kept_per_kind_;
  std::vector<Violation> kept_;
  std::map<std::string, uint64_t> counts_;
  std::map<std::string, std::string> figures_;
  uint64_t total_ = 0;
};

std::string format_string(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quarncheck

#endif
