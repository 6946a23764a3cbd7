/*
 * Turns a JSON number of whatever stored kind into a signed 64-bit integer, clamping what does not
 * fit.
 */
#include "app/libraries/json_members.hpp"

#include <cmath>
#include <limits>

namespace zarn::app::libraries {

std::optional<std::int64_t> saturated_integer(const json::Value* value) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->kind()) {
        case json::Kind::u64:
            return value->as_u64() > static_cast<std::uint64_t>(max)
                       ? max
                       : static_cast<std::int64_t>(value->as_u64());
        case json::Kind::u128:
            return max;
        case json::Kind::i64:
            return value->as_i64();
        case json::Kind::f64: {
            const double rounded = std::round(value->as_f64());
            // NaN fails both range comparisons below and would reach the cast, which is undefined
            // for it.
            if (std::isnan(rounded)) {
                return std::nullopt;
            }
            // As a double this literal is 2^63, one more than the largest integer, so >= is needed
            // to keep 2^63 itself away from the cast.
            if (rounded >= 9223372036854775807.0) {
                return max;
            }
            return rounded <= -9223372036854775808.0 ? min : static_cast<std::int64_t>(rounded);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace zarn::app::libraries
