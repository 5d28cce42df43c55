// The median of a list of figures: the middle one, or the mean of the two
// middle ones for an even count; 0 for none. Reorders `values`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace destreak::stars {

inline double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (values.size() % 2) return *mid;
  return (*std::max_element(values.begin(), mid) + *mid) / 2;
}

// The value at the middle index (the upper one of an even count): one of
// the figures themselves, which keeps a level of whole numbers whole. 0 for
// none. Reorders `values`.
inline double middleValue(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

}  // namespace destreak::stars
