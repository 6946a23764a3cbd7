#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/platform_config/properties_file.hpp"

// The platform's prebuild hooks, in the order they must run before a sketch is compiled without the CLI.
namespace zarn::engine::fast_relink {

struct PrebuildHookCommand {
    std::string key;      // "recipe.hooks.prebuild.<index>.pattern"
    std::string pattern;  // the command line, placeholders already expanded

    friend bool operator==(const PrebuildHookCommand&, const PrebuildHookCommand&) = default;
};

// The hooks of a resolved property map ordered by numeric index, then by key; a hook's host variant
// (".pattern.linux") wins over its plain form, and a hook without a value is left out. A key without
// room for an index, an index that is no unsigned 32-bit number, or a value with "{" or "}" left fails.
Result<std::vector<PrebuildHookCommand>> collect_prebuild_hook_commands(
    const platform_config::PlatformPropertyMap& properties);

// Does what one of the profiles' own create-if-missing hooks does, without a shell; a relative path is
// taken from `working_folder`. The error is what fails the hook.
Result<void> apply_fast_hook_action(const build_services::FastHookAction& action,
                                    const std::filesystem::path& working_folder);

}  // namespace zarn::engine::fast_relink
