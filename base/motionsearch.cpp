/*
 * Chooses which implementation of each motion kernel runs, by filling a set of global function
 * pointers. init_motion_search() first puts the portable kernels in place, then passes the
 * processor's features on so that vector variants can overwrite them. A kernel the user disabled
 * is not overwritten and so keeps the portable version. reset_motion_simd() can later undo the
 * choice for a single name; calling the initialisation again would discard that.
 */
#include "motionsearch.h"

#include <cstring>

#include "cpu_accel.h"
#include "quarn_logging.h"
#include "simd/motion_simd.h"

// The pointers start at the portable kernels, so a call made before init_motion_search() still
// reaches a working function.
sad_00_fn psad_00 = sad_00;
sad_fn psad_01 = sad_01;
sad_fn psad_10 = sad_10;
sad_fn psad_11 = sad_11;
sad_fn psad_sub22 = sad_sub22;
sad_fn psad_sub44 = sad_sub44;
bsad_fn pbsad = bsad;
sumsq_fn psumsq = sumsq;
bsad_fn pbsumsq = bsumsq;
sad_fn psumsq_sub22 = sumsq_sub22;
bsumsq_sub22_fn pbsumsq_sub22 = bsumsq_sub22;
variance_fn pvariance = variance;
subsample_image_fn psubsample_image = subsample_image;
build_sub44_mests_fn pbuild_sub44_mests = build_sub44_mests;
build_sub22_mests_fn pbuild_sub22_mests = build_sub22_mests;
find_best_one_pel_fn pfind_best_one_pel = find_best_one_pel;
halfpel_sads_3x3_fn phalfpel_sads_3x3 = halfpel_sads_3x3;
// There is no portable counterpart, so this pointer is not in for_each_portable and
// init_motion_search() clears it separately.
mblocks_sub44_mests_fn pmblocks_sub44_mests = nullptr;

int round_search_radius(int radius) {
  // 11 gives 8 and 12 gives 16. Radii below 4, negative ones included, come out at 0 or less and
  // are raised to 8.
  const int rounded = 8 * ((radius + 4) / 8);
  return rounded < 8 ? 8 : rounded;
}

namespace {

// Installs a processor-specific kernel unless the user switched it off by name.
template <typename Fn>
void install(const char *name, Fn &pointer, Fn variant) {
  // A disabled kernel leaves the pointer as it was, which is portable only because
  // init_motion_search() has reset it beforehand.
  if (disable_simd(name))
    quarn_info(" Disabling %s", name);
  else
    pointer = variant;
}

// The pointers that reset_motion_simd can put back, in the order it checks them.
template <typename Visit>
void for_each_portable(Visit visit) {
  // Initialisation and reset share this list, so a pointer added here is covered by both. The
  // pointers have different types, which is why the visitor must be generic and take the pointer
  // by reference.
  visit("sad_00", psad_00, sad_00);
  visit("sad_01", psad_01, sad_01);
  visit("sad_10", psad_10, sad_10);
  visit("sad_11", psad_11, sad_11);
  visit("sad_sub22", psad_sub22, sad_sub22);
  visit("sad_sub44", psad_sub44, sad_sub44);
  visit("bsad", pbsad, bsad);
  visit("variance", pvariance, variance);
  visit("sumsq", psumsq, sumsq);
  visit("bsumsq", pbsumsq, bsumsq);
  visit("sumsq_sub22", psumsq_sub22, sumsq_sub22);
  visit("bsumsq_sub22", pbsumsq_sub22, bsumsq_sub22);
  visit("find_best_one_pel", pfind_best_one_pel, find_best_one_pel);
  visit("build_sub22_mests", pbuild_sub22_mests, build_sub22_mests);
  visit("build_sub44_mests", pbuild_sub44_mests, build_sub44_mests);
  visit("subsample_image", psubsample_image, subsample_image);
  // This name is not in disable_simd_flags, so the reset visitor skips it; the entry serves
  // initialisation, and a reset goes through the four SAD names.
  visit("halfpel_sads_3x3", phalfpel_sads_3x3, halfpel_sads_3x3);
}

// The nine-position half-pel grid stands for the four half-pel SADs: it
// goes, and comes back, with any of their names.
const char *const kHalfPelSadNames[] = {"sad_00", "sad_01", "sad_10", "sad_11"};

bool half_pel_sad_name(const char *name) {
  for (const char *sad : kHalfPelSadNames)
    if (std::strcmp(name, sad) == 0)
      return true;
  return false;
}

#if QUARN_MOTION_SIMD
bool half_pel_sad_disabled() {
  for (const char *sad : kHalfPelSadNames)
    if (disable_simd(sad))
      return true;
  return false;
}
#endif

}  // namespace

void init_motion_search() {
  // Runs before any variant is installed, so kernels that the chosen tier lacks or the user
  // disabled end up portable, even on a repeated call.
  for_each_portable([](const char *, auto &pointer, auto portable) { pointer = portable; });
  pmblocks_sub44_mests = nullptr;
  enable_mmxsse_motion(cpu_accel());
}

#if QUARN_MOTION_SIMD
// Outside for_each_portable, but install_motion_kernels assigns it on each call, to one version or
// the other, so no stale choice survives.
void (*pstage_mean_reduction)(mest_set *set, int times, int *mean_out) = sub_mean_reduction;

