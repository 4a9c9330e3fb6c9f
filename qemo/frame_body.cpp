// The frame order: conditioning, analysis, echo canceller, beams, the
// spectral stages, synthesis, the sample stages. A module whose state is
// null (its block was missing) skips its stage.
#include "frame_body.h"

#include <cstring>

#include "adm.h"
#include "af_state.h"
#include "beam_levels.h"
#include "beam_selection.h"
#include "beamformer.h"
#include "dcremoval.h"
#include "eq.h"
#include "gain_control.h"
#include "ns2.h"
#include "rpd.h"
#include "synanal.h"

namespace qemo {
namespace {

void copy_spectrum(const qemoug_context* ctx, const int16_t* from, int16_t* to) {
  std::memcpy(to, from, sizeof(int16_t) * ctx->fft_synthesis);
}

int32_t beam_flags(const qemoug_context* ctx, int beam) {
  return ctx->mardns[beam] != nullptr ? mardns_slot_flags(ctx, beam) : 0;
}

// Beams into the output spectra, and every output's block exponent, each
// written here once: a post-processed beam is in the first microphone's
// scale, an output without a beamformer in its microphone's, and an
// unprocessed beam pair in the last microphone's (the scale the echo
// canceller left). Returns the active beams mask.
uint32_t form_beams(qemoug_context* ctx, int16_t* const* mic_spectra) {
  SynthesisRecord* outs = ctx->out_group;
  const int16_t first_mic_exponent = ctx->mic_group[0].exponent;
  const int16_t last_mic_exponent = ctx->mic_group[ctx->mics - 1].exponent;
  uint32_t active = 0;
  for (int i = 0; i < ctx->beams; ++i) {
    const int32_t flags = beam_flags(ctx, i);
    if ((flags & kBeamSwitchedOff) == 0) active |= 1u << i;
    if (ctx->unprocessed_beam_pairs) {
      outs[2 * i].exponent = outs[2 * i + 1].exponent = last_mic_exponent;
    }
    if (ctx->mardns[i] == nullptr) {
      // No beamformer for this beam: the output carries microphone i (the
      // last microphone for beams beyond the array), so the rest of the
      // chain still runs on a real signal.
      const int mic = i < ctx->mics ? i : ctx->mics - 1;
      if (ctx->unprocessed_beam_pairs) {
        copy_spectrum(ctx, mic_spectra[mic], outs[2 * i].spectrum);
        std::memset(outs[2 * i + 1].spectrum, 0, sizeof(int16_t) * ctx->fft_synthesis);
      } else {
        copy_spectrum(ctx, mic_spectra[mic], outs[i].spectrum);
        outs[i].exponent = ctx->mic_group[mic].exponent;
      }
      continue;
    }
    int16_t* beam = ctx->beam_scratch[0];
    int16_t* ref_beam = ctx->beam_scratch[1];
    mardns_slot_form(ctx, i, mic_spectra, beam, ref_beam);
    if (ctx->unprocessed_beam_pairs) {
      copy_spectrum(ctx, beam, outs[2 * i].spectrum);
      if (flags & kBeamHasReferenceBeam) {
        copy_spectrum(ctx, ref_beam, outs[2 * i + 1].spectrum);
      } else {
        std::memset(outs[2 * i + 1].spectrum, 0, sizeof(int16_t) * ctx->fft_synthesis);
      }
      continue;
    }
    mardns_slot_nlp(ctx, i, beam, ref_beam);
    mardns_slot_lfnlp(ctx, i, beam, ref_beam);
    outs[i].exponent = first_mic_exponent;
    if (ctx->adm[i] != nullptr) {
      // A beam without a reference beam leaves the previous beam's reference
      // in the shared buffer; its post-processor sees silence instead.
      if (!(flags & kBeamHasReferenceBeam)) std::memset(ref_beam, 0, sizeof(int16_t) * ctx->fft_synthesis);
      adm::adm_slot_process(ctx, i, beam, ref_beam, &outs[i]);
    } else {
      copy_spectrum(ctx, beam, outs[i].spectrum);
    }
  }
  return active;
}

// Input gain and the delay line between microphones and references; mic and
// ref may be redirected to the delayed copies.
void condition_inputs(qemoug_context* ctx, int16_t*& mic, int16_t*& ref) {
  qemoug_apply_gain_at_inouts(ctx, mic, ctx->input_gain_q11, ctx->mics * ctx->hop);
  if (ctx->rpd != nullptr) qemoug_apply_rpd(ctx, mic, ref, &mic, &ref);
}

// DC removal and analysis into spectra, microphones then references.
void analyse_inputs(qemoug_context* ctx) {
  if (ctx->dc_tx != nullptr) qemoug_dcremove(ctx, ctx->dc_tx, ctx->mic_channels, ctx->mics);
  qemoug_group_analysis(ctx, ctx->mic_group, ctx->mic_channels, ctx->mics | 0x4000);
  if (ctx->dc_rx != nullptr) qemoug_dcremove(ctx, ctx->dc_rx, ctx->ref_channels, ctx->references);
  qemoug_group_analysis(ctx, ctx->ref_group, ctx->ref_channels, ctx->references | 0x2000);
}

// The spectral stages after the beams: beam links, noise suppression, levels
// and beam decision, equaliser. Switched-off beams lose their channel here,
// so synthesis skips them.
void process_output_spectra(qemoug_context* ctx, uint32_t active) {
  if (ctx->mardns[0] != nullptr) mardns_slot_links(ctx);
  for (int i = 0; i < ctx->outputs; ++i) {
    if (ctx->ns2[i] == nullptr || !(active & (1u << i))) continue;
    ctx->out[i].ns_gain = ctx->out[i].agc_last_gain;
    ctx->out[i].vad_q15 = ns2_slot_process(ctx, i, &ctx->out_group[i]);
  }
  if (ctx->bli != nullptr) {
    bli_slot_calc(ctx, active);
    if (ctx->mux != nullptr) mux_slot_ctrl(ctx, active);
  }
  for (int i = 0; i < ctx->outputs; ++i) {
    if (!(active & (1u << i))) {
      // A switched-off beam is silent: synthesis and gain control skip it,
      // so its channel must not keep (and the output gain rescale) the
      // caller's old samples.
      std::memset(ctx->out_channels[i], 0, sizeof(int16_t) * ctx->hop);
      ctx->out_channels[i] = nullptr;
    } else if (ctx->eq[i] != nullptr) {
      qemoug_eq_process_frame(ctx, ctx->out_group[i].spectrum, ctx->eq[i]->gains_q11, ctx->fft_analysis / 2);
    }
  }
}

// The sample-domain stages after synthesis: gain control of each live
// output, the output gain over every output (switched-off ones included),
// and the cross-fade to the chosen beam.
void finish_outputs(qemoug_context* ctx, int16_t* out) {
  for (int i = 0; i < ctx->outputs; ++i) {
    if (ctx->agc[i] == nullptr || ctx->out_channels[i] == nullptr) continue;
    agc_slot_group(ctx, i, &ctx->out_group[i], ctx->out_channels[i]);
  }
  qemoug_apply_gain_at_inouts(ctx, out, ctx->output_gain_q11, ctx->outputs * ctx->hop);
  if (ctx->bli != nullptr && ctx->mux != nullptr) mux_slot_rt(ctx, out);
}

}  // namespace

int process_frame_body(qemoug_context* ctx, int16_t* mic, int16_t* ref, int16_t* out) {
  const int32_t hop = ctx->hop;
  condition_inputs(ctx, mic, ref);
  set_channel_pointers(hop, mic, ctx->mic_channels, ctx->mics);
  set_channel_pointers(hop, ref, ctx->ref_channels, ctx->references);
  set_channel_pointers(hop, out, ctx->out_channels, ctx->outputs);
  analyse_inputs(ctx);
  if (ctx->af_ref[0] != nullptr) af_echo_cancel(ctx, ref);
  int16_t* mic_spectra[kMaxMics];
  for (int i = 0; i < ctx->mics; ++i) mic_spectra[i] = ctx->mic_group[i].spectrum;
  const uint32_t active = form_beams(ctx, mic_spectra);
  // Unprocessed beam pairs go straight to synthesis: no stage after the
  // beamformer touches them.
  if (!ctx->unprocessed_beam_pairs) process_output_spectra(ctx, active);
  qemoug_tx_group_synthesis(ctx, ctx->out_group, ctx->out_channels, ctx->outputs);
  if (!ctx->unprocessed_beam_pairs) finish_outputs(ctx, out);
  return 0;
}

}  // namespace qemo
