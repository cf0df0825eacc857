// What quarnweave checks around its outputs before it writes to them: no
// output is one of the inputs or the other output (the same device and
// inode, so hard and symbolic links count), and each can be created.
#ifndef QUARNWEAVE_GUARD_H
#define QUARNWEAVE_GUARD_H

#include <string>

#include "file_guard.h"

// Ends the process with the usage exit status:
// "quarnweave: ROLE 'NAME' is the OTHER_ROLE 'OTHER'; refusing to overwrite it".
[[noreturn]] void RefuseOverwrite(const char *role, const std::string &name,
                                  const char *other_role, const std::string &other);
// Refuses `name` (an output in `role`) when it is one of the inputs.
void RefuseInput(const char *role, const std::string &name, const InputIdentities &inputs);
// Whether two paths name one file: the same device and inode when both
// exist, the same directory and last component when neither does yet.
// Whether two open descriptors are one file.
bool SameOpenFile(int a, int b);
// Ends the process with the output-error exit status when `path` could
// not be created (or, if it exists, written).
void CheckCreatable(const std::string &path);

#endif
