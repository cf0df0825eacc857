#include "motionsearch.h"

int round_search_radius(int radius) {
  const int rounded = 8 * ((radius + 4) / 8);
  return rounded < 8 ? 8 : rounded;
}
