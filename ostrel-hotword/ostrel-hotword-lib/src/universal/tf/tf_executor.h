// What the TensorFlow layer needs of a network: one evaluation over a window
// of feature rows, giving one row of class scores per output frame.
#ifndef OSTREL_HOTWORD_UNIVERSAL_TF_TF_EXECUTOR_H
#define OSTREL_HOTWORD_UNIVERSAL_TF_TF_EXECUTOR_H

#include <vector>

#include "mfcc-lib/src/maths/matrix.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::universal::tf {

class TfExecutor {
 public:
  virtual ~TfExecutor() = default;
  // rows: the window's feature rows in time order, all of one length.
  virtual Result<MatrixF32> run(const std::vector<std::vector<float>>& rows) const = 0;
};

}  // namespace ostrel::universal::tf

#endif  // OSTREL_HOTWORD_UNIVERSAL_TF_TF_EXECUTOR_H
