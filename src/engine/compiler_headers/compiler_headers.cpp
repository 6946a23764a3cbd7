#include "engine/compiler_headers/compiler_headers.hpp"

#include <algorithm>

#include "engine/build_services/build_box.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "engine/platform_config/resolve_properties.hpp"

namespace zarn::engine::compiler_headers {

namespace fs = std::filesystem;
namespace platform_config = engine::platform_config;

std::optional<libraries::CompilerSearch> run_compiler_search(const fs::path& root, const fqbn::BoardTarget& board) {
    // No build folder exists yet: the recipe's build paths name the root, where the run works.
    const auto properties = platform_config::resolve_platform_properties(
        {.root = root,
         .fqbn = board.text(),
         .build_path = root,
         .source_path = root,
         .project_name = "sketch.ino",
         .extra_properties = {}},
        board);
    if (!properties) {
        return std::nullopt;
    }
    const std::vector<std::string> folders = platform_config::core_include_folders(*properties);
    auto arguments = platform_config::recipe_arguments(
        *properties, "recipe.preproc.macros",
        {{"source_file", std::string("/dev/null")},
         {"preprocessed_file_path", std::string("/dev/null")},
         {"includes", platform_config::include_flags(folders)}});
    if (!arguments || arguments->empty()) {
        return std::nullopt;
    }
    std::erase(*arguments, "-MMD");
    arguments->push_back("-v");
    platform::process::ProcessCommand command;
    command.program = arguments->front();
    command.arguments.assign(arguments->begin() + 1, arguments->end());
    command.working_directory = root;
    const build_services::BuildContext context = build_services::new_build_cancel_handle();
    const build_services::BuildBoxScope box(context, build_services::toolchain_box_inputs(root, board));
    const auto run = build_services::run_managed_subprocess(command, context);
    if (!run || run->status != 0) {
        return std::nullopt;
    }
    return libraries::compiler_search(run->stderr_bytes, folders, root);
}

namespace {

std::string search_key(const std::string& toolchain_identity, const fs::path& root, const fqbn::BoardTarget& board) {
    return toolchain_identity + '\n' + root.native() + '\n' + board.text();
}

}  // namespace

bool CompilerSearches::holds(const std::string& toolchain_identity, const fs::path& root,
                             const fqbn::BoardTarget& board) {
    const std::lock_guard lock(m_mutex);
    return std::ranges::find(m_kept, search_key(toolchain_identity, root, board), &Kept::key) != m_kept.end();
}

std::shared_ptr<const libraries::CompilerSearch> CompilerSearches::search_for(const std::string& toolchain_identity,
                                                                              const fs::path& root,
                                                                              const fqbn::BoardTarget& board) {
    const std::string key = search_key(toolchain_identity, root, board);
    {
        const std::lock_guard lock(m_mutex);
        if (const auto kept = std::ranges::find(m_kept, key, &Kept::key); kept != m_kept.end()) {
            m_kept.splice(m_kept.begin(), m_kept, kept);
            return kept->search;
        }
    }
    // Run outside the lock: another board's compile need not wait for it.
    auto found = run_compiler_search(root, board);
    std::shared_ptr<const libraries::CompilerSearch> search =
        found ? std::make_shared<const libraries::CompilerSearch>(std::move(*found)) : nullptr;
    const std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_kept, key, &Kept::key) == m_kept.end()) {
        m_kept.push_front({key, search});
        if (m_kept.size() > k_kept) {
            m_kept.pop_back();
        }
    }
    return search;
}

}  // namespace zarn::engine::compiler_headers
