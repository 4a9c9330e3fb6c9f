// Entry points, statuses and the two memory passes.
#include <cantorix/qemo_aec_beamforming_node.h>
#include <cantorix/qemoug.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "beam_levels.h"
#include "beam_selection.h"
#include "context.h"
#include "engine_fixture.h"
#include "image_builder.h"
#include "image_words.h"
#include "module_table.h"

namespace {

using qemo_test::Block;
using qemo_test::Engine;
using qemo_test::MakeImage;
using qemo_test::System;

std::vector<int16_t> BasicImage(System sys = {}, std::vector<Block> extra = {}) {
  std::vector<Block> blocks = {sys.block(), {23, {0, 50}}, {24, {0, 50}}};
  blocks.insert(blocks.end(), extra.begin(), extra.end());
  return MakeImage(blocks);
}

bool Is(const qemoug_status& st, int code, int pid, int memb) {
  return st.code == code && st.pid == pid && st.memb == memb;
}

TEST(QemoEngine, HookSizeAndNullArgumentsInOrder) {
  EXPECT_EQ(qemoug_get_hook_size(), static_cast<int32_t>(sizeof(qemoug_context) + qemo::kAlign));
  const auto image = BasicImage();
  const int32_t n = static_cast<int32_t>(image.size());
  qemoug_region regions[2] = {};
  std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
  qemoug_status st;
  EXPECT_TRUE(Is(*qemoug_get_mem_size(&st, nullptr, 0, nullptr, nullptr), 3, -1, 2));
  EXPECT_TRUE(Is(*qemoug_get_mem_size(&st, nullptr, 0, nullptr, hook.data()), 3, -1, 1));
  EXPECT_TRUE(Is(*qemoug_get_mem_size(&st, nullptr, 0, regions, hook.data()), 3, -1, 0));
  EXPECT_TRUE(Is(*qemoug_get_mem_size(&st, image.data(), n, regions, hook.data()), 0, 0, 0));
  EXPECT_GT(regions[0].size, qemoug_get_hook_size());
  EXPECT_EQ(regions[0].base, nullptr);
  // A region table without memory is refused rather than counted.
  qemoug_region empty[2] = {};
  EXPECT_TRUE(Is(*qemoug_init(&st, image.data(), n, empty), 3, -1, 1));
}

TEST(QemoEngine, ExactRegionIsUsedUpAndContextIsMarked) {
  Engine e(BasicImage());
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.regions[0].size, 0);  // malloc'd bases are aligned: no slack
  qemoug_context* ctx = e.ctx();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(static_cast<void*>(ctx), e.memory);
  uint32_t first, last;
  std::memcpy(&first, ctx, 4);
  std::memcpy(&last, reinterpret_cast<const char*>(ctx) + sizeof(qemoug_context) - 4, 4);
  EXPECT_EQ(first, qemo::QEMOUG_CONTEXT_MAGIC);
  EXPECT_EQ(last, qemo::QEMOUG_CONTEXT_MAGIC);
  EXPECT_EQ(ctx->hop, 128);
  EXPECT_EQ(ctx->fft_analysis, 256);
  EXPECT_EQ(ctx->active_bins, 256);
  EXPECT_EQ(ctx->outputs, 2);
  EXPECT_EQ(ctx->references, 1);
  EXPECT_EQ(ctx->out[15].ns_gain, 0x00FF0000);
  EXPECT_EQ(ctx->out[3].vad_q15, 1);
  EXPECT_NE(ctx->dc_tx, nullptr);
  EXPECT_EQ(ctx->rpd, nullptr);
  EXPECT_EQ(ctx->eq[0], nullptr);
  // The allocation pass counted as many blocks as it carved.
  EXPECT_GT(ctx->allocator.count, 10);
}

TEST(QemoEngine, TooSmallRegionFailsInitInsteadOfOverflowing) {
  for (int32_t short_by : {1, 4, 64, 2000}) {
    Engine e(BasicImage(), -short_by);
    EXPECT_EQ(e.size_status.code, QEMOUG_OK);
    EXPECT_TRUE(Is(e.init_status, 6, 0, 0)) << short_by;
  }
}

