#ifndef CANTORIX_SRC_CHAIN_NODES_KEYWORD_SENSITIVITY_H
#define CANTORIX_SRC_CHAIN_NODES_KEYWORD_SENSITIVITY_H

#include <string>

namespace cantorix {

// A keyword sensitivity runs from 0 (fewest detections) to 1 (most). The
// detectors map it onto their thresholds unchecked, so a value outside
// (-0.5 gives a threshold of 1.5) would make a node that never fires, or
// fires on silence, yet starts as if all were well: the nodes refuse it.
bool SensitivityInRange(double sensitivity);
// A Snowboy sensitivity list: every comma-separated value a number in 0..1
// written in a form our Snowboy library reads (a decimal number with an
// optional sign and exponent; blanks, tabs and carriage returns around it).
bool SensitivityListInRange(const std::string& list);
// The values of a comma-separated list (a Snowboy model or sensitivity list):
// its commas plus one.
int CountListValues(const std::string& list);

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_KEYWORD_SENSITIVITY_H
