// Combining field hashes for the value records' std::hash specialisations.
#pragma once

#include <cstddef>
#include <functional>

namespace orvane::core {

// Folds the hash of `value` into `seed` (the boost::hash_combine mixing step).
template <typename T>
void hash_combine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The combined hash of all `values`, in order.
template <typename... Ts>
std::size_t hash_values(const Ts&... values) {
  std::size_t seed = 0;
  (hash_combine(seed, values), ...);
  return seed;
}

}  // namespace orvane::core
