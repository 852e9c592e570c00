// Which accepted connections are served: at most max_clients at once, and
// at most max_per_peer from one address (0: no such bound). The rest are
// refused with Server busy.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "accepted.h"
#include "common/unique_fd.h"
#include "log.h"

namespace piserver {

class Admission {
 public:
  Admission(int max_clients, int max_per_peer, Log& log)
      : max_clients_(max_clients), max_per_peer_(max_per_peer), log_(log) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Connections served at once. Set before the first connection.
  int max_clients() const {
    return max_clients_;
  }
  void set_max_clients(int max_clients) {
    max_clients_ = max_clients;
  }

  // Admits a new connection into *job (true), or refuses it when
  // max_clients are served already or its address has max_per_peer.
  // Takes fd only when it is admitted or refused, so that the caller still
  // holds it should memory run out. Safe from any number of threads at once.
  bool Admit(pi::UniqueFd& fd, const sockaddr_in& address, Accepted* job);

  // Gives back the places of an admitted connection that has ended.
  void Leave(const sockaddr_in& address);

  // Refuses an admitted connection for which no thread can be had (error
  // says why), and gives its places back.
  void RefuseAdmitted(Accepted& job, int error);

 private:
  // Counts a connection, unless max_clients are served.
  bool EnterClient();
  // Counts a connection from address, unless max_per_peer are served.
  bool EnterPeer(in_addr_t address);
  void LeavePeer(in_addr_t address);

  int max_clients_;
  const int max_per_peer_;
  Log& log_;
  std::atomic<int> active_{0};  // connections admitted and not yet ended
  std::mutex peers_mutex_;
  std::unordered_map<in_addr_t, int> peers_;  // connections served, by address
};

}  // namespace piserver
