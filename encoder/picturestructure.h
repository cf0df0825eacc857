// picture_structure values of the MPEG-2 picture coding extension.
#ifndef QUARN_PICTURESTRUCTURE_H
#define QUARN_PICTURESTRUCTURE_H

namespace quarnkit {

constexpr int TOP_FIELD = 1;
constexpr int BOTTOM_FIELD = 2;
constexpr int FRAME_PICTURE = 3;

}  // namespace quarnkit

#endif
