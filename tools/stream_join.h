// Joins video elementary streams encoded apart (the segments of one long
// input) into one stream, as if one encoder had coded it all: one sequence
// from the first sequence header to a single sequence end code, GOP time
// codes counting on across the joins. Segments that cannot follow each
// other are refused before a byte is written.
#ifndef QUARN_STREAM_JOIN_H
#define QUARN_STREAM_JOIN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct JoinInput {
  std::string path;
  long expected_frames = -1;        // -1: any
  int64_t expected_buffer_bits = -1;  // the declared decoder buffer; -1: any
};

struct JoinSummary {
  long frames = 0;
  uint64_t bytes = 0;
  std::vector<uint64_t> starts;  // where each segment begins in the joined stream
};

// Checks that the segments fit together: each begins with a sequence
// header equal to the first segment's, every segment after the first
// begins with a closed GOP, each holds whole frames (`expected_frames` when
// given) and ends with a sequence end code. Returns an empty text, or what
// is wrong, naming the segment.
std::string CheckSegments(const std::vector<JoinInput> &segments);

// Writes the joined stream of segments that CheckSegments accepted to
// `out`. Returns an empty text or the write error.
std::string WriteJoined(const std::vector<JoinInput> &segments, FILE *out, JoinSummary &summary);

#endif
