#pragma once

#include <string>

#include "base/error/error.hpp"

namespace zarn {

// The message followed by every cause, each after ": ".
inline std::string error_chain_text(const Error& error) {
    std::string text = error.message;
    for (const std::string& cause : error.causes) {
        text.append(": ").append(cause);
    }
    return text;
}

}  // namespace zarn
