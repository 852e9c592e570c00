// The figures of the benchmarks and how they are printed: a figure is the
// median of a run's samples (the rounds' values, or the ratios of runs made in
// turn and paired by turn) with its spread, the lowest and highest sample,
// printed beside it as "MEDIAN (LOW..HIGH)", so that a figure taken on a busy
// machine reads as what it is. A figure with an aim is judged on its median
// and printed with "met" or "missed" beside it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "aim.h"

namespace bench {

struct Figure {
  double median = 0;
  double low = 0;
  double high = 0;
  std::size_t samples = 0;  // none: the figure could not be taken

  bool taken() const {
    return samples > 0;
  }
};

// The median of the samples (the mean of the middle two for an even count),
// the lowest and the highest.
inline Figure Summarize(std::vector<double> samples) {
  Figure f;
  if (samples.empty()) {
    return f;
  }
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  f.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  f.low = samples.front();
  f.high = samples.back();
  f.samples = n;
  return f;
}

// a[i] / b[i] for the runs of two contenders made in turn, summarized: the
// pairing cancels most of a change in the machine's speed during the run.
// Not taken when the counts differ or a b[i] is not positive.
inline Figure PairedRatios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  if (a.size() != b.size()) {
    return {};
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(b[i] > 0)) {
      return {};
    }
    ratios.push_back(a[i] / b[i]);
  }
  return Summarize(ratios);
}

// a[i] - b[i] for runs made in turn, summarized.
inline Figure PairedDifferences(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> differences;
  if (a.size() != b.size()) {
    return {};
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    differences.push_back(a[i] - b[i]);
  }
  return Summarize(differences);
}

// The figure in another unit (seconds as milliseconds, say).
inline Figure Scaled(Figure f, double factor) {
  f.median *= factor;
  f.low *= factor;
  f.high *= factor;
  if (factor < 0) {
    std::swap(f.low, f.high);
  }
  return f;
}

// The geometric mean over figures of positive ratios: of their medians, with
// the geometric means of their lows and of their highs as its spread. Not
// taken when one of them is not.
inline Figure GeometricMean(const std::vector<Figure>& figures) {
  Figure mean;
  double logs[3] = {0, 0, 0};
  for (const Figure& f : figures) {
    if (!f.taken() || !(f.low > 0)) {
      return {};
    }
    logs[0] += std::log(f.median);
    logs[1] += std::log(f.low);
    logs[2] += std::log(f.high);
    mean.samples = std::max(mean.samples, f.samples);
  }
  if (figures.empty()) {
    return {};
  }
  const double n = static_cast<double>(figures.size());
  mean.median = std::exp(logs[0] / n);
  mean.low = std::exp(logs[1] / n);
  mean.high = std::exp(logs[2] / n);
  return mean;
}

// The index of the figure with the highest median among those taken, or
// figures.size() when none is.
inline std::size_t Largest(const std::vector<Figure>& figures) {
  std::size_t largest = figures.size();
  for (std::size_t i = 0; i < figures.size(); ++i) {
    if (figures[i].taken() &&
        (largest == figures.size() || figures[i].median > figures[largest].median)) {
      largest = i;
    }
  }
  return largest;
}

// "MEDIAN (LOW..HIGH)", each number printed with the printf format (one
// conversion of a double); "-" for a figure not taken.
inline std::string Format(const Figure& f, const char* number = "%.2f") {
  if (!f.taken()) {
    return "-";
  }
  char part[3][64];
  const double values[3] = {f.median, f.low, f.high};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(part[i], sizeof part[i], number, values[i]);
  }
  return std::string(part[0]) + " (" + part[1] + ".." + part[2] + ")";
}

// What a figure is held to: at most or at least a bound, or within it either
// way of zero, judged on its median; a figure not taken misses it.
struct Aim {
  enum Direction { kAtMost, kAtLeast, kWithin };
  Direction direction;
  double bound;

  bool MetBy(const Figure& f) const {
    if (!f.taken()) {
      return false;
    }
    switch (direction) {
      case kAtMost:
        return f.median <= bound;
      case kAtLeast:
        return f.median >= bound;
      case kWithin:
        return std::fabs(f.median) <= bound;
    }
    return false;
  }
};

inline Aim AtMost(double bound) {
  return {Aim::kAtMost, bound};
}
inline Aim AtLeast(double bound) {
  return {Aim::kAtLeast, bound};
}
inline Aim Within(double bound) {
  return {Aim::kWithin, bound};
}

// Width of the label column of the printed lines.
inline constexpr int kLabelWidth = 44;

// One line: the label, the figure as Format prints it, then the unit (text
// after the figure: " ms", " times", ...).
inline void PrintFigure(const char* label, const Figure& f, const char* number = "%.2f",
                        const char* unit = "") {
  std::printf("  %-*s %s%s\n", kLabelWidth, label, Format(f, number).c_str(), unit);
}

// The same with the aim and its verdict after it: "aim: at most 5 ms: met".
// Returns whether it was met.
inline bool PrintAim(const char* label, const Figure& f, const Aim& aim,
                     const char* number = "%.2f", const char* unit = "") {
  char bound[64];
  std::snprintf(bound, sizeof bound, number, aim.bound);
  const bool met = aim.MetBy(f);
  const char* words[] = {"at most", "at least", "within +-"};
  std::printf("  %-*s %s%s  aim: %s %s%s: %s\n", kLabelWidth, label, Format(f, number).c_str(),
              unit, words[aim.direction], bound, unit, AimVerdict(met));
  return met;
}

}  // namespace bench