TEST(QemoEngine, ChecksumIsTestedByInitOnly) {
  auto image = BasicImage();
  image.back() ^= 1;
  Engine e(image);
  EXPECT_TRUE(Is(e.size_status, 0, 0, 0));
  EXPECT_TRUE(Is(e.init_status, 8, 0, 0));
}

TEST(QemoEngine, InvalidBlockIdsFromBothCalls) {
  for (const auto& ids : std::vector<std::vector<int16_t>>{{92}, {-1}, {92, -1}}) {
    std::vector<Block> extra;
    for (int16_t id : ids) extra.push_back({id, {0}});
    const auto image = BasicImage({}, extra);
    Engine e(image);
    EXPECT_TRUE(Is(e.size_status, 2, ids.back(), 0));
    qemoug_region regions[2] = {};
    std::vector<unsigned char> mem(4096);
    regions[0] = {mem.data(), 4096};
    qemoug_status st;
    EXPECT_TRUE(Is(*qemoug_init(&st, image.data(), static_cast<int32_t>(image.size()), regions), 2, ids.back(), 0));
  }
}

TEST(QemoEngine, ModuleRefusalsSizeFineAndFailInit) {
  struct Case {
    const char* what;
    std::vector<int16_t> image;
  };
  System bad_rate;
  bad_rate.rate_hz = 12000;
  System bad_hop;
  bad_hop.hop = 100;
  const Case cases[] = {
      {"dc cutoff 9 Hz", MakeImage({System{}.block(), {23, {0, 9}}})},
      {"dc cutoff 501 Hz", MakeImage({System{}.block(), {24, {0, 501}}})},
      {"dc mode 3", MakeImage({System{}.block(), {23, {3, 50}}})},
      {"rate 12000", MakeImage({bad_rate.block()})},
      {"hop not the rate's", MakeImage({bad_hop.block()})},
      {"eq point beyond half the rate", MakeImage({System{}.block(), {60, {4, 0, static_cast<int16_t>(32000), 2048}}})},
      {"delay beyond a 16-bit ring", MakeImage({[] { System s; s.rate_hz = 32000; s.hop = 256; s.delay_samples = 30000; return s.block(); }()})},
      {"eq length beyond the image", MakeImage({System{}.block(), {60, {40, 0, 250, 2048}}})},
  };
  for (const Case& c : cases) {
    Engine e(c.image);
    EXPECT_TRUE(Is(e.size_status, 0, 0, 0)) << c.what;
    EXPECT_TRUE(Is(e.init_status, 6, 0, 0)) << c.what;
  }
}

TEST(QemoEngine, ImpossibleSystemBlocksAreRefusedByBothPasses) {
  auto with = [](auto edit) {
    System s;
    edit(s);
    return MakeImage({s.block()});
  };
  const std::vector<std::vector<int16_t>> images = {
      MakeImage({{23, {0, 50}}}),  // no system block
      MakeImage({{0, {0, 16000, 128}}}),  // system block cut short
      with([](System& s) { s.mics = 0; }),
      with([](System& s) { s.mics = 17; }),
      with([](System& s) { s.beams = 17; }),
      with([](System& s) { s.flags = 2; s.beams = 9; }),
      with([](System& s) { s.references_minus1 = 2; }),
      with([](System& s) { s.references_minus1 = -1; }),
  };
  for (const auto& image : images) {
    Engine e(image);
    EXPECT_TRUE(Is(e.size_status, 6, 0, 0));
  }
}

TEST(QemoEngine, TruncatedImageIsRefused) {
  const auto image = BasicImage();
  qemoug_region regions[2] = {};
  std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
  qemoug_status st;
  const int32_t n = static_cast<int32_t>(image.size());
  EXPECT_TRUE(Is(*qemoug_get_mem_size(&st, image.data(), n - 1, regions, hook.data()), 6, 0, 0));
  std::vector<unsigned char> mem(100000);
  regions[0] = {mem.data(), 100000};
  EXPECT_TRUE(Is(*qemoug_init(&st, image.data(), n - 1, regions), 6, 0, 0));
}

