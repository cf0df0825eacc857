// Rate control: the interfaces that the sequence encoder and the picture
// coder drive, the state object that lets a controller be rolled back when
// a picture is coded again, and the quantiser-scale helpers.
#ifndef QUARN_RATECTL_H
#define QUARN_RATECTL_H

#include <deque>

namespace quarnkit {

class EncoderParams;
class MacroBlock;
class Picture;

// Everything a controller must forget when a coding is abandoned. Each
// concrete controller is at the same time its own state object.
class RateCtlState {
 public:
  virtual ~RateCtlState() = default;
  // A new, default-constructed state of the same concrete kind; the caller
  // owns it.
  virtual RateCtlState *New() const = 0;
  // Overwrites this state with a copy of `other`, which must be of the
  // same kind.
  virtual void Set(const RateCtlState &other) = 0;
  virtual const RateCtlState &Get() const = 0;

 protected:
  RateCtlState() = default;
  RateCtlState(const RateCtlState &) = default;
  RateCtlState &operator=(const RateCtlState &) = default;
};

class RateCtl {
 public:
  RateCtl(EncoderParams &encparams, RateCtlState &state);
  virtual ~RateCtl() = default;
  RateCtl(const RateCtl &) = delete;
  RateCtl &operator=(const RateCtl &) = delete;

  virtual void Init() = 0;
  // Starts a sequence, a GOP and a picture, as the picture asks.
  virtual void PictSetup(Picture &picture);
  // Accounts for the picture's coding; `padding` receives the stuffing
  // bytes the picture must get behind its coding (0 for none).
  virtual void PictUpdate(Picture &picture, int &padding) = 0;
  virtual int MacroBlockQuant(const MacroBlock &mb) = 0;
  virtual int InitialMacroBlockQuant() = 0;
  // What the macroblock quantisers are scaled from at this point of the
  // picture (before the activity boost), for workers that guess the
  // quantisers of macroblocks further on; 0 when there is no such base.
  virtual double QuantBase() const { return 0.0; }
  virtual double SumAvgActivity() = 0;
  virtual void InitSeq() = 0;
  virtual void InitGOP() = 0;
  virtual void InitPict(Picture &picture) = 0;

  RateCtlState *NewState() const { return state.New(); }
  const RateCtlState &GetState() const { return state.Get(); }
  void SetState(const RateCtlState &saved) { state.Set(saved); }

  // q_scale_type 0 is the linear quantiser scale, anything else the
  // non-linear one.
  // q limited to the range of the scale (2..62, or 1..112).
  static double ClipQuant(int q_scale_type, double q);
  // The legal macroblock quantiser nearest to q (linear: rounded down to
  // even).
  static int ScaleQuant(int q_scale_type, double q);
  // The largest quantiser that the 5-bit code stands for (0 if none).
  static double InvScaleQuant(int q_scale_type, int code);
  // ScaleQuant without the rounding: non-linear values interpolated
  // between neighbouring scales.
  static double ScaleQuantf(int q_scale_type, double q);

  EncoderParams &encparams;
  RateCtlState &state;
};

class Pass1RateCtl : public RateCtl {
 public:
  using RateCtl::RateCtl;
  // At every GOP start: the P and B frames planned for the GOP.
  virtual void GopSetup(int np, int nb) = 0;
};

class Pass2RateCtl : public RateCtl {
 public:
  using PictureQueue = std::deque<Picture *>;
  using RateCtl::RateCtl;
  // Once per GOP that pass 1 has finished: its pictures from `first` up to,
  // not including, `last`.
  virtual void GopSetup(PictureQueue::const_iterator first, PictureQueue::const_iterator last) = 0;
  // Whether the picture just set up must be coded again.
  virtual bool ReencodeRequired() const = 0;
  virtual int getEncodedFrames() const = 0;
  virtual double getStreamComplexity() const = 0;
};

}  // namespace quarnkit

#endif
