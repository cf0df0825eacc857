#include "ratectl.h"

#include "codingtables.h"

double RateCtl::InvScaleQuant(int q_scale_type, int code) {
  if (q_scale_type == 0)
    return code;
  for (int value = 112; value >= 1; --value)
    if (map_non_linear_mquant[value] == code)
      return value;
  return 0;
}
