/*
 * Computes the median, 95th percentile and relative spread of measured samples, and checks the
 * labels of a capture order. The rank figures sort a copy and stay in integers, with guards
 * against 64-bit overflow, while the spread is computed in doubles. Empty samples give nothing.
 */
#include "app/forge/qualification_store/lane_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zarn::app::forge {
namespace {

constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

std::vector<std::uint64_t> sorted(std::span<const std::uint64_t> samples) {
    std::vector<std::uint64_t> copy(samples.begin(), samples.end());
    std::ranges::sort(copy);
    return copy;
}

}  // namespace

// An odd count has one middle value, returned twice. An even count takes the two in the middle: 4
// and 7 sum to 11 and give (5, 6).
std::optional<std::pair<std::uint64_t, std::uint64_t>> median_bounds(std::span<const std::uint64_t> samples) {
    if (samples.empty()) {
        return std::nullopt;
    }
    const std::vector<std::uint64_t> values = sorted(samples);
    const std::size_t half = values.size() / 2;
    if (values.size() % 2 == 1) {
        return std::pair{values[half], values[half]};
    }
    const std::uint64_t a = values[half - 1];
    const std::uint64_t b = values[half];
    // Tests for overflow by subtraction, because the sum itself would already have wrapped.
    if (a > k_max - b) {
        return std::nullopt;
    }
    const std::uint64_t sum = a + b;
    return std::pair{sum / 2, (sum == k_max ? sum : sum + 1) / 2};
}

std::optional<std::uint64_t> p95_nearest_rank(std::span<const std::uint64_t> samples) {
    const std::uint64_t count = samples.size();
    if (count == 0 || count > k_max / 95) {
        return std::nullopt;
    }
    // The rank is 95 percent of the count, rounded up and counted from one. For 20 samples, 1900 +
    // 99 is 1999, which gives rank 19 and index 18, the second largest; a single sample gives rank
    // 1 and index 0.
    const std::uint64_t scaled = 95 * count;
    const std::uint64_t rank = (scaled > k_max - 99 ? k_max : scaled + 99) / 100;
    return sorted(samples)[rank == 0 ? 0 : rank - 1];
}

std::optional<std::uint32_t> coefficient_of_variation_basis_points(std::span<const std::uint64_t> samples) {
    if (samples.empty()) {
        return std::nullopt;
    }
    const auto count = static_cast<double>(samples.size());
    double sum = 0;
    for (const std::uint64_t sample : samples) {
        sum += static_cast<double>(sample);
    }
    const double mean = sum / count;
    if (!std::isfinite(mean) || mean <= 0) {
        return std::nullopt;
    }
    double squares = 0;
    for (const std::uint64_t sample : samples) {
        const double difference = static_cast<double>(sample) - mean;
        squares += difference * difference;
    }
    // For 90 and 110 the mean is 100 and the deviation 10, which gives 1000 basis points.
    const double figure = std::ceil(std::sqrt(squares / count) / mean * 10000.0);
    // The bound is the largest 32-bit value; converting a larger double would be undefined.
    if (!std::isfinite(figure) || figure > 4294967295.0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(figure);
}

// An empty array passes, so a caller that needs entries has to check the length itself.
bool capture_order_entries_valid(const json::Array& capture_order) {
    return std::ranges::all_of(capture_order, [](const json::Value& entry) {
        return entry.kind() == json::Kind::string &&
               (entry.as_string() == "zarn-native" || entry.as_string() == "native-zarn");
    });
}

}  // namespace zarn::app::forge
