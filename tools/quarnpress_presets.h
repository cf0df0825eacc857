// The quarnpress program's presets: named sets of encoder option values,
// from the fastest to the most thorough, plus "classic", which leaves every
// option at the library's default. The program applies a preset before the
// user's own options, so an option given on the command line wins, and the
// output format's presets come after both.
#ifndef QUARNPRESS_PRESETS_H
#define QUARNPRESS_PRESETS_H

#include <string>

#include "mpeg2encoptions.h"

// The preset used when none is named.
constexpr const char *kDefaultPreset = "medium";

// Sets the option fields that the named preset decides. Returns false,
// changing nothing, when there is no preset of that name.
bool ApplyPreset(const std::string &name, quarnkit::MPEG2EncOptions &options);

// Completes the preset once the user's options are in: a rate the user
// asks for with -b alone is reached, but the peak rate that an output
// format brings along (no -b, no -T) stays a cap with the classic
// quantiser floor, so that a plain DVD encode stays variable-rate.
void FinishPreset(quarnkit::MPEG2EncOptions &options);

// The preset names, comma-separated, in order from fastest to slowest and
// then "classic".
std::string PresetNames();

// One line per preset for --help: its name and what it sets.
std::string PresetHelp();

#endif
