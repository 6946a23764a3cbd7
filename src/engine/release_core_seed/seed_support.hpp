#pragma once

#include <utility>

#include "base/error/error.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/native_relink/gate_error.hpp"

// Shared by the seed's own sources only.
namespace zarn::engine::release_core_seed {

using text::is_valid_utf8;

// A NativeRelink guard's refusal as the plain "<code>: <detail>" error the seed passes on.
template <class T>
Result<T> plain(native_relink::avr::GateResult<T> result) {
    if (!result) {
        return std::unexpected(native_relink::gate_error_to_error(std::move(result).error()));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace zarn::engine::release_core_seed
