// The frame's echo step: counters, reference side, every microphone in
// place on its own spectrum, counters again.
#include "af_state.h"
#include "synanal.h"

namespace qemo {

void af_echo_cancel(qemoug_context* ctx, int16_t* ref_base) {
  qemoug_af_filter_state** f1 = ctx->af_filter_ref1;
  qemoug_af_filter_state** f2 = ctx->af_filter_ref2;
  qemoug_af_ref_state* r1 = ctx->af_ref[0];
  qemoug_af_ref_state* r2 = ctx->af_ref[1];
  const bool stereo = f2[0] != nullptr;
  if (!stereo && f1[0] == nullptr) return;
  AnalysisRecord* refs = ctx->ref_group;
  const int16_t ref_exponent = refs[0].exponent;

  if (stereo) {
    qemoug_af_dic_peak_counter_stereo(ctx, f2[0], r1, r2);
    qemoug_af_reference_process_stereo(ctx, ref_base, refs[0].spectrum, refs[1].spectrum, f1[0], f2[0], r1, r2,
                                       ref_exponent);
  } else {
    qemoug_af_dic_peak_counter_mono(ctx, r1);
    qemoug_af_reference_process_mono(ctx, ref_base, refs[0].spectrum, f1[0], r1, ref_exponent);
  }
  // Every microphone reads the counter as it stood before this frame's
  // microphone changes raise it; the raises apply after the loop, so that
  // no microphone's change keeps the others from decaying their peaks.
  for (int i = 0; i < ctx->mics; ++i) {
    if (f1[i] == nullptr) continue;
    AnalysisRecord& mic = ctx->mic_group[i];
    // Each filter checks its own microphone's samples.
    const int16_t* samples = ctx->mic_channels[i];
    if (f2[i] != nullptr) {
      qemoug_af_update_prm_peak_counter_stereo(ctx, f1[i], f2[i], r1, r2);
      qemoug_af_check_psl(ctx, samples, f1[i], r1);
      qemoug_af_check_psl(ctx, samples, f2[i], r2);
      qemoug_af_process_frame_stereo(ctx, mic.spectrum, mic.spectrum, f1[i], f2[i], r1, r2, &mic.exponent,
                                     &mic.exponent);
    } else {
      qemoug_af_update_prm_peak_counter_mono(ctx, f1[i], r1);
      qemoug_af_check_psl(ctx, samples, f1[i], r1);
      qemoug_af_process_frame_mono(ctx, mic.spectrum, mic.spectrum, f1[i], r1, &mic.exponent, &mic.exponent);
    }
  }
  for (int i = 0; i < ctx->mics; ++i) {
    if (f1[i] == nullptr) continue;
    if (f2[i] != nullptr) {
      qemoug_af_max_prm_peak_counter_stereo(ctx, f1[i], f2[i], r1, r2);
    } else {
      qemoug_af_max_prm_peak_counter_mono(ctx, f1[i], r1);
    }
  }
  if (stereo) {
    qemoug_af_max_ref_peak_counter_stereo(ctx, f1[0], r1, r2);
  } else {
    qemoug_af_max_ref_peak_counter_mono(ctx, r1);
  }
}

}  // namespace qemo