TEST(QemoEngine, ProcessGuardsHandleAndMagic) {
  Engine e(BasicImage());
  ASSERT_TRUE(e.ok());
  std::vector<int16_t> mic(4 * 128, 100), ref(128, 0), out(2 * 128, 7);
  qemoug_status st;
  qemoug_region null_ctx[2] = {};
  EXPECT_TRUE(Is(*qemoug_process(&st, null_ctx, mic.data(), ref.data(), out.data()), 3, -1, -1));
  EXPECT_TRUE(Is(*qemoug_process(&st, nullptr, mic.data(), ref.data(), out.data()), 3, -1, -1));
  EXPECT_TRUE(Is(*qemoug_process_multibeam(&st, null_ctx, mic.data(), ref.data(), out.data()), 3, -1, -1));
  EXPECT_TRUE(Is(*qemoug_process_beammux(&st, null_ctx, mic.data(), ref.data(), out.data()), 3, -1, -1));
  EXPECT_TRUE(Is(*qemoug_bli_request(&st, null_ctx), 3, -1, -1));
  EXPECT_TRUE(Is(*qemoug_bli_bkg_freeze(&st, null_ctx, 800), 3, -1, -1));
  EXPECT_TRUE(Is(*qemoug_bli_request(&st, e.handle()), 0, 0, 0));
  EXPECT_TRUE(Is(*qemoug_bli_bkg_freeze(&st, e.handle(), 0), 0, 0, 0));
  EXPECT_TRUE(Is(*qemoug_bli_bkg_freeze(&st, e.handle(), -8), 0, 0, 0));

  e.ctx()->end_magic ^= 1;
  EXPECT_TRUE(Is(*qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data()), 4, 0, 0));
  EXPECT_EQ(out, std::vector<int16_t>(2 * 128, 7));
  e.ctx()->end_magic ^= 1;
  EXPECT_TRUE(Is(*qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data()), 0, 0, 0));
}

// The two wrappers report what the frame reported and leave the caller's
// buffer alone when it did not run, also for a region that holds no context
// at all (nothing of it may be followed before the magic words are checked).
TEST(QemoEngine, WrappersReportTheFrameStatusAndKeepTheOutput) {
  Engine e(qemo_images::build_image(qemo_images::shipped_arrays()[0]));
  ASSERT_TRUE(e.ok());
  ASSERT_NE(nullptr, e.ctx()->mux);
  const size_t outputs = static_cast<size_t>(e.ctx()->outputs);
  std::vector<int16_t> mic(static_cast<size_t>(e.ctx()->mics) * 128, 100), ref(2 * 128, 0);
  alignas(8) static unsigned char foreign[sizeof(qemoug_context)];
  enum Damage { kNullMic, kEndMagic, kFilledAB, kZeroed };
  const struct {
    Damage damage;
    int code, pid, memb;
  } cases[] = {{kNullMic, 3, -1, -1}, {kEndMagic, 4, 0, 0}, {kFilledAB, 4, 0, 0}, {kZeroed, 4, 0, 0}};
  using Wrapper = qemoug_status* (*)(qemoug_status*, qemoug_handle, int16_t*, int16_t*, int16_t*);
  for (Wrapper wrapper : {&qemoug_process_multibeam, &qemoug_process_beammux}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.damage) + (wrapper == &qemoug_process_beammux ? " beammux" : " multibeam"));
      qemoug_region handle[2] = {e.regions[0], e.regions[1]};
      if (c.damage == kEndMagic) e.ctx()->end_magic ^= 1;
      if (c.damage == kFilledAB || c.damage == kZeroed) {
        std::memset(foreign, c.damage == kFilledAB ? 0xAB : 0, sizeof foreign);
        handle[0].base = foreign;
      }
      std::vector<int16_t> out(outputs * 128, 7);
      qemoug_status st{-1, -1, -1};
      wrapper(&st, handle, c.damage == kNullMic ? nullptr : mic.data(), ref.data(), out.data());
      EXPECT_TRUE(Is(st, c.code, c.pid, c.memb)) << st.code << " " << st.pid << " " << st.memb;
      EXPECT_EQ(std::vector<int16_t>(outputs * 128, 7), out);
      if (c.damage == kEndMagic) e.ctx()->end_magic ^= 1;
      // The mark a failed frame must not set: a beammux call after a failed
      // multibeam call still processes its own inputs.
      EXPECT_EQ(0, *qemo::mux_slot_processed_mark(e.ctx()));
    }
  }
  // The same region, undamaged, runs.
  std::vector<int16_t> out(outputs * 128, 7);
  qemoug_status st;
  EXPECT_TRUE(Is(*qemoug_process_multibeam(&st, e.handle(), mic.data(), ref.data(), out.data()), 0, 0, 0));
}

