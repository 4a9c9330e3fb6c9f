// The beamformer's context-level calls and its frame steps.
#include "beamformer.h"
#include "synanal.h"

// Frame entry points of the beamformer: the per-beam slot calls look up a beam's state in the
// context and pass it to C-callable wrappers around the forming and suppressor steps. Forming
// stores the microphone spectra in the record that every beam shares, and both suppressor slots
// read them back from there. A beam must therefore be formed in a frame before its suppressors
// run. Linking gives each beam its output spectrum.
extern "C" int qemoug_mardns(qemoug_context*, qemoug_mardns_state* st, int16_t* const* mic, int16_t* beam,
                             int16_t* refbeam) {
  // The suppressors of this beam run next, on the same microphone spectra.
  st->shared->last_mics = mic;
  return qemo::mardns_form(*st, mic, beam, refbeam);
}

extern "C" void qemoug_mardns_nlp(qemoug_context*, qemoug_mardns_state* st, int16_t* const* mic, int16_t* beam,
                                  int16_t* refbeam) {
  qemo::mardns_nlp(*st, mic, beam, refbeam);
}

extern "C" void qemoug_mardns_lfnlp(qemoug_context*, qemoug_mardns_state* st, int16_t* const* mic,
                                    int16_t* beam, int16_t* refbeam) {
  qemo::mardns_lfnlp(*st, mic, beam, refbeam);
}

namespace qemo {

int32_t mardns_slot_flags(const qemoug_context* ctx, int beam) { return ctx->mardns[beam]->flags; }

void mardns_slot_form(qemoug_context* ctx, int beam, int16_t* const* mic, int16_t* beam_spec, int16_t* ref_spec) {
  qemoug_mardns(ctx, ctx->mardns[beam], mic, beam_spec, ref_spec);
}

void mardns_slot_nlp(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_spec) {
  qemoug_mardns_state* st = ctx->mardns[beam];
  // The microphone pointers are those of the latest form call of any beam, because all beams point
  // to one shared record.
  qemoug_mardns_nlp(ctx, st, st->shared->last_mics, beam_spec, ref_spec);
}

void mardns_slot_lfnlp(qemoug_context* ctx, int beam, int16_t* beam_spec, int16_t* ref_spec) {
  qemoug_mardns_state* st = ctx->mardns[beam];
  qemoug_mardns_lfnlp(ctx, st, st->shared->last_mics, beam_spec, ref_spec);
}

void mardns_slot_links(qemoug_context* ctx) {
  int16_t* out[kMaxBeams];
  for (int i = 0; i < ctx->beams; ++i) {
    // One missing beam state ends the call before any beams are linked.
    if (ctx->mardns[i] == nullptr) return;
    out[i] = ctx->out_group[i].spectrum;
  }
  mardns_link_beams(ctx->mardns, ctx->beams, out);
}

}  // namespace qemo
