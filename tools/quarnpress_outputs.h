// What the quarnpress program checks about its outputs before it writes
// any: none may be one of its inputs, the stream and the reconstruction
// may not be one file, and each must be creatable. The outputs themselves
// are created only when their first bytes come.
#ifndef QUARNPRESS_OUTPUTS_H
#define QUARNPRESS_OUTPUTS_H

#include <string>

#include "file_guard.h"

// The name of the input that writing `output` ("-": standard output) would
// overwrite, or nullptr.
const std::string *InputUnderOutput(const std::string &output, const InputIdentities &inputs);

// Whether two output paths ("-": standard output) name one file, whether it
// exists already or would be created by both.
bool SameOutputFile(const std::string &a, const std::string &b);

// Why `path` could not be created or written, or an empty text.
std::string OutputNotCreatable(const std::string &path);

#endif