// A failed initialisation leaves no valid context behind, whatever stage
// refused the image and whether the table still names the earlier context
// (as a successful init left it) or is lent afresh over the same memory:
// every entry point that reads the context refuses the handle and touches
// nothing, where the earlier context would have run on its old parameters.
// The memory then takes a good image again.
TEST(QemoEngine, FailedInitLeavesNoValidContextBehind) {
  const auto good = qemo_images::build_image(qemo_images::shipped_arrays()[0]);
  const int32_t good_words = static_cast<int32_t>(good.size());
  auto bad_crc = good;
  bad_crc.back() ^= 1;
  System no_mics;
  no_mics.mics = 0;
  const auto bad_id = BasicImage({}, {{92, {0}}});
  const auto bad_dc = MakeImage({System{}.block(), {23, {0, 9}}});
  const auto bad_system = MakeImage({no_mics.block()});

  enum Call { kSizing, kInit };
  enum Table { kAsLeft, kLentAfresh, kLentTooSmall };
  const struct {
    const char* what;
    Call call;
    Table table;
    const std::vector<int16_t>* image;  // null: no image
    int32_t words_short;                // words withheld from the call
    int code;
  } cases[] = {
      {"checksum", kInit, kAsLeft, &bad_crc, 0, 8},
      {"checksum", kInit, kLentAfresh, &bad_crc, 0, 8},
      {"block id 92", kInit, kLentAfresh, &bad_id, 0, 2},
      {"truncated", kInit, kAsLeft, &good, 1, 6},
      {"no image", kInit, kLentAfresh, nullptr, 0, 3},
      {"region too small", kInit, kLentTooSmall, &good, 0, 6},
      {"module refusal", kInit, kAsLeft, &bad_dc, 0, 6},
      {"module refusal", kInit, kLentAfresh, &bad_dc, 0, 6},
      {"no microphones", kInit, kLentAfresh, &bad_system, 0, 6},
      {"block id 92", kSizing, kAsLeft, &bad_id, 0, 2},
      {"block id 92", kSizing, kLentAfresh, &bad_id, 0, 2},
      {"truncated", kSizing, kAsLeft, &good, 1, 6},
      {"no microphones", kSizing, kAsLeft, &bad_system, 0, 6},
  };
  for (const auto& c : cases) {
    const char* const table_names[] = {"table as left", "lent afresh", "lent too small"};
    SCOPED_TRACE(std::string(c.call == kInit ? "init, " : "sizing, ") + c.what + ", " + table_names[c.table]);
    Engine e(good);
    ASSERT_TRUE(e.ok());
    const size_t mics = static_cast<size_t>(e.ctx()->mics), outputs = static_cast<size_t>(e.ctx()->outputs);
    std::vector<int16_t> mic(mics * 128, 100), ref(2 * 128, 0), out(outputs * 128, 7);
    qemoug_status st;
    ASSERT_TRUE(Is(*qemoug_process_multibeam(&st, e.handle(), mic.data(), ref.data(), out.data()), 0, 0, 0));
    // Decisions and a mixed frame a living context would hand out.
    qemoug_mux_state* mux = e.ctx()->mux;
    for (int i = 0; i < mux->lookback_frames; ++i) mux->history[i] = 0x0303;
    for (int i = 0; i < 128; ++i) mux->mixed[i] = 1234;
    ASSERT_EQ(3u, qemoug_get_beammux_chan(e.handle()));
    ASSERT_EQ(3, qemoug_get_beammux_chan_real(e.handle()));

    if (c.table != kAsLeft) e.regions[0] = {e.memory, c.table == kLentTooSmall ? 16 : e.needed};
    const int16_t* image = c.image != nullptr ? c.image->data() : nullptr;
    const int32_t words = c.image != nullptr ? static_cast<int32_t>(c.image->size()) - c.words_short : 0;
    std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
    qemoug_status failed{-1, -1, -1};
    if (c.call == kInit) {
      qemoug_init(&failed, image, words, e.regions);
    } else {
      qemoug_get_mem_size(&failed, image, words, e.regions, hook.data());
    }
    EXPECT_EQ(c.code, failed.code);

    // Nor is the earlier context left for a base set back to the memory by
    // a failed init. The sizing pass is lent no memory and reads none (the
    // table's base may name memory released since). Both leave the table
    // without a base.
    if (c.call == kInit) {
      uint32_t first;
      std::memcpy(&first, e.memory, 4);
      EXPECT_NE(qemo::QEMOUG_CONTEXT_MAGIC, first);
    }
    EXPECT_EQ(nullptr, e.regions[0].base);
    const auto refused = [](const qemoug_status& s) { return Is(s, 4, 0, 0) || Is(s, 3, -1, -1); };
    const std::vector<int16_t> mic_before = mic, ref_before = ref, out_before = out;
    using Frame = qemoug_status* (*)(qemoug_status*, qemoug_handle, int16_t*, int16_t*, int16_t*);
    for (Frame frame : {&qemoug_process, &qemoug_process_multibeam, &qemoug_process_beammux}) {
      st = {-1, -1, -1};
      EXPECT_TRUE(refused(*frame(&st, e.handle(), mic.data(), ref.data(), out.data()))) << st.code;
    }
    EXPECT_EQ(mic_before, mic);  // a frame changes its inputs in place
    EXPECT_EQ(ref_before, ref);
    EXPECT_EQ(out_before, out);
    std::vector<int16_t> mixed(128, 7);
    EXPECT_TRUE(refused(*qemoug_mux_out(&st, e.handle(), mixed.data())));
    EXPECT_EQ(std::vector<int16_t>(128, 7), mixed);
    EXPECT_TRUE(refused(*qemoug_bli_bkg_freeze(&st, e.handle(), 800)));
    std::vector<int16_t> above(outputs, 7), level(outputs, 7), background(outputs, 7), held(outputs, 7), peak(outputs, 7);
    EXPECT_TRUE(refused(*qemoug_bli_get(&st, e.handle(), above.data(), level.data(), background.data(), held.data())));
    qemoug_get_bli_peak(e.handle(), peak.data());
    for (const auto* v : {&above, &level, &background, &held, &peak}) EXPECT_EQ(std::vector<int16_t>(outputs, 7), *v);
    EXPECT_EQ(0u, qemoug_get_beammux_chan(e.handle()));
    EXPECT_EQ(0, qemoug_get_beammux_chan_real(e.handle()));

    e.regions[0] = {e.memory, e.needed};
    EXPECT_TRUE(Is(*qemoug_init(&st, good.data(), good_words, e.regions), 0, 0, 0));
    EXPECT_TRUE(Is(*qemoug_process_multibeam(&st, e.handle(), mic.data(), ref.data(), out.data()), 0, 0, 0));
  }
}

