#ifndef CANTORIX_FILE_COLLECTOR_NODE_H
#define CANTORIX_FILE_COLLECTOR_NODE_H

// FileCollectorNode: a head node that plays a sound file into the chain as if
// it were captured. At start it reads the whole file (any format libsndfile
// reads) as 16-bit samples, floating-point files with full scale at 1.0
// (rounded, saturated beyond it); its worker thread then serves one block
// per block length, paced against the steady clock so the chain runs at
// real-time speed without drift. After the last block (the file's remaining samples followed
// by zeros) its thread ends by itself while the rest of the chain runs on
// until it is stopped; the blocks already queued still reach the downlinks.
//
// Output format: the file's rate and channels, the given block length, and
// interleaved or planar as asked (the framework converts). Pause and Resume
// only log; blocks keep flowing. A restarted node continues after the last
// block it served. Created by the application, which owns and deletes it
// after stopping the chain.

#include <string>

#include <cantorix/base_node.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API FileCollectorNode : public BaseNode {
 public:
  // 8 ms blocks.
  static FileCollectorNode* Create(std::string path, bool interleaved);
  static FileCollectorNode* Create(std::string path, int block_ms, bool interleaved);

 protected:
  FileCollectorNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_FILE_COLLECTOR_NODE_H
