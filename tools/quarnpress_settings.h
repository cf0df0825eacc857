// What quarnpress tells of its settings: the table of the format presets in
// --help, and the completed options of --show-settings.
#ifndef QUARNPRESS_SETTINGS_H
#define QUARNPRESS_SETTINGS_H

#include <cstdio>

#include "mpeg2encoptions.h"

// The values each output format presets, for --help.
void PrintFormatPresets(FILE *out);

// The options as the encoder will use them, after the format's presets and
// what was taken from the input, one "name (flag)  value" line each.
void PrintSettings(FILE *out, const quarnkit::MPEG2EncOptions &options);

#endif
