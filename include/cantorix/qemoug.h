/* qemoug: the fixed-point voice-enhancement engine (echo cancellation,
 * beamforming, noise suppression, equalisation, gain control and beam
 * selection on 8 ms frames of a microphone array and its playback
 * reference).
 *
 * Contract
 * - Flat C functions. Every call except qemoug_get_hook_size, the beam
 *   getters, qemoug_get_bil and qemoug_has_blid fills the qemoug_status the
 *   caller passes first (all three fields) and returns that pointer.
 * - Memory: the engine allocates nothing from the system and frees nothing.
 *   The caller owns a table of two qemoug_region entries. Two passes run the
 *   same module initialisations: qemoug_get_mem_size (sizing; it borrows a
 *   scratch "hook" of qemoug_get_hook_size() bytes for the call only) writes
 *   the bytes region 0 needs; the caller allocates that much (aligned to at
 *   least QEMOUG_ALIGN bytes) and calls qemoug_init (allocation), which
 *   carves every buffer from region 0 and leaves the context's address in
 *   region 0's base field. Region 1 is never used. There is no
 *   de-initialisation: the caller releases its regions.
 * - The parameter image (16-bit little-endian words) is read only during
 *   qemoug_get_mem_size and qemoug_init; the caller may free it afterwards.
 *   Both calls take the number of words the caller holds and never read
 *   beyond them; a truncated or malformed image is refused.
 * - Threads: none inside, no locks, no global mutable state. One instance
 *   must not be used by two threads at once; separate instances are
 *   independent.
 * - Frames: planar int16 buffers, hop samples per channel (128 at 16 kHz).
 *   A frame changes the microphone and reference buffers in place (input
 *   gain, DC removal): keep a copy if the raw input is needed.
 *
 * Usage
 *   qemoug_status st;
 *   qemoug_region regions[2] = {{0, 0}, {0, 0}};
 *   void* hook = malloc(qemoug_get_hook_size());
 *   qemoug_get_mem_size(&st, image, image_words, regions, hook);
 *   free(hook);
 *   regions[0].base = aligned_alloc(QEMOUG_ALIGN, round_up(regions[0].size));
 *   qemoug_init(&st, image, image_words, regions);
 *   qemoug_handle h = regions;
 *   per 8 ms: qemoug_process_multibeam(&st, h, mic, ref, out);
 *   (the caller keeps the base pointer it allocated to free it later: after
 *   qemoug_init, regions[0].base holds the context, not the allocation.)
 *
 * Sizes by architecture: a qemoug_region and the context hold native
 * pointers. On 32-bit ARM (armhf) a qemoug_region is 8 bytes, the context
 * 1020 bytes and qemoug_get_hook_size() returns 1028; on x86-64 they are 16,
 * 1816 and 1824. Blocks are 8-byte aligned on both, so region 0's size for an
 * image differs between the two by the context and the pointer arrays only;
 * the results of processing are bit-identical.
 *
 * Images without the beam level block (58) and the multiplexer block (59):
 * qemoug_process_multibeam processes straight into out; qemoug_process_beammux
 * and qemoug_mux_out write hop zeros (no frame is run); the level readouts
 * give zeros and the beam getters 0. All report success.
 */
#ifndef CANTORIX_QEMOUG_H
#define CANTORIX_QEMOUG_H

#include <stddef.h>
#include <stdint.h>

#include <cantorix/export.h>
#include <cantorix/qemoug_arith.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
enum {
  QEMOUG_OK = 0,
  QEMOUG_ERR_BLID = 2,  /* directory names a block id outside 0..91 (pid = id) */
  QEMOUG_ERR_NULL = 3,  /* missing argument or null context (pid = -1) */
  QEMOUG_ERR_MAGIC = 4, /* context magic word wrong */
  QEMOUG_ERR_INIT = 6,  /* a module refused its block, the region is too small,
                           or the image container is malformed or truncated */
  QEMOUG_ERR_CRC = 8    /* image checksum mismatch */
};

typedef struct qemoug_status {
  int16_t code;
  int16_t pid;  /* block id for code 2, -1 for code 3, else 0 */
  int16_t memb; /* code 3 of qemoug_get_mem_size: 0 image, 1 region table,
                   2 hook; -1 missing handle/context; else 0 */
} qemoug_status;

/* One caller-owned memory region: native pointer and size in bytes. */
typedef struct qemoug_region {
  void* base;
  int32_t size;
} qemoug_region;

/* The address of region 0 of the caller's table; after qemoug_init its base
 * field holds the context. */
typedef qemoug_region* qemoug_handle;

/* Alignment of every block the engine carves: 8 on every target, so that
 * 64-bit integers (aligned to 8 by the ARM EABI) and the pointer arrays of
 * 64-bit hosts stay aligned. */
