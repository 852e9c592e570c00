#include "admission.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "refusal.h"

namespace piserver {

bool Admission::Admit(pi::UniqueFd& fd, const sockaddr_in& address, Accepted* job) {
  if (active_.load() >= max_clients_) {
    Refuse(log_, std::move(fd), address,
           "refused, " + std::to_string(max_clients_) + " clients served already");
    return false;
  }
  if (!EnterPeer(address.sin_addr.s_addr)) {
    Refuse(log_, std::move(fd), address,
           "refused, " + std::to_string(max_per_peer_) +
               " connections from this address served already");
    return false;
  }
  ++active_;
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
  if (it != peers_.end() && --it->second <= 0) {
    peers_.erase(it);
  }
}

}  // namespace piserver