// AVX2 comes as a separate argument because the feature word has no bit for it. It selects
// variants inside the extended tier; in the plain MMX tier it affects only the mean reduction.
void install_motion_kernels(uint32_t features, bool avx2) {
  // Not a kernel of its own name: only "all" switches it off.
  pstage_mean_reduction = avx2 && !disable_simd("all") ? sub_mean_reduction_avx2 : sub_mean_reduction;
  // Must be tested before CPU_MMX: detection sets CPU_MMX whenever it sets CPU_MMXEXT, so the
  // reverse order would never reach this tier.
  if (features & CPU_MMXEXT) {
    quarn_info("SETTING EXTENDED MMX for MOTION!");
    // Where the processor has AVX2, its kernels replace the extended tier's
    // SSE2 ones of the same family; they compute the same values.
    install("sad_00", psad_00, avx2 ? sad_00_avx2 : sad_00_mmxe);
    install("sad_01", psad_01, sad_01_mmxe);
    install("sad_10", psad_10, sad_10_mmxe);
    install("sad_11", psad_11, avx2 ? sad_11_avx2 : sad_11_mmxe);
    install("sad_sub22", psad_sub22, sad_sub22_mmxe);
    install("sad_sub44", psad_sub44, sad_sub44_mmxe);
    install("find_best_one_pel", pfind_best_one_pel,
            avx2 ? find_best_one_pel_avx2 : find_best_one_pel_mmxe);
    install("sumsq", psumsq, avx2 ? sumsq_avx2 : sumsq_mmx);
    install("sumsq_sub22", psumsq_sub22, sumsq_sub22_mmx);
    install("bsumsq", pbsumsq, avx2 ? bsumsq_avx2 : bsumsq_mmx);
    install("bsumsq_sub22", pbsumsq_sub22, bsumsq_sub22_mmx);
    install("variance", pvariance, avx2 ? variance_avx2 : variance_mmx);
    install("bsad", pbsad, avx2 ? bsad_avx2 : bsad_mmxe);
    install("build_sub22_mests", pbuild_sub22_mests,
            avx2 ? build_sub22_mests_avx2 : build_sub22_mests_mmxe);
    install("build_sub44_mests", pbuild_sub44_mests,
            avx2 ? build_sub44_mests_avx2 : build_sub44_mests_mmx);
    // The name is missing from disable_simd_flags, so only "all" keeps this pointer null;
    // disabling build_sub44_mests does not affect it.
    install("mblocks_sub44_mests", pmblocks_sub44_mests,
            avx2 ? mblocks_sub44_mests_avx2 : mblocks_sub44_mests_mmxe);
    install("subsample_image", psubsample_image, subsample_image_sse2);
    // The grid computes all four kinds of SAD itself, so disabling one of them must keep the whole
    // grid portable. With sad_10 disabled, psad_10 and the grid stay portable while psad_00 still
    // gets its vector variant.
    if (!half_pel_sad_disabled())
      phalfpel_sads_3x3 = avx2 ? halfpel_sads_3x3_avx2 : halfpel_sads_3x3_sse2;
  } else if (features & CPU_MMX) {
    // This tier installs nothing for find_best_one_pel, build_sub22_mests or the half-pel grid, so
    // those pointers keep their earlier values.
    quarn_info("SETTING MMX for MOTION!");
    install("sad_sub22", psad_sub22, sad_sub22_mmx);
    install("sad_sub44", psad_sub44, sad_sub44_mmx);
    install("sad_00", psad_00, sad_00_mmx);
    install("sad_01", psad_01, sad_01_mmx);
    install("sad_10", psad_10, sad_10_mmx);
    install("sad_11", psad_11, sad_11_mmx);
    install("bsad", pbsad, bsad_mmx);
    install("sumsq", psumsq, sumsq_mmx);
    install("sumsq_sub22", psumsq_sub22, sumsq_sub22_mmx);
    install("bsumsq", pbsumsq, bsumsq_mmx);
    install("bsumsq_sub22", pbsumsq_sub22, bsumsq_sub22_mmx);
    install("variance", pvariance, variance_mmx);
    install("build_sub44_mests", pbuild_sub44_mests, build_sub44_mests_mmx);
    install("mblocks_sub44_mests", pmblocks_sub44_mests, mblocks_sub44_mests_mmx);
    install("subsample_image", psubsample_image, subsample_image_sse2);
  }
}
#endif

void enable_mmxsse_motion(int flags) {
#if QUARN_MOTION_SIMD
  // The cast turns the sign bit back into the CPU_MMX flag.
  install_motion_kernels(static_cast<uint32_t>(flags), motion_cpu_has_avx2());
#else
  // No vector kernels are built for this processor: the portable ones stay.
  (void)flags;
#endif
}

void reset_motion_simd(const char *name) {
  if (name == nullptr) return;
  for_each_portable([name](const char *kernel, auto &pointer, auto portable) {
    // The comparison is case-sensitive, unlike the one for the environment list, and an unknown
    // name changes nothing.
    if (std::strcmp(name, kernel) == 0 && simd_name_ok(kernel)) {
      quarn_info(" Use non-SIMD %s", kernel);
      pointer = portable;
    }
  });
  // Without this, a caller using the grid would still get the vector version of the SAD that was
  // just reset.
  if (half_pel_sad_name(name))
    phalfpel_sads_3x3 = halfpel_sads_3x3;
}
