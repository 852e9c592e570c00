/*
 * Admission counts in two steps: an atomic total first, then a count per address under a mutex, so
 * a full server refuses without touching the map. A failure in the second step gives back the
 * first. Each admitted connection must end in exactly one Leave or RefuseAdmitted, or its places
 * stay taken.
 */
#include "admission.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "refusal.h"

namespace piserver {

bool Admission::Admit(pi::UniqueFd& fd, const sockaddr_in& address, Accepted* job) {
  if (!EnterClient()) {
    Refuse(log_, std::move(fd), address,
           "refused, " + std::to_string(max_clients_) + " clients served already");
    return false;
  }
  bool entered = false;
  try {
    entered = EnterPeer(address.sin_addr.s_addr);
  } catch (const std::bad_alloc&) {
    // Adding a new address to the map can throw; the total is undone here, and fd still belongs to
    // the caller.
    --active_;
    throw;
  }
  if (!entered) {
    --active_;
    Refuse(log_, std::move(fd), address,
           "refused, " + std::to_string(max_per_peer_) +
               " connections from this address served already");
    return false;
  }
  job->fd = std::move(fd);
  job->address = address;
  return true;
}

void Admission::Leave(const sockaddr_in& address) {
  LeavePeer(address.sin_addr.s_addr);
  --active_;
}

void Admission::RefuseAdmitted(Accepted& job, int error) {
  --active_;
  LeavePeer(job.address.sin_addr.s_addr);
  std::string why;
  try {
    why = std::string("refused, cannot start a thread: ") + std::strerror(error);
  } catch (const std::bad_alloc&) {
    // Refused all the same, with a shorter line (which fits the string's
    // own room).
    why = "refused";
  }
  Refuse(log_, std::move(job.fd), job.address, why);
}

bool Admission::EnterClient() {
  // Threads admit at once: the place is taken by the same step that checks
  // the bound.
  int active = active_.load();
  while (active < max_clients_) {
    // A failed exchange reloads active, so the bound is checked again. With a bound of 2 and two
    // threads reading 1, one stores 2; the other then sees 2 and refuses.
    if (active_.compare_exchange_weak(active, active + 1)) {
      return true;
    }
  }
  return false;
}

bool Admission::EnterPeer(in_addr_t address) {
  if (max_per_peer_ == 0) {
    return true;
  }
  std::lock_guard lock(peers_mutex_);
  int& count = peers_[address];
  if (count >= max_per_peer_) {
    if (count == 0) {
      peers_.erase(address);
    }
    return false;
  }
  ++count;
  return true;
}

void Admission::LeavePeer(in_addr_t address) {
  if (max_per_peer_ == 0) {
    return;
  }
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(address);
  // Erasing at zero keeps the map to addresses with connections still counted.
  if (it != peers_.end() && --it->second <= 0) {
    peers_.erase(it);
  }
}

}  // namespace piserver
