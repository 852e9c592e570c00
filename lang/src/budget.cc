/*
 * Builds the refusal text from the per-byte rate, leaving out the fixed floor.
 */
#include "budget.h"

namespace pilang {

std::string TreeBudget::Refusal() {
  return "definition too large: its tree would take more than " +
         std::to_string(kTreeBytesPerTextByte) + " bytes per byte of text";
}

}  // namespace pilang
