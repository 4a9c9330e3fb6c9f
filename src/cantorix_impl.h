#ifndef CANTORIX_SRC_CANTORIX_IMPL_H
#define CANTORIX_SRC_CANTORIX_IMPL_H

#include <cantorix/cantorix.h>

#include <atomic>
#include <memory>
#include <string>

#include <log4cplus/logger.h>

namespace cantorix {

// Holds all state of the facade. Owns the ChainSharedData; the nodes and the
// application's stop flag belong to the application.
class CantorixImpl : public Cantorix {
 public:
  CantorixImpl(LogLevel level, std::string log_config_path);
  ~CantorixImpl() override;

  void SetLogLevel(LogLevel level) override;
  void RegisterChainByHead(BaseNode* head) override;
  void RegisterDirectionManagerNode(DirectionManagerNode* node) override;
  void RegisterHotwordDetectionNode(HotwordDetectionNode* node) override;
  void RegisterOutputNode(BaseNode* node) override;
  bool Start(bool* stop) override;
  bool Stop() override;
  int DetectHotword() override;
  const std::string DetectHotword(int& index) override;
  std::string Listen(int ms) override;
  std::string Listen() override;
  std::string ListenToSilence(int silence_ms, int max_ms) override;
  const std::string ListenToSilence(void (*on_direction)(int), int silence_ms, int max_ms) override;
  int GetDirection() override;
  void SetDirection(int direction) override;
  bool GetVad() override;
  void SetChainState(ChainState state) override;
  void Pause() override;
  void Resume() override;
  ChainSharedData* GetChainSharedDataPtr() override;
  int GetNumOutputChannels() override;
  int GetNumOutputRate() override;

 private:
  // Waits for the output node's next block; empty once the stop flag is set.
  std::string _ReadOneBlockFromOutput();
  bool _StopRequested() const;
  bool _CheckOutputNode();

  LogLevel current_level;
  BaseNode* chain_head = nullptr;
  DirectionManagerNode* direction_manager_node = nullptr;
  HotwordDetectionNode* hotword_detection_node = nullptr;
  BaseNode* output_node = nullptr;
  std::unique_ptr<ChainSharedData> chain_shared_data;
  bool* stop_flag = nullptr;  // the application's; read atomically
  // Between a successful Start and the next successful Stop. Lets a read
  // without stop flag end once the chain is stopped, and refuses a second
  // Start. Atomic: a read may wait while another thread stops the chain.
  std::atomic<bool> chain_running{false};
  log4cplus::Logger main_logger;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CANTORIX_IMPL_H