// Region 0 lent at an aligned base whose end touches a page the process may
// not read: any access past the lent bytes ends the test with a fault,
// whatever the build.
class GuardedRegion {
 public:
  explicit GuardedRegion(size_t largest) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (largest + page_ - 1) / page_ * page_;
    void* m = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    mapping_ = static_cast<unsigned char*>(m);
    if (mprotect(mapping_ + usable_, page_, PROT_NONE) != 0) {
      munmap(mapping_, usable_ + page_);
      mapping_ = nullptr;
    }
  }
  ~GuardedRegion() {
    if (mapping_ != nullptr) munmap(mapping_, usable_ + page_);
  }
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;

  bool ok() const { return mapping_ != nullptr; }
  // The last `bytes` bytes before the guard page, filled with a pattern; a
  // multiple of the engine's alignment keeps the base aligned.
  void* Lend(size_t bytes) {
    unsigned char* base = mapping_ + usable_ - bytes;
    std::memset(base, 0xA5, bytes);
    return base;
  }

 private:
  size_t page_ = 0;
  size_t usable_ = 0;
  unsigned char* mapping_ = nullptr;
};

// A region a little too small for the image is refused, and the refusal
// leaves nothing that a later call would follow past the lent memory: the
// allocation pass stops wherever its blocks ran out, as close to the end of
// the region as the last one left. Every entry point then refuses the table
// and touches none of its buffers.
TEST(QemoEngine, RefusedInitInAShortRegionLeavesNothingToReadPastIt) {
  const auto image = qemo_images::build_image(qemo_images::shipped_arrays()[cantorix::CIRCULAR_6MIC_7BEAM]);
  const int32_t words = static_cast<int32_t>(image.size());
  // An aligned hook: the size asked carries no slack for rounding its base.
  std::vector<uint64_t> hook((static_cast<size_t>(qemoug_get_hook_size()) + 7) / 8);
  qemoug_region sizing[2] = {};
  qemoug_status st;
  ASSERT_TRUE(Is(*qemoug_get_mem_size(&st, image.data(), words, sizing, hook.data()), 0, 0, 0));
  const int32_t needed = sizing[0].size;
  constexpr int32_t kStep = static_cast<int32_t>(QEMOUG_ALIGN);
  GuardedRegion memory(static_cast<size_t>(needed) + kStep);
  ASSERT_TRUE(memory.ok());
  {
    // The guard is right: the size asked for is enough where it stands.
    const int32_t lent = (needed + kStep - 1) / kStep * kStep;
    qemoug_region regions[2] = {{memory.Lend(static_cast<size_t>(lent)), lent}, {nullptr, 0}};
    ASSERT_TRUE(Is(*qemoug_init(&st, image.data(), words, regions), 0, 0, 0));
  }

  constexpr size_t kHop = 128, kMics = 16, kOutputs = 16, kReferences = 2;
  const auto refused = [](const qemoug_status& s) { return Is(s, 3, -1, -1) || Is(s, 4, 0, 0); };
  // Every aligned size below the one asked for, down by 8 KiB.
  const int32_t smallest = std::max<int32_t>(needed - 8192, kStep);
  for (int32_t size = (needed - 1) / kStep * kStep; size >= smallest; size -= kStep) {
    SCOPED_TRACE(std::to_string(needed - size) + " bytes short");
    qemoug_region regions[2] = {{memory.Lend(static_cast<size_t>(size)), size}, {nullptr, 0}};
    qemoug_status failed{-1, -1, -1};
    qemoug_init(&failed, image.data(), words, regions);
    ASSERT_TRUE(Is(failed, 6, 0, 0)) << failed.code;

    std::vector<int16_t> mic(kMics * kHop, 7), ref(kReferences * kHop, 7), out(kOutputs * kHop, 7);
    using Frame = qemoug_status* (*)(qemoug_status*, qemoug_handle, int16_t*, int16_t*, int16_t*);
    for (Frame frame : {&qemoug_process, &qemoug_process_multibeam, &qemoug_process_beammux}) {
      st = {-1, -1, -1};
      EXPECT_TRUE(refused(*frame(&st, regions, mic.data(), ref.data(), out.data()))) << st.code;
    }
    st = {-1, -1, -1};
    EXPECT_TRUE(refused(*qemoug_mux_out(&st, regions, out.data()))) << st.code;
    st = {-1, -1, -1};
    EXPECT_TRUE(Is(*qemoug_bli_request(&st, regions), 3, -1, -1)) << st.code;
    st = {-1, -1, -1};
    EXPECT_TRUE(refused(*qemoug_bli_bkg_freeze(&st, regions, 800))) << st.code;
    std::vector<int16_t> above(kOutputs, 7), level(kOutputs, 7), background(kOutputs, 7), held(kOutputs, 7),
        peak(kOutputs, 7);
    st = {-1, -1, -1};
    EXPECT_TRUE(refused(*qemoug_bli_get(&st, regions, above.data(), level.data(), background.data(), held.data())))
        << st.code;
    qemoug_get_bli_peak(regions, peak.data());
    EXPECT_EQ(0u, qemoug_get_beammux_chan(regions));
    EXPECT_EQ(0, qemoug_get_beammux_chan_real(regions));
    for (const auto* v : {&mic, &ref, &out}) EXPECT_EQ(std::vector<int16_t>(v->size(), 7), *v);
    for (const auto* v : {&above, &level, &background, &held, &peak}) EXPECT_EQ(std::vector<int16_t>(kOutputs, 7), *v);
    if (HasFailure()) break;
  }
}

