// Block-matching arithmetic of motion estimation: the kernel pointers and
// their portable versions.
#ifndef QUARN_MOTIONSEARCH_H
#define QUARN_MOTIONSEARCH_H

// A search radius rounded to the nearest multiple of 8 (halves up), at least 8.
int round_search_radius(int radius);

#endif
