/*
 * Resizes one share and keeps the atomic total in step.
 */
#include "pending_budget.h"

namespace piserver {

bool PendingBudget::Charge(std::size_t* charged, std::size_t want) {
  if (want <= *charged) {
    total_.fetch_sub(*charged - want);
    *charged = want;
    return true;
  }
  const std::size_t more = want - *charged;
  // Adds before testing, so two threads cannot both take the last room.
  if (total_.fetch_add(more) + more > max_bytes_) {
    total_.fetch_sub(more);
    return false;
  }
  *charged = want;
  return true;
}

}  // namespace piserver
