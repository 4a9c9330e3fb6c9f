// An engine instance over exactly sized, heap-allocated regions, so that
// AddressSanitizer sees any access past what the sizing pass asked for.
#ifndef CANTORIX_TESTS_QEMO_ENGINE_FIXTURE_H
#define CANTORIX_TESTS_QEMO_ENGINE_FIXTURE_H

#include <cantorix/qemoug.h>

#include <cstdlib>
#include <vector>

#include "context.h"

namespace qemo_test {

class Engine {
 public:
  // Runs both passes; init_status holds the result of qemoug_init.
  explicit Engine(const std::vector<int16_t>& image, int32_t slack_bytes = 0) {
    std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
    qemoug_get_mem_size(&size_status, image.data(), static_cast<int32_t>(image.size()), regions, hook.data());
    if (size_status.code != QEMOUG_OK) return;
    needed = regions[0].size;
    memory = std::malloc(static_cast<size_t>(needed + slack_bytes > 0 ? needed + slack_bytes : 1));
    regions[0] = {memory, needed + slack_bytes};
    qemoug_init(&init_status, image.data(), static_cast<int32_t>(image.size()), regions);
  }
  ~Engine() { std::free(memory); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool ok() const { return size_status.code == QEMOUG_OK && init_status.code == QEMOUG_OK; }
  qemoug_handle handle() { return regions; }
  qemoug_context* ctx() { return static_cast<qemoug_context*>(regions[0].base); }

  qemoug_status size_status{-1, 0, 0};
  qemoug_status init_status{-1, 0, 0};
  qemoug_region regions[2] = {{nullptr, 0}, {nullptr, 0}};
  int32_t needed = 0;
  void* memory = nullptr;
};

}  // namespace qemo_test

#endif
