// The registration point of every module: the initialisation order and the
// per-frame slots. A module written in its own file replaces its
// `not_built` entry here and fills its frame slots.
#include "module_table.h"

#include "adm.h"
#include "af_state.h"
#include "beam_levels.h"
#include "beam_selection.h"
#include "beamformer.h"
#include "gain_control.h"
#include "ns2.h"

namespace {

// Order matters: every later initialisation reads the sizes that
// qemoug_synanal_init sets.
const qemoug_module_init kBil[qemo::kModuleCount + 1] = {
    qemoug_synanal_init,
    qemoug_misc_init,
    qemoug_rpd_init,
    qemoug_dcremoval_tx_init,
    qemoug_dcremoval_rx_init,
    qemoug_tx_af_init,
    qemoug_adm_init,
    qemoug_bli_init,
    qemoug_mux_init,
    qemoug_mardns_init,
    qemoug_eq_init,
    qemoug_drc1_agc_drc2_tx_init,
    qemoug_ns2_init,
    nullptr,
};

}  // namespace

namespace qemo {

const FrameModules kFrameModules = {
    .echo_cancel = af_echo_cancel,
    .beam_flags = mardns_slot_flags,
    .mardns = mardns_slot_form,
    .mardns_nlp = mardns_slot_nlp,
    .mardns_lfnlp = mardns_slot_lfnlp,
    .beam_links = mardns_slot_links,
    .adm_process = adm::adm_slot_process,
    .ns2_process = ns2_slot_process,
    .bli_calc = bli_slot_calc,
    .mux_ctrl = mux_slot_ctrl,
    .mux_rt = mux_slot_rt,
    .group_agc = agc_slot_group,
    .bli_freeze = bli_slot_freeze,
    .bli_get = mux_slot_bli_get,
    .bli_peak = mux_slot_bli_peak,
    .mux_history_word = mux_slot_history_word,
    .mux_multibeam_buffer = mux_slot_multibeam_buffer,
    .mux_crossfaded_frame = mux_slot_crossfaded_frame,
    .mux_processed_mark = mux_slot_processed_mark,
};

}  // namespace qemo

extern "C" const qemoug_module_init* qemoug_get_bil(void) { return kBil; }
