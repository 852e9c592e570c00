// The deep cases that are code rather than steps: several connections at
// once, and timings.
#pragma once

namespace pisuite {

class CaseRun;

// concurrency/parallel: count new-version tests at once, on the case's
// versions 0 to count - 1; reports how many got the replies due, and the
// time.
void ParallelNewVersions(CaseRun& run, int count);

// concurrency/race: two connections ask for the case's version 0, then
// upload pi0.c and pi1.c at once; reports what each got and what a later
// read gives.
void RaceOnVersion(CaseRun& run);

// limits/idle: 100 silent connections while a new-version test runs.
void IdleConnections(CaseRun& run);

// timing/latency: connect to definition request, upload to result, and a
// held read, 5 times each; median and 95th percentile.
void Latency(CaseRun& run);

}  // namespace pisuite