// The freeze entry point sets the level estimator's counter to ms / 8
// frames whenever ms is positive, so a freeze shorter than a frame ends a
// running one; zero and negative values leave it alone.
TEST(QemoEngine, FreezeSetsTheCounterToWholeFrames) {
  Engine e(qemo_images::build_image(qemo_images::shipped_arrays()[0]));
  ASSERT_TRUE(e.ok());
  ASSERT_NE(nullptr, e.ctx()->bli);
  const struct {
    int32_t ms;
    int32_t frames_after;
  } steps[] = {{800, 100}, {7, 0}, {800, 100}, {1, 0}, {16, 2}, {0, 2}, {-8, 2}, {15, 1}};
  for (const auto& step : steps) {
    qemoug_status st;
    EXPECT_TRUE(Is(*qemoug_bli_bkg_freeze(&st, e.handle(), step.ms), 0, 0, 0));
    EXPECT_EQ(step.frames_after, e.ctx()->bli->freeze_frames) << step.ms << " ms";
  }
}

TEST(QemoEngine, ModuleTableHasThirteenEntriesInOrder) {
  const qemoug_module_init* bil = qemoug_get_bil();
  int n = 0;
  while (bil[n] != nullptr) ++n;
  EXPECT_EQ(n, 13);
  // Every later initialisation reads the sizes the filter bank sets: the
  // order is part of the contract.
  EXPECT_EQ(bil[0], &qemoug_synanal_init);
  EXPECT_EQ(bil[1], &qemoug_misc_init);
  EXPECT_EQ(bil[2], &qemoug_rpd_init);
  EXPECT_EQ(bil[3], &qemoug_dcremoval_tx_init);
  EXPECT_EQ(bil[4], &qemoug_dcremoval_rx_init);
  EXPECT_EQ(bil[10], &qemoug_eq_init);
}