#define QEMOUG_ALIGN 8

/* Allocator inside the context: the region table and the allocations made. */
typedef struct qemoug_allocator {
  qemoug_region* regions;
  int32_t count;
} qemoug_allocator;

/* qemoug_mallocX flags. The low 4 bits select the region. */
#define QEMOUG_MALLOC_REGION_MASK 0xFu
#define QEMOUG_MALLOC_POW2_ALIGN 0x200u /* align to the size rounded to 2^k */
#define QEMOUG_MALLOC_NEVER 0x400u      /* never allocate: null */
#define QEMOUG_MALLOC_SCRATCH 0x8000u   /* shares the region's base */

struct qemoug_context;
typedef int (*qemoug_module_init)(struct qemoug_context* ctx);

/* Bytes of the scratch lent to qemoug_get_mem_size. */
CANTORIX_API int32_t qemoug_get_hook_size(void);

/* Sizing pass: writes region 0's size (base left null, whatever the code:
 * the table no longer leads to an earlier context). Codes 0, 2, 3, 6
 * (6: malformed or truncated image, missing or impossible system block).
 * The checksum is not tested here. */
CANTORIX_API qemoug_status* qemoug_get_mem_size(qemoug_status* status, const int16_t* image,
                                                int32_t image_words, qemoug_region* regions,
                                                void* hook);

/* Allocation pass over region 0. Codes 0, 2, 3, 6, 8. On success region 0's
 * base holds the context and its size the bytes left over. On failure the
 * region holds no valid context, not even one an earlier qemoug_init left
 * there, and region 0's base is left null (keep your own pointer to the
 * memory): every call on the table reports code 3 and reads nothing through
 * it. To try again, lend the memory afresh. */
CANTORIX_API qemoug_status* qemoug_init(qemoug_status* status, const int16_t* image,
                                        int32_t image_words, qemoug_region* regions);

/* One frame: mic = microphones x hop, ref = references x hop, out = outputs x
 * hop (all planar). Codes 0, 3, 4. */
CANTORIX_API qemoug_status* qemoug_process(qemoug_status* status, qemoug_handle handle,
                                           int16_t* mic, int16_t* ref, int16_t* out);
/* One frame, every output to out (outputs x hop). Codes 0, 3, 4, those of
 * the frame; out is written only on 0. */
CANTORIX_API qemoug_status* qemoug_process_multibeam(qemoug_status* status, qemoug_handle handle,
                                                     int16_t* mic, int16_t* ref, int16_t* out);
/* One frame unless qemoug_process_multibeam already ran for it; the
 * cross-faded beam (hop samples) to out. Codes 0, 3, 4; out is written only
 * on 0. */
CANTORIX_API qemoug_status* qemoug_process_beammux(qemoug_status* status, qemoug_handle handle,
                                                   int16_t* mic, int16_t* ref, int16_t* out);
/* Copies the last cross-faded frame (hop samples). */
CANTORIX_API qemoug_status* qemoug_mux_out(qemoug_status* status, qemoug_handle handle,
                                           int16_t* out);
/* Reads region 0's base field only, never what it points to: code 0 while
 * it is set, 3 while it is null (as after a refused qemoug_init). */
CANTORIX_API qemoug_status* qemoug_bli_request(qemoug_status* status, qemoug_handle handle);
/* Freezes the background level estimate for ms / 8 frames (ms > 0), which
 * replaces a running freeze. Like the readouts below, code 4 for a context
 * without its magic words (the getters then return 0). */
CANTORIX_API qemoug_status* qemoug_bli_bkg_freeze(qemoug_status* status, qemoug_handle handle,
                                                  int32_t ms);
/* Level readout, one value per output in each array. */
CANTORIX_API qemoug_status* qemoug_bli_get(qemoug_status* status, qemoug_handle handle,
                                           int16_t* above, int16_t* level, int16_t* background,
                                           int16_t* held);
CANTORIX_API void qemoug_get_bli_peak(qemoug_handle handle, int16_t* out);
CANTORIX_API uint32_t qemoug_get_beammux_chan(qemoug_handle handle);
CANTORIX_API int32_t qemoug_get_beammux_chan_real(qemoug_handle handle);

/* The 13 module initialisations in their order, then a null entry. */
CANTORIX_API const qemoug_module_init* qemoug_get_bil(void);
/* 1 when id is a valid block id (0..91), else 0. */
CANTORIX_API int qemoug_has_blid(int32_t id);

/* Memory functions of the two passes (see the contract above). */
CANTORIX_API void* qemoug_mallocX(qemoug_allocator* allocator, int32_t size, uint32_t flags);
CANTORIX_API void qemoug_memclrX(void* p, int32_t bytes);

#ifdef __cplusplus
}
#endif

#endif /* CANTORIX_QEMOUG_H */
