#include "app/startup/entry.hpp"

#include "base/text/utf8.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/prebuild_restore/restore_mode/restore_mode.hpp"

namespace zarn::app::startup {

namespace {

constexpr std::size_t k_helper_message_limit = 4096;

}  // namespace

EntryMode decide_entry(std::span<const std::string> arguments) {
    if (arguments.empty() || arguments.front() != engine::prebuild_restore::k_prebuild_restore_flag) {
        return EntryMode::application;
    }
    return EntryMode::prebuild_restore_helper;
}

std::string run_prebuild_restore_helper(std::span<const std::string> helper_arguments) {
    if (helper_arguments.empty()) {
        return "missing manifest argument";
    }
    if (helper_arguments.size() > 1) {
        return "unexpected extra helper argument";
    }
    namespace restore = engine::prebuild_restore;
    return restore::prebuild_guard_summary(restore::run_prebuild_restore(helper_arguments.front()));
}

std::string helper_message_line(std::string_view text) {
    std::string line(text::utf8_prefix(text, k_helper_message_limit));
    line.push_back('\n');
    return line;
}

}  // namespace zarn::app::startup
