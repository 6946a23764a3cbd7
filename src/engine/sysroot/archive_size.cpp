/*
 * Reads a declared size in two steps: one turns the JSON value into an optional number, the other
 * gathers every failure, from a missing member to a value out of range, into one refusal.
 */
#include "engine/sysroot/archive_size.hpp"

#include <limits>
#include <optional>

#include "base/json/writer.hpp"
#include "base/text/decimal.hpp"

namespace zarn::engine::sysroot {

namespace {

// 2^63 - 1: 9223372036854775808 still fits the unsigned type but is refused, so an accepted size
// converts to a signed 64-bit integer unchanged.
constexpr std::uint64_t k_largest = std::numeric_limits<std::int64_t>::max();

std::optional<std::uint64_t> whole_number(const json::Value& size) {
    if (size.kind() == json::Kind::u64) {
        return size.as_u64();
    }
    return size.kind() == json::Kind::string ? text::parse_unsigned_decimal(size.as_string()) : std::nullopt;
}

}  // namespace

Result<std::uint64_t> declared_archive_size(const json::Value* size) {
    const std::optional<std::uint64_t> number = size != nullptr ? whole_number(*size) : std::nullopt;
    if (!number || *number == 0 || *number > k_largest) {
        return fail("the declared size {} is not a positive whole number",
                    size != nullptr ? json::write(*size) : std::string("(none)"));
    }
    return *number;
}

}  // namespace zarn::engine::sysroot
