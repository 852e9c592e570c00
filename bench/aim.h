// The word a benchmark prints beside a figure that has an aim, judged from
// the same run's figures.
#pragma once

inline const char* AimVerdict(bool met) {
  return met ? "met" : "missed";
}
