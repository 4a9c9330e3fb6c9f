// The registration point of every module: the initialisation order and the
// per-frame slots. A module written in its own file replaces its
// `not_built` entry here and fills its frame slots.
#include "module_table.h"

namespace {

// A module that is not part of this build: builds nothing, so the frame
// skips it whether or not the image carries its block.
int not_built(qemoug_context*) { return 0; }

// Order matters: every later initialisation reads the sizes that
// qemoug_synanal_init sets.
const qemoug_module_init kBil[qemo::kModuleCount + 1] = {
    qemoug_synanal_init,
    qemoug_misc_init,
    qemoug_rpd_init,
    qemoug_dcremoval_tx_init,
    qemoug_dcremoval_rx_init,
    not_built,  // qemoug_tx_af_init: echo canceller
    not_built,  // qemoug_adm_init: post-processor
    not_built,  // qemoug_bli_init: beam levels
    not_built,  // qemoug_mux_init: beam multiplexer
    not_built,  // qemoug_mardns_init: beamformer
    qemoug_eq_init,
    not_built,  // qemoug_drc1_agc_drc2_tx_init: output gain control
    not_built,  // qemoug_ns2_init: noise suppressor
    nullptr,
};

}  // namespace

namespace qemo {

const FrameModules kFrameModules = {};

}  // namespace qemo

extern "C" const qemoug_module_init* qemoug_get_bil(void) { return kBil; }
