#pragma once

#include <string>
#include <vector>

#include "base/error/error.hpp"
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

}  // namespace zarn::engine::fast_relink
