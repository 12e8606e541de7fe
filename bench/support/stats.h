#pragma once
// The figures the benchmarks print for a series of measurements: the median with the lowest and
// highest value, or with the quartiles. Ranks are the nearest ones; no value is interpolated.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace benchstats {

struct Spread {
  double median, low, high;
};

namespace detail {
inline double At(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
}
}  // namespace detail

// The median with the lowest and the highest value.
inline Spread Range(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {detail::At(values, 0.5), values.front(), values.back()};
}

// The median with the lower and the upper quartile.
inline Spread Quartiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {detail::At(values, 0.5), detail::At(values, 0.25), detail::At(values, 0.75)};
}

}  // namespace benchstats
