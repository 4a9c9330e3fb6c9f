// Entry points: the two initial passes over the module initialisations, the
// frame calls and the readouts, each reporting through a qemoug_status.
#include <cantorix/qemoug.h>

#include <cstring>

#include "beam_levels.h"
#include "beam_selection.h"
#include "context.h"
#include "frame_body.h"
#include "module_table.h"
#include "param_image.h"

namespace qemo {
namespace {


qemoug_status* report(qemoug_status* st, int16_t code, int16_t pid, int16_t memb) {
  if (st != nullptr) *st = {code, pid, memb};
  return st;
}
qemoug_status* ok(qemoug_status* st) { return report(st, QEMOUG_OK, 0, 0); }
qemoug_status* null_handle(qemoug_status* st) { return report(st, QEMOUG_ERR_NULL, -1, -1); }

uintptr_t align_up(uintptr_t p) { return (p + kAlign - 1) / kAlign * kAlign; }

// Counts that size every array: refused here, before any module reads them.
bool read_system_block(qemoug_context* ctx) {
  const BlockRef& sys = block(ctx, BLID_SYSTEM);
  if (!sys.has(kSystemWords)) return false;
  ctx->unprocessed_beam_pairs = static_cast<int16_t>(sys.at(kSysFlags) & kSysBeamPairsFlag);
  ctx->beams = sys.at(kSysBeams);
  ctx->outputs = static_cast<int16_t>(ctx->unprocessed_beam_pairs ? 2 * ctx->beams : ctx->beams);
  ctx->references = static_cast<int16_t>(sys.at(kSysRefsMinus1) + 1);
  ctx->mics = sys.at(kSysMics);
  ctx->rate_hz = sys.at(kSysRate);
  const int max_beams = ctx->unprocessed_beam_pairs ? kMaxBeamPairs : kMaxBeams;
  return ctx->mics >= 1 && ctx->mics <= kMaxMics && ctx->beams >= 1 && ctx->beams <= max_beams &&
         ctx->references >= 1 && ctx->references <= kMaxReferences;
}

void qemoug_init_shared(qemoug_context* ctx) {
  for (auto& o : ctx->out) {
    o.ns_gain = kInitialSharedGain;
    o.agc_last_gain = kInitialSharedGain;
    o.vad_q15 = 1;
  }
}

// Places the context at the aligned base, then runs every module
// initialisation. Pass 0 sizes (allocations come back null), pass 1
// allocates. Returns null when the allocation pass fails.
qemoug_context* qemoug_init_and_mem(void* base, const BlockTable* blocks, int pass, qemoug_region* regions) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  const uintptr_t c = align_up(b);
  const int64_t consumed = static_cast<int64_t>(c - b) + static_cast<int64_t>(sizeof(qemoug_context));
  if (pass == 1 && consumed > regions[0].size) return nullptr;
  auto* ctx = reinterpret_cast<qemoug_context*>(c);
  std::memset(static_cast<void*>(ctx), 0, sizeof(qemoug_context));
  ctx->allocator = {regions, 0};
  if (pass == 0) {
    regions[0] = {nullptr, static_cast<int32_t>(consumed)};
  } else {
    regions[0] = {reinterpret_cast<void*>(c + sizeof(qemoug_context)),
                  static_cast<int32_t>(regions[0].size - consumed)};
  }
  ctx->blocks = blocks;
  if (!read_system_block(ctx)) return nullptr;

  ctx->mic_channels = alloc_array<int16_t*>(ctx, ctx->mics);
  ctx->out_channels = alloc_array<int16_t*>(ctx, ctx->outputs);
  ctx->ref_channels = alloc_array<int16_t*>(ctx, ctx->references);
  if (alloc_failed(ctx, ctx->mic_channels) || alloc_failed(ctx, ctx->out_channels) ||
      alloc_failed(ctx, ctx->ref_channels)) {
    return nullptr;
  }
  qemoug_init_shared(ctx);

  for (const qemoug_module_init* init = qemoug_get_bil(); *init != nullptr; ++init) {
    const int result = (*init)(ctx);
    if (pass == 1 && result != 0) return nullptr;
  }
  ctx->blocks = nullptr;
  ctx->magic = QEMOUG_CONTEXT_MAGIC;
  ctx->end_magic = QEMOUG_CONTEXT_MAGIC;
  return ctx;
}

// A table handed to a new initialisation stops naming a valid context
// before anything can fail: a refused image must not leave the frames
// running on the parameters of an earlier one. Contexts are placed at the
// lent base rounded up to the alignment, and a successful init leaves that
// address in the base field, so an earlier context can only start there;
// its first magic word is cleared. An unaligned base is followed only as far
// as the lent size reaches.
void retire_context(qemoug_region* region0) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(region0->base);
  if (b == 0) return;
  const uintptr_t c = align_up(b);
  if (c != b && (region0->size < 0 || c - b + sizeof(uint32_t) > static_cast<uint32_t>(region0->size))) return;
  void* first = reinterpret_cast<void*>(c);
  uint32_t word;
  std::memcpy(&word, first, sizeof word);
  if (word != QEMOUG_CONTEXT_MAGIC) return;
  word = 0;
  std::memcpy(first, &word, sizeof word);
}

