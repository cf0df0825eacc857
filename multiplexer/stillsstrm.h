// Still-picture streams of VCD and SVCD: video streams of intra pictures,
// each decoded one buffer-fill time after the previous one was shown and
// shown for a fixed number of frame intervals.
#ifndef QUARNWEAVE_STILLSSTRM_H
#define QUARNWEAVE_STILLSSTRM_H

#include "videostrm.h"

namespace quarnkit {

class StillsStream : public VideoStream {
public:
  StillsStream(IBitStream &ibs, StillsParams *parms, Multiplexor &into)
      : VideoStream(ibs, parms, into) {}
  void Init();
  void NextDTSPTS() override;

  int64_t current_PTS = 0;
  int64_t current_DTS = 0;
};

// VCD stills: a normal-resolution (0xE1) and a high-resolution (0xE2)
// stream may share a disc item, and end together (VCD 2.0 7.3).
class VCDStillsStream : public StillsStream {
public:
  VCDStillsStream(IBitStream &ibs, StillsParams *parms, Multiplexor &into)
      : StillsStream(ibs, parms, into) {}
  void SetSibling(VCDStillsStream *sibling);
  bool LastSectorLastAU();
  bool MuxPossible(int64_t currentSCR) override;

  VCDStillsStream *_sibling = nullptr;
};

}  // namespace quarnkit

#endif
