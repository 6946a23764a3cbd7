#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/json/value.hpp"

namespace zarn::app::forge {

// (median rounded down, median rounded up); nothing for no samples or a sum beyond 64 bits.
std::optional<std::pair<std::uint64_t, std::uint64_t>> median_bounds(std::span<const std::uint64_t> samples);

// The nearest-rank 95th percentile.
std::optional<std::uint64_t> p95_nearest_rank(std::span<const std::uint64_t> samples);

// Population standard deviation over the mean in basis points, rounded up; nothing for a zero mean.
std::optional<std::uint32_t> coefficient_of_variation_basis_points(std::span<const std::uint64_t> samples);

// Every element is exactly "zarn-native" or "native-zarn".
bool capture_order_entries_valid(const json::Array& capture_order);

}  // namespace zarn::app::forge
