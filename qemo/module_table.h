// The engine's modules and where they plug in.
//
// Initialisation: the 13 entries of `bil` run in a fixed order in both
// passes (sizing, allocation); each returns 0 or nonzero. A module whose
// parameter block is absent builds nothing and leaves its context pointers
// null.
//
// Frame time: modules written in their own files register their per-frame
// functions in kFrameModules (module_table.cpp). The frame body calls a slot
// only when it is filled and the module's state exists, so a module that is
// not part of this build is simply skipped.
#ifndef CANTORIX_QEMO_MODULE_TABLE_H
#define CANTORIX_QEMO_MODULE_TABLE_H

#include <cstdint>

#include "context.h"

namespace qemo {

constexpr int kModuleCount = 13;

struct FrameModules {
  // Echo canceller: the whole echo step of a frame (reference side, then
  // every microphone with a filter state, in place on the microphone
  // spectra, possibly lowering their exponents). The exponent a microphone
  // reports after filtering goes to that microphone's own analysis record,
  // never to a reference record by the microphone's index.
  void (*echo_cancel)(qemoug_context* ctx, int16_t* ref_base);

  // Beamformer. beam_flags: word 0 of the beam record (0x10 reference beam,
  // 0x800 switched off). mardns: beam i from the microphone spectra into the
  // beam and reference-beam spectra (the beamformer's own scratch spectra
  // ctx->beam_scratch[0] and [1]). nlp/lfnlp: the two suppressors on them.
  // beam_links: after all beams, on the output spectra.
  int32_t (*beam_flags)(const qemoug_context* ctx, int beam);
  void (*mardns)(qemoug_context* ctx, int beam, int16_t* const* mic_spectra, int16_t* beam_spec,
                 int16_t* ref_beam_spec);
  void (*mardns_nlp)(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_beam_spec);
  void (*mardns_lfnlp)(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_beam_spec);
  void (*beam_links)(qemoug_context* ctx);

  // Post-processor of beam i into output i's spectrum record (its exponent
  // already set).
  void (*adm_process)(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_beam_spec,
                      SynthesisRecord* out);

  // Noise suppressor of output i, in place on its spectrum record; returns
  // the voice-activity value (Q15).
  int16_t (*ns2_process)(qemoug_context* ctx, int output, SynthesisRecord* out);

  // Beam levels and multiplexer.
  void (*bli_calc)(qemoug_context* ctx, uint32_t active_beams);
  void (*mux_ctrl)(qemoug_context* ctx, uint32_t active_beams);
  void (*mux_rt)(qemoug_context* ctx, int16_t* out);

  // Output gain control of output i on its synthesised samples. It takes
  // ctx->out[i].vad_q15 as its voice-activity input and leaves its gain in
  // ctx->out[i].agc_last_gain (the noise suppressor reads it next frame).
  void (*group_agc)(qemoug_context* ctx, int output, SynthesisRecord* spectrum, int16_t* samples);

  // Readouts behind the entry points.
  void (*bli_freeze)(qemoug_context* ctx, int32_t ms);
  void (*bli_get)(qemoug_context* ctx, int16_t* above, int16_t* level, int16_t* background, int16_t* held);
  void (*bli_peak)(qemoug_context* ctx, int16_t* out);
  uint16_t (*mux_history_word)(const qemoug_context* ctx);  // low byte reported, high byte mixed
  int16_t* (*mux_multibeam_buffer)(qemoug_context* ctx);    // outputs x hop
  int16_t* (*mux_crossfaded_frame)(qemoug_context* ctx);    // hop samples
  int16_t* (*mux_processed_mark)(qemoug_context* ctx);
};

extern const FrameModules kFrameModules;

}  // namespace qemo

// Initialisations of the core modules (the others declare theirs in their
// own headers).
extern "C" {
int qemoug_synanal_init(qemoug_context* ctx);
int qemoug_misc_init(qemoug_context* ctx);
int qemoug_rpd_init(qemoug_context* ctx);
int qemoug_dcremoval_tx_init(qemoug_context* ctx);
int qemoug_dcremoval_rx_init(qemoug_context* ctx);
int qemoug_eq_init(qemoug_context* ctx);
}

#endif  // CANTORIX_QEMO_MODULE_TABLE_H
