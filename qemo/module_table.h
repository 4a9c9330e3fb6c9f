// The engine's module initialisations: the 13 entries of `bil` run in a
// fixed order in both passes (sizing, allocation); each returns 0 or
// nonzero. A module whose parameter block is absent builds nothing and
// leaves its context pointers null, and the frame skips its stage.
#ifndef CANTORIX_QEMO_MODULE_TABLE_H
#define CANTORIX_QEMO_MODULE_TABLE_H

#include <cstdint>

#include "context.h"

namespace qemo {

constexpr int kModuleCount = 13;

}  // namespace qemo

// Initialisations of the core modules (the others declare theirs in their
// own headers).
extern "C" {
int qemoug_synanal_init(qemoug_context* ctx);
int qemoug_misc_init(qemoug_context* ctx);
int qemoug_rpd_init(qemoug_context* ctx);
int qemoug_dcremoval_tx_init(qemoug_context* ctx);
int qemoug_dcremoval_rx_init(qemoug_context* ctx);
int qemoug_eq_init(qemoug_context* ctx);
}

#endif  // CANTORIX_QEMO_MODULE_TABLE_H
