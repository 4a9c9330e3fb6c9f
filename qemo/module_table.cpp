// The initialisation order of every module.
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

extern "C" const qemoug_module_init* qemoug_get_bil(void) { return kBil; }