qemoug_context* context_of(qemoug_handle handle) {
  return handle == nullptr ? nullptr : static_cast<qemoug_context*>(handle->base);
}

// The context behind a handle, or null once the failure is reported: a
// missing context (3) or one whose magic words a successful init did not
// leave (4). Nothing else of the context is read before this check, so a
// never-initialised or overwritten region is refused, not followed. A
// context is always placed aligned; a base a failed init left wherever its
// allocations stopped is refused without being read.
qemoug_context* live_context(qemoug_status* status, qemoug_handle handle) {
  qemoug_context* ctx = context_of(handle);
  if (ctx == nullptr) {
    null_handle(status);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(ctx) % kAlign != 0 || ctx->magic != QEMOUG_CONTEXT_MAGIC ||
      ctx->end_magic != QEMOUG_CONTEXT_MAGIC) {
    report(status, QEMOUG_ERR_MAGIC, 0, 0);
    return nullptr;
  }
  return ctx;
}

}  // namespace
}  // namespace qemo

using namespace qemo;

extern "C" {

int32_t qemoug_get_hook_size(void) {
  // Room to round the hook's base up to the alignment.
  return static_cast<int32_t>(sizeof(qemoug_context) + kAlign);
}

qemoug_status* qemoug_get_mem_size(qemoug_status* status, const int16_t* image, int32_t image_words,
                                   qemoug_region* regions, void* hook) {
  // Sizing starts a new initialisation of the table: whatever it fails on,
  // the table no longer leads to an earlier context. Only the table is
  // written: its base may name memory the caller has released since.
  if (regions != nullptr) regions[0].base = nullptr;
  if (hook == nullptr) return report(status, QEMOUG_ERR_NULL, -1, 2);
  if (regions == nullptr) return report(status, QEMOUG_ERR_NULL, -1, 1);
  if (image == nullptr) return report(status, QEMOUG_ERR_NULL, -1, 0);
  BlockTable table;
  const qemoug_status parsed = parse_param_directory(image, image_words, &table);
  if (parsed.code != QEMOUG_OK) return report(status, parsed.code, parsed.pid, parsed.memb);
  if (qemoug_init_and_mem(hook, &table, 0, regions) == nullptr) return report(status, QEMOUG_ERR_INIT, 0, 0);
  return ok(status);
}

qemoug_status* qemoug_init(qemoug_status* status, const int16_t* image, int32_t image_words,
                           qemoug_region* regions) {
  if (regions == nullptr) return report(status, QEMOUG_ERR_NULL, -1, 1);
  retire_context(&regions[0]);
  // As in the sizing pass, the table holds no base until the init succeeds,
  // so every call on a refused table refuses it without reading anything: a
  // failed allocation pass stops wherever its blocks ran out, as close to
  // the end of the lent memory as the last one left, and a context read
  // there would run past it.
  void* const lent = regions[0].base;
  regions[0].base = nullptr;
  if (image == nullptr) return report(status, QEMOUG_ERR_NULL, -1, 0);
  if (!image_length_ok(image, image_words)) return report(status, QEMOUG_ERR_INIT, 0, 0);
  if (!check_param_crc(image)) return report(status, QEMOUG_ERR_CRC, 0, 0);
  BlockTable table;
  const qemoug_status parsed = parse_param_directory(image, image_words, &table);
  if (parsed.code != QEMOUG_OK) return report(status, parsed.code, parsed.pid, parsed.memb);
  // Without a base the allocator would only count: the caller lent nothing.
  if (lent == nullptr) return report(status, QEMOUG_ERR_NULL, -1, 1);
  qemoug_context* ctx = qemoug_init_and_mem(lent, &table, 1, regions);
  regions[0].base = ctx;
  if (ctx == nullptr) return report(status, QEMOUG_ERR_INIT, 0, 0);
  return ok(status);
}

qemoug_status* qemoug_process(qemoug_status* status, qemoug_handle handle, int16_t* mic, int16_t* ref,
                              int16_t* out) {
  qemoug_context* ctx = live_context(status, handle);
  if (ctx == nullptr) return status;
  if (mic == nullptr || ref == nullptr || out == nullptr) return null_handle(status);
  process_frame_body(ctx, mic, ref, out);
  return ok(status);
}

qemoug_status* qemoug_process_multibeam(qemoug_status* status, qemoug_handle handle, int16_t* mic,
                                        int16_t* ref, int16_t* out) {
  qemoug_context* ctx = live_context(status, handle);
  if (ctx == nullptr) return status;
  // No multiplexer: nothing to keep for a later beammux call.
  if (ctx->mux == nullptr) return qemoug_process(status, handle, mic, ref, out);
  int16_t* buffer = mux_slot_multibeam_buffer(ctx);
  qemoug_status st;
  // A frame that did not run leaves the caller's buffer as it was.
  if (qemoug_process(&st, handle, mic, ref, buffer)->code != QEMOUG_OK) return report(status, st.code, st.pid, st.memb);
  if (out != nullptr) std::memcpy(out, buffer, sizeof(int16_t) * ctx->outputs * ctx->hop);
  *mux_slot_processed_mark(ctx) = 1;
  return ok(status);
}

qemoug_status* qemoug_process_beammux(qemoug_status* status, qemoug_handle handle, int16_t* mic,
                                      int16_t* ref, int16_t* out) {
  qemoug_context* ctx = live_context(status, handle);
  if (ctx == nullptr) return status;
  if (ctx->mux == nullptr) {
    // No multiplexer: there is no cross-faded beam; the frame is not run.
    if (out != nullptr) std::memset(out, 0, sizeof(int16_t) * ctx->hop);
    return ok(status);
  }
  int16_t* mark = mux_slot_processed_mark(ctx);
  if (*mark == 0) {
    qemoug_status st;
    if (qemoug_process(&st, handle, mic, ref, mux_slot_multibeam_buffer(ctx))->code != QEMOUG_OK) {
      return report(status, st.code, st.pid, st.memb);
    }
  }
  *mark = 0;
  if (out != nullptr) std::memcpy(out, mux_slot_crossfaded_frame(ctx), sizeof(int16_t) * ctx->hop);
  return ok(status);
}

qemoug_status* qemoug_mux_out(qemoug_status* status, qemoug_handle handle, int16_t* out) {
  qemoug_context* ctx = live_context(status, handle);
  if (ctx == nullptr) return status;
  if (out == nullptr) return null_handle(status);
  if (ctx->mux == nullptr) {
    std::memset(out, 0, sizeof(int16_t) * ctx->hop);
  } else {
    std::memcpy(out, mux_slot_crossfaded_frame(ctx), sizeof(int16_t) * ctx->hop);
  }
  return ok(status);
}

qemoug_status* qemoug_bli_request(qemoug_status* status, qemoug_handle handle) {
  return context_of(handle) == nullptr ? null_handle(status) : ok(status);
}

qemoug_status* qemoug_bli_bkg_freeze(qemoug_status* status, qemoug_handle handle, int32_t ms) {
  qemoug_context* ctx = live_context(status, handle);
  if (ctx == nullptr) return status;
  if (ctx->bli != nullptr) bli_slot_freeze(ctx, ms);
  return ok(status);
}

qemoug_status* qemoug_bli_get(qemoug_status* status, qemoug_handle handle, int16_t* above, int16_t* level,
                              int16_t* background, int16_t* held) {
  qemoug_context* ctx = live_context(status, handle);
  if (ctx == nullptr) return status;
  if (above == nullptr || level == nullptr || background == nullptr || held == nullptr) {
    return null_handle(status);
  }
  if (ctx->bli != nullptr && ctx->mux != nullptr) {
    mux_slot_bli_get(ctx, above, level, background, held);
  } else {
    for (int i = 0; i < ctx->outputs; ++i) above[i] = level[i] = background[i] = held[i] = 0;
  }
  return ok(status);
}

void qemoug_get_bli_peak(qemoug_handle handle, int16_t* out) {
  qemoug_context* ctx = live_context(nullptr, handle);
  if (ctx == nullptr || out == nullptr) return;
  if (ctx->bli != nullptr && ctx->mux != nullptr) {
    mux_slot_bli_peak(ctx, out);
  } else {
    for (int i = 0; i < ctx->outputs; ++i) out[i] = 0;
  }
}

uint32_t qemoug_get_beammux_chan(qemoug_handle handle) {
  qemoug_context* ctx = live_context(nullptr, handle);
  if (ctx == nullptr || ctx->mux == nullptr) return 0;
  return mux_slot_history_word(ctx) & 0xFFu;
}

int32_t qemoug_get_beammux_chan_real(qemoug_handle handle) {
  qemoug_context* ctx = live_context(nullptr, handle);
  if (ctx == nullptr || ctx->mux == nullptr) return 0;
  return static_cast<int8_t>(mux_slot_history_word(ctx) >> 8);
}

int qemoug_misc_init(qemoug_context* ctx) {
  const BlockRef& sys = block(ctx, BLID_SYSTEM);
  ctx->input_gain_q11 = sys.at(kSysInputGain);
  ctx->output_gain_q11 = sys.at(kSysOutputGain);
  return 0;
}

}  // extern "C"
