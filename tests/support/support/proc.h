// What the harness reads of a running process and of the system in /proc:
// for the tests that stop a process while it waits in a given system call,
// and for those that watch a process's memory.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pitest {

// The system call a process (or thread, by its id) is blocked in, from
// /proc/PID/syscall: its number, or -1 while it runs or is gone.
long BlockedIn(pid_t pid);

// The state letter of a process from /proc/PID/stat ('T' when stopped), or 0.
char ProcessState(pid_t pid);

// The most a TCP send buffer may grow to (the last figure of tcp_wmem), or
// 4 MiB when it can't be read: a write longer than that must wait for the
// peer to read.
std::size_t LargestSendBuffer();

// The resident memory of a process now (VmRSS) and the most it has had
// (VmHWM), in bytes, from /proc/PID/status; 0 when they can't be read.
std::size_t ResidentBytes(pid_t pid);
std::size_t PeakResidentBytes(pid_t pid);

}  // namespace pitest
