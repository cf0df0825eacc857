// The name of the multiplexer's output files: either plain, or with one
// %d / %0Nd that is replaced by the segment number. The pattern is never
// used as a printf format; the number is put in by hand.
#ifndef QUARNWEAVE_SEGMENT_NAME_H
#define QUARNWEAVE_SEGMENT_NAME_H

#include <string>

namespace quarnkit {

class SegmentName {
public:
  // Returns false (with a reason) for any other % sequence.
  bool Parse(const std::string &pattern, std::string &why);
  bool Numbered() const { return numbered; }
  // The name of segment `segment` (from 1); a plain pattern names every
  // segment alike.
  std::string For(unsigned int segment) const;
  // Whether For() gives `name` for some segment from 1 on.
  bool Covers(const std::string &name) const;

private:
  std::string prefix, suffix;
  int width = 0;
  bool numbered = false;
};

}  // namespace quarnkit

#endif
