/*
 * Hashes the resolved tool list into one SHA-256 fingerprint in plan_of; the public functions
 * differ only in the scope they pass, and passing none switches to a separate leading tag. The
 * text goes in as a run of terminated fields, so the tag, the field order and the tool order are
 * all part of the result. Changing one of them changes the fingerprint of an unchanged toolchain.
 */
#include "engine/toolchain_identity/process_plan.hpp"

#include "base/hash/sha256.hpp"
#include "engine/toolchain_identity/paths.hpp"

namespace zarn::engine::toolchain_identity {

using std::string_view_literals::operator""sv;

namespace {

// The plan of the resolved tools under `scope`, or of the tools alone without one.
std::optional<std::string> plan_of(const std::filesystem::path& root,
                                   const PlatformToolDependencies& dependencies,
                                   std::optional<std::string_view> scope) {
    const ResolvedTools* resolved = dependencies.resolved();
    if (resolved == nullptr || resolved->tools.empty()) {
        return std::nullopt;
    }
    hash::Sha256 hash;
    // Each field ends in a zero byte so that neighbours cannot run together: "ab" then "c" hashes
    // differently from "a" then "bc". The sv suffix keeps the length of that one-byte text; as a
    // plain C string it would count as empty.
    const auto field = [&hash](std::string_view text) {
        hash.update(text);
        hash.update("\0"sv);
    };
    if (scope) {
        field("zarn-process-toolchain-plan-v1");
        field(*scope);
    } else {
        field("zarn-shared-toolchain-plan-v1");
    }
    field("qualified");
    for (const SelectedTool& tool : resolved->tools) {
        const auto relative = root_relative_path_text(root, tool.tool_root);
        if (!relative) {
            return std::nullopt;
        }
        field(tool.label);
        field(*relative);
        // The two marks keep a tool narrowed to one compiler target apart from the same tool taken
        // whole.
        if (tool.compiler_target) {
            field("esp-compiler");
            field(*tool.compiler_target);
        } else {
            field("complete");
        }
    }
    return hash.finish_hex();
}

}  // namespace

std::optional<std::string> process_toolchain_plan(const std::filesystem::path& root,
                                                  const PlatformToolDependencies& dependencies) {
    return plan_of(root, dependencies, dependencies.scope);
}

std::optional<std::string> process_toolchain_plan_for_scope(const std::filesystem::path& root,
                                                            const PlatformToolDependencies& dependencies,
                                                            std::string_view scope) {
    return plan_of(root, dependencies, scope);
}

std::optional<std::string> shared_toolchain_plan(const std::filesystem::path& root,
                                                 const PlatformToolDependencies& dependencies) {
    return plan_of(root, dependencies, std::nullopt);
}

}  // namespace zarn::engine::toolchain_identity