TEST(QemoEngine, MallocXFlagsAndAccounting) {
  qemoug_region regions[2] = {{nullptr, 0}, {nullptr, 0}};
  qemoug_allocator a{regions, 0};
  EXPECT_EQ(qemoug_mallocX(&a, 10, 0), nullptr);
  EXPECT_EQ(regions[0].size, 10);
  EXPECT_EQ(qemoug_mallocX(&a, 6, 0), nullptr);
  EXPECT_EQ(regions[0].size, static_cast<int32_t>((10 + qemo::kAlign - 1) / qemo::kAlign * qemo::kAlign + 6));
  EXPECT_EQ(qemoug_mallocX(&a, 100, QEMOUG_MALLOC_SCRATCH), nullptr);
  EXPECT_EQ(regions[0].size, 100);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(qemoug_mallocX(&a, 10, QEMOUG_MALLOC_NEVER), nullptr);
  EXPECT_EQ(qemoug_mallocX(&a, 10, 5), nullptr);  // no such region
  EXPECT_EQ(qemoug_mallocX(&a, -1, 0), nullptr);

  alignas(16) unsigned char mem[64];
  std::memset(mem, 0xAB, sizeof mem);
  regions[0] = {mem, 64};
  unsigned char* p = static_cast<unsigned char*>(qemoug_mallocX(&a, 10, 0));
  ASSERT_EQ(p, mem);
  EXPECT_EQ(p[9], 0);
  unsigned char* q = static_cast<unsigned char*>(qemoug_mallocX(&a, 8, 0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % qemo::kAlign, 0u);
  EXPECT_EQ(qemoug_mallocX(&a, 64, 0), nullptr);  // more than is left
  void* s = qemoug_mallocX(&a, 8, QEMOUG_MALLOC_SCRATCH);
  EXPECT_EQ(s, regions[0].base);
  qemoug_memclrX(nullptr, 10);
  qemoug_memclrX(mem, 0);
}

}  // namespace
