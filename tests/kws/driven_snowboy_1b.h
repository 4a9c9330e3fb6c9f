// The single-beam Snowboy node driven step by step on the test's thread,
// with a clock the test sets: the test plays the chain start (formats,
// shared record) and the worker's ProcessBlock calls.
#ifndef CANTORIX_TESTS_KWS_DRIVEN_SNOWBOY_1B_H
#define CANTORIX_TESTS_KWS_DRIVEN_SNOWBOY_1B_H

#include "chain_nodes/snowboy_1b_doa_kws_node_impl.h"
#include "tests/kws/test_clock.h"
#include "tests/support/beamforming_format_head.h"
#include "tests/support/driven_node.h"

namespace kws_test {

typedef cantorix_test::Driven<cantorix::Snowboy1bDoaKwsNodeImpl> DrivenSnowboy1b;

}  // namespace kws_test

#endif  // CANTORIX_TESTS_KWS_DRIVEN_SNOWBOY_1B_H
