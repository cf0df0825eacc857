// What the motion kernel checks share: a variant record, the mest
// comparison, and a guard that holds the portable leaf kernels.
#ifndef QUARN_TESTS_CHECKASM_MOTION_CHECK_SUPPORT_H
#define QUARN_TESTS_CHECKASM_MOTION_CHECK_SUPPORT_H

#include <ostream>

#include "checkasm.h"
#include "motionsearch.h"

inline bool operator==(const mest &a, const mest &b) {
  return a.weight == b.weight && a.x == b.x && a.y == b.y;
}
inline std::ostream &operator<<(std::ostream &out, const mest &m) {
  return out << "{" << m.weight << ", " << int(m.x) << ", " << int(m.y) << "}";
}

namespace motion_checks {

template <typename Fn>
struct Variant {
  const char *name;
  Fn fn;
  checkasm::Isa isa;
};

// Every pointer at its portable kernel while a reference is computed, so the
// portable stages do not call the variants under test.
class PortableKernels {
 public:
  PortableKernels()
      : sad_00_(psad_00),
        sad_sub22_(psad_sub22),
        sad_sub44_(psad_sub44),
        mblocks_(pmblocks_sub44_mests) {
    psad_00 = sad_00;
    psad_sub22 = sad_sub22;
    psad_sub44 = sad_sub44;
  }
  ~PortableKernels() {
    psad_00 = sad_00_;
    psad_sub22 = sad_sub22_;
    psad_sub44 = sad_sub44_;
    pmblocks_sub44_mests = mblocks_;
  }

 private:
  sad_00_fn sad_00_;
  sad_fn sad_sub22_, sad_sub44_;
  mblocks_sub44_mests_fn mblocks_;
};

}  // namespace motion_checks

#endif
