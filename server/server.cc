#include "server.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "descriptor_limit.h"
#include "peer_name.h"
#include "refusal.h"

namespace piserver {

Server::Server(const Options& options, Log& log)
    : options_(options),
      log_(log),
      admission_(options.max_clients, options.max_per_peer, log),
      store_(options.max_store_bytes),
      pending_(options.max_pending_bytes),
      context_{options_, log_, store_, compile_gate_, pending_, stop_},
      listener_(log, admission_, stop_, threads_),
      threads_(kConnectionStackBytes, [this](Accepted& first) { ConnectionThread(first); }) {}

Server::~Server() {
  Stop();
  threads_.Close();  // joins
}

bool Server::Listen(std::string* error) {
  admission_.set_max_clients(FitDescriptorLimit(options_.max_clients, log_));
  if (!stop_.Open(error) ||
      !listener_.Open(options_.host, options_.port,
                      std::chrono::seconds(options_.thread_idle_seconds), error)) {
    return false;
  }
  if (options_.thread_idle_seconds > 0) {
    Accepted none;
    if (int rc = threads_.Start(&none); rc != 0) {
      *error = std::string("cannot start a thread: ") + std::strerror(rc);
      return false;
    }
  }
  return true;
}

void Server::Stop() {
  stop_.Raise();
  listener_.Shutdown();
}

bool Server::Run() {
  if (options_.thread_idle_seconds > 0) {
    // The connection threads accept; this one waits for the stop.
    for (pollfd wake{stop_.fd(), POLLIN, 0}; !stop_.raised(); wake.revents = 0) {
      if (::poll(&wake, 1, -1) < 0 && errno != EINTR) {
        log_.Line(std::string("waiting for the stop failed: ") + std::strerror(errno));
        wait_failed_ = true;
        break;
      }
    }
  } else {
    for (Accepted job;; job = Accepted{}) {
      const Listener::Accept result = listener_.AcceptUntilAdmitted(&job);
      if (result == Listener::Accept::kStopped) {
        break;
      }
      if (result == Listener::Accept::kAdmitted) {
        StartThreadOrRefuse(&job);
      }
    }
  }
  // Stop accepting, wake every connection and every waiting thread, and
  // join them all.
  Stop();
  threads_.Close();
  return !wait_failed_ && !listener_.failed();
}

void Server::StartThreadOrRefuse(Accepted* job) {
  int rc = 0;
  try {
    rc = threads_.Start(job);
  } catch (const std::bad_alloc&) {
    rc = ENOMEM;
  }
  if (rc != 0) {
    admission_.RefuseAdmitted(*job, rc);
  }
}

void Server::ConnectionThread(Accepted& first) {
  if (first.fd) {
    ServeAdmitted(first);
    return;
  }
  for (Accepted job; TakeConnection(&job); job = Accepted{}) {
    ServeAdmitted(job);
    acceptors_.Return();
  }
}

bool Server::TakeConnection(Accepted* job) {
  for (;;) {
    const Listener::Accept result = listener_.AcceptUntilAdmitted(job);
    if (result == Listener::Accept::kStopped) {
      return false;
    }
    if (acceptors_.LeaveIfAnotherWaits()) {
      return result == Listener::Accept::kAdmitted;  // to serve, or to end
    }
    if (result == Listener::Accept::kTimedOut) {
      continue;  // the last to wait waits on
    }
    // The last to wait took a connection: its place goes to a new thread.
    int rc = 0;
    try {
      Accepted none;
      rc = threads_.Start(&none);
    } catch (const std::bad_alloc&) {
      rc = ENOMEM;
    }
    if (rc == 0) {
      return true;
    }
    // No thread to take its place: this one keeps it.
    admission_.RefuseAdmitted(*job, rc);
    *job = Accepted{};
  }
}

void Server::ServeAdmitted(Accepted& admitted) {
  // The address as text only for the log: with the log off it is work that
  // nothing reads.
  std::string peer;
  try {
    if (log_.enabled()) {
      peer = PeerName(admitted.address);
    }
  } catch (const std::bad_alloc&) {
    peer.clear();  // the lines then name no peer
  }
  try {
    Connection connection(context_, admitted.fd.get(), peer);
    connection.Serve();
  } catch (const std::bad_alloc&) {
    EndOutOfMemory(log_, admitted.fd.get(), peer);  // the connection's memory is gone by now
  }
  admitted.fd.Reset();  // the close the client waits for
  admission_.Leave(admitted.address);
}

}  // namespace piserver
