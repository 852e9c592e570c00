// piserver: the reference computation server. Keeps the versions of pi that
// clients upload and evaluates them on request.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "check.h"
#include "log.h"
#include "memory.h"
#include "options.h"
#include "server.h"

namespace {

// How often the signal thread looks whether the server ended on its own.
constexpr long kSignalPollNs = 100'000'000;

// Waits for SIGINT or SIGTERM (blocked in every thread, so only this wait
// takes them) and stops the server when one comes. A second one while the
// server shuts down ends the process at once, with status 1.
void WaitForStopSignal(std::stop_token stop, const sigset_t& signals, piserver::Server& server,
                       piserver::Log& log) {
  const timespec interval{0, kSignalPollNs};
  const timespec now{0, 0};
  bool stopping = false;
  for (;;) {
    // Once asked to end, one last look takes a signal already pending.
    const bool last = stop.stop_requested();
    int signal = sigtimedwait(&signals, nullptr, last ? &now : &interval);
    if (signal == SIGINT || signal == SIGTERM) {
      if (stopping) {
        // Nothing more is written: the log may be what holds the shutdown up.
        std::_Exit(1);
      }
      log.Line(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + " received, shutting down");
      server.Stop();
      stopping = true;
    } else if (last) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  piserver::Options options;
  std::string error;
  switch (piserver::ParseOptions(argc, argv, &options, &error)) {
    case piserver::Command::kHelp:
      std::fputs(piserver::UsageText().c_str(), stdout);
      return 0;
    case piserver::Command::kVersion:
      std::puts(piserver::VersionText().c_str());
      return 0;
    case piserver::Command::kError:
      std::fprintf(stderr, "piserver: %s\n%s", error.c_str(), piserver::TryHelpText().c_str());
      return 2;
    case piserver::Command::kCheck:
      return piserver::CheckDefinition(options);
    case piserver::Command::kRun:
      break;
  }

  piserver::MapLargeBlocksApart();
  // A client that goes away while a reply is sent must not end the server.
  signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by one thread with sigtimedwait; blocked
  // before any thread starts, they are blocked in all of them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  piserver::Log log(!options.quiet, 2, options.log_time);
  piserver::Server server(options, log);
  if (!server.Listen(&error)) {
    std::fprintf(stderr, "piserver: %s\n", error.c_str());
    return 1;
  }
  // Started before the listening line, so that every thread the server
  // keeps for itself runs once the line is out.
  std::jthread signal_thread(WaitForStopSignal, std::cref(stop_signals), std::ref(server),
                             std::ref(log));
  std::printf("listening on %s\n", server.address().c_str());
  std::fflush(stdout);
  const bool ok = server.Run();
  log.Line("stopped");
  // The log's last lines are written within a short bound; a second signal
  // still ends the process meanwhile.
  log.Close();
  signal_thread.request_stop();
  signal_thread.join();
  return ok ? 0 : 1;
}
