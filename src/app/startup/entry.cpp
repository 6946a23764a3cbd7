#include "app/startup/entry.hpp"

namespace zarn::app::startup {

namespace {

constexpr std::size_t k_helper_message_limit = 4096;

bool is_continuation_byte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

EntryDecision decide_entry(std::span<const std::string> arguments) {
    if (arguments.empty() || arguments.front() != k_prebuild_restore_switch) {
        return {};
    }
    EntryDecision decision{.mode = EntryMode::prebuild_restore_helper};
    if (arguments.size() == 1) {
        decision.helper_message = "missing manifest argument";
    } else if (arguments.size() > 2) {
        decision.helper_message = "unexpected extra helper argument";
    } else {
        // The restore itself comes with the fast build profiles; until then nothing is touched.
        decision.helper_message =
            "Zarn prebuild restore is not available in this build; nothing was restored";
    }
    return decision;
}

std::string helper_message_line(std::string_view text) {
    if (text.size() > k_helper_message_limit) {
        std::size_t cut = k_helper_message_limit;
        while (cut > 0 && is_continuation_byte(text[cut])) {
            --cut;
        }
        text = text.substr(0, cut);
    }
    std::string line(text);
    line.push_back('\n');
    return line;
}

}  // namespace zarn::app::startup
