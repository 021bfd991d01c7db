#pragma once
// What the benchmarks print: the median and spread of a series, and the machine's load.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace morvane::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median M  min A  max B  (n N)"
inline std::string summary(std::vector<double> values) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  char text[160];
  std::snprintf(text, sizeof text, "median %7.1f  min %7.1f  max %7.1f  (n %zu)", median(values), values.front(),
                values.back(), values.size());
  return text;
}

// The 1, 5 and 15 minute load averages: other work on the machine shifts every figure.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace morvane::bench
