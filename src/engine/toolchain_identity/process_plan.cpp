#include "engine/toolchain_identity/process_plan.hpp"

#include "base/hash/sha256.hpp"
#include "engine/toolchain_identity/paths.hpp"

namespace zarn::engine::toolchain_identity {

using std::string_view_literals::operator""sv;

std::optional<std::string> process_toolchain_plan(const std::filesystem::path& root,
                                                  const PlatformToolDependencies& dependencies) {
    const ResolvedTools* resolved = dependencies.resolved();
    if (resolved == nullptr || resolved->tools.empty()) {
        return std::nullopt;
    }
    hash::Sha256 hash;
    const auto field = [&hash](std::string_view text) {
        hash.update(text);
        hash.update("\0"sv);
    };
    field("zarn-process-toolchain-plan-v1");
    field(dependencies.scope);
    field("qualified");
    for (const SelectedTool& tool : resolved->tools) {
        const auto relative = root_relative_path_text(root, tool.tool_root);
        if (!relative) {
            return std::nullopt;
        }
        field(tool.label);
        field(*relative);
        if (tool.compiler_target) {
            field("esp-compiler");
            field(*tool.compiler_target);
        } else {
            field("complete");
        }
    }
    return hash.finish_hex();
}

}  // namespace zarn::engine::toolchain_identity
