// The per-instance record every module receives first. It lives at the start
// of region 0; every module state it points to is carved from the same
// region by the allocation pass.
#ifndef CANTORIX_QEMO_CONTEXT_H
#define CANTORIX_QEMO_CONTEXT_H

#include <cantorix/qemoug.h>

#include <cstddef>
#include <cstdint>

#include "param_image.h"

namespace qemo {

// Fixed per-instance limits: the per-output arrays of the context.
constexpr int kMaxOutputs = 16;
constexpr int kMaxBeams = 16;
constexpr int kMaxMics = 16;
constexpr int kMaxReferences = 2;
constexpr int kMaxBeamPairs = 8;

constexpr uint32_t QEMOUG_CONTEXT_MAGIC = 0x51454D4Fu;  // "QEMO"

// Alignment of the context and of every block carved from region 0: 8, for
// the 64-bit integers of the level estimator on ARM EABI and the pointer
// arrays of 64-bit hosts.
constexpr size_t kAlign = QEMOUG_ALIGN;

struct AnalysisRecord;
struct SynthesisRecord;
struct rpd_state;
struct dcremoval_state;
struct eq_state;

// The noise suppressor starts from this gain of the output gain control
// before the first frame.
constexpr int32_t kInitialSharedGain = 0x00FF0000;

}  // namespace qemo

// States of modules built in their own files; each file defines its type.
struct qemoug_mardns_state;
struct qemoug_af_ref_state;
struct qemoug_af_filter_state;
struct qemoug_adm_state;
struct qemoug_bli_state;
struct qemoug_mux_state;
struct qemoug_ns2_state;
struct qemoug_ns2_shared;
struct qemoug_agc_state;

struct qemoug_context {
  uint32_t magic;
  qemoug_allocator allocator;
  const qemo::BlockTable* blocks;  // valid during the two initial passes only

  int16_t rate_hz;           // system word 1
  int16_t hop;               // samples per channel per frame
  int16_t fft_analysis;      // N = 2 x hop (analysis buffers, equaliser)
  int16_t fft_synthesis;     // N (beam spectra, synthesis)
  int16_t fft_filter;        // N (echo canceller)
  int16_t fft_order;         // 6, 7, 8, 8 for 8, 16, 24, 32 kHz
  int16_t active_bins;       // bins kept by synthesis: below active_bins / 2
  // Nonzero (2) when system word 0 has bit 1: every beam gives two outputs,
  // its beam and reference-beam spectra, untouched by the stages after the
  // beamformer.
  int16_t unprocessed_beam_pairs;
  int16_t references;        // system word 5 + 1
  int16_t mics;              // system word 3
  int16_t outputs;           // beams, or 2 x beams for unprocessed beam pairs
  int16_t beams;             // system word 4
  int16_t input_gain_q11;    // system word 7
  int16_t output_gain_q11;   // system word 9

  int16_t* fft_scratch;      // 4N values; contents never survive a call

  struct PerOutput {
    int32_t ns_gain;         // gain handed to the noise suppressor
    int32_t agc_last_gain;   // last gain of the output gain control
    int16_t vad_q15;         // voice activity from the noise suppressor
  } out[qemo::kMaxOutputs];

  // Module states; null = the module (or that instance) is absent.
  qemo::rpd_state* rpd;
  qemo::AnalysisRecord* ref_group;
  int16_t** ref_channels;
  qemo::AnalysisRecord* mic_group;
  qemo::SynthesisRecord* out_group;
  int16_t** mic_channels;
  int16_t** out_channels;
  qemoug_mardns_state* mardns[qemo::kMaxBeams];
  int16_t* steered_a[qemo::kMaxMics];
  int16_t* steered_b[qemo::kMaxMics];
  int16_t* beam_scratch[3];
  int16_t* steering;
  qemo::dcremoval_state* dc_tx;
  qemo::dcremoval_state* dc_rx;
  qemoug_af_ref_state* af_ref[qemo::kMaxReferences];
  qemoug_af_filter_state* af_filter_ref1[qemo::kMaxMics];
  qemoug_af_filter_state* af_filter_ref2[qemo::kMaxMics];
  qemoug_adm_state* adm[qemo::kMaxBeams];
  qemoug_bli_state* bli;
  qemoug_mux_state* mux;
  qemo::eq_state* eq[qemo::kMaxOutputs];
  qemoug_ns2_state* ns2[qemo::kMaxOutputs];
  qemoug_ns2_shared* ns2_shared_a[qemo::kMaxOutputs];
  qemoug_ns2_shared* ns2_shared_b[qemo::kMaxOutputs];
  qemoug_agc_state* agc[qemo::kMaxOutputs];

  uint32_t reserved;  // keeps end_magic the last word on 64-bit hosts
  uint32_t end_magic;
};

static_assert(offsetof(qemoug_context, end_magic) + sizeof(uint32_t) == sizeof(qemoug_context),
              "the end magic is the context's last word");

namespace qemo {

// True in the sizing pass, where every allocation comes back null and
// modules must not write through their blocks.
inline bool sizing_pass(const qemoug_context* ctx) { return ctx->allocator.regions[0].base == nullptr; }

// The parameter block of an id for the module initialisations.
inline const BlockRef& block(const qemoug_context* ctx, int id) { return ctx->blocks->block[id]; }

// count elements of T from region 0, zero-filled; null in the sizing pass
// and when the region is exhausted (or the count is absurd).
template <class T>
T* alloc_array(qemoug_context* ctx, int32_t count) {
  static_assert(alignof(T) <= kAlign);
  if (count < 0 || static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T)) > INT32_MAX) return nullptr;
  return static_cast<T*>(qemoug_mallocX(&ctx->allocator, static_cast<int32_t>(count * sizeof(T)), 0));
}

// Allocation-pass failure: the pass ends with null when a block that exists
// could not be carved. In the sizing pass a null block is expected.
inline bool alloc_failed(const qemoug_context* ctx, const void* p) { return !sizing_pass(ctx) && p == nullptr; }

// Carves count elements into p (null in the sizing pass). False only when
// the allocation pass runs out, so a module chains its arrays with && in
// the order of the region and both passes measure the same blocks.
template <class T>
bool carve(qemoug_context* ctx, T*& p, int32_t count) {
  p = alloc_array<T>(ctx, count);
  return !alloc_failed(ctx, p);
}

// Planar channel pointers: pointer i = base + i x hop.
void set_channel_pointers(int32_t hop, int16_t* base, int16_t** pointers, int32_t count);

}  // namespace qemo

#endif  // CANTORIX_QEMO_CONTEXT_H
