/*
 * Builds the variables that point compiler runs at a board's ccache store, and later reads that
 * store's counters with the same variables. An empty map means "no cache": preparation returns it
 * for the release profile and when the forwarders or the store are not available, and the
 * statistics reader answers it with no value. A caller therefore passes one map from preparation
 * through the compiles to the readings before and after them. The parser is separate from the
 * process run, so it can be used on plain text.
 */
#include "engine/fast_relink/ccache_environment.hpp"

#include <charconv>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/fqbn/target_forms.hpp"
#include "engine/sysroot/ccache_forwarders.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "engine/sysroot/portable_ccache.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/toolchain_identity/identity.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;

namespace {

// A folder that cannot be listed counts as empty, so the nested loops below pass over it. Entry
// kinds are not checked here; the tests for "tools" and "bin" drop what does not fit.
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> found;
    for (platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        found.push_back(std::move(entry.path));
    }
    return found;
}

// packages/<vendor>/tools/<tool>/<version>/bin, in the order the folders are listed.
std::string tool_folders_path(const fs::path& root) {
    std::vector<std::string> folders;
    for (const fs::path& vendor : subfolders(root / "packages")) {
        if (!platform::fs::disk::is_folder(vendor / "tools")) {
            continue;
        }
        for (const fs::path& tool : subfolders(vendor / "tools")) {
            for (const fs::path& version : subfolders(tool)) {
                if (platform::fs::disk::is_folder(version / "bin")) {
                    folders.push_back(path_text::path_to_text(version / "bin"));
                }
            }
        }
    }
    // Without a matching folder the joined text is empty, and CCACHE_PATH is still set to it.
    return fmt::format("{}", fmt::join(folders, ":"));
}

// The whole text must be the number: "1.5" stops after the 1 and is refused because the end is not
// reached, "-1" because an unsigned read takes no sign, and a number above 64 bits by the range
// error.
std::optional<std::uint64_t> unsigned_value(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The canonical board text makes the order of board options irrelevant. A change of contract or
// time environment gives another key, so objects cached under the old one are no longer found.
std::string ccache_namespace(std::string_view toolchain_identity, const fqbn::BoardTarget& board,
                             CompileProfileKind profile) {
    const std::string contract = std::string(build_services::FAST_BUILD_CONTRACT) +
                                 "|compiler-time-environment:" + build_services::compiler_time_environment();
    return sysroot::fast_cache_key_text(toolchain_identity, fqbn::canonical_text(board),
                                        build_services::profile_folder_name(profile), contract);
}

CcacheEnvironment prepare_ccache_environment(const fs::path& root, const fqbn::BoardTarget& board,
                                             CompileProfileKind profile,
                                             std::optional<std::string_view> toolchain_identity) {
    // This comes before the forwarders are installed, so a release build leaves the toolchain root
    // untouched.
    if (profile == CompileProfileKind::release) {
        return {};
    }
    const auto shims = sysroot::ensure_ccache_shims(root);
    if (!shims || !shims->ready) {
        return {};
    }
    const auto store = sysroot::board_ccache_store(root, sysroot::board_cache_name(board));
    if (!store) {
        return {};
    }
    std::error_code ignored;
    // A store that already exists is no error, and the result does not influence the returned map.
    fs::create_directories(*store, ignored);
    // A given identity skips the computation, but it must be the same text from build to build, or
    // the namespace changes and earlier entries stop matching.
    const std::string identity = toolchain_identity
                                     ? std::string(*toolchain_identity)
                                     : toolchain_identity::compute_toolchain_identity(root, board).text;
    // With hard links the object in the build folder and the cache entry are one file on disk, so
    // an in-place edit of one reaches the other. The portable profile gets separate copies
    // instead.
    CcacheEnvironment environment = sysroot::set_portable_ccache_env(
        *store, ccache_namespace(identity, board, profile),
        profile == CompileProfileKind::portable_fast ? sysroot::CcacheLinks::copies
                                                     : sysroot::CcacheLinks::hard_links);
    // ccache looks for the real compiler in these folders instead of PATH.
    environment["CCACHE_PATH"] = tool_folders_path(root);
    return environment;
}

// The counters may come in any order, and other names or lines without a tab are passed over. When
// a name repeats, its last line decides, even if that value is not a number.
std::optional<CcacheStats> parse_ccache_stats(std::string_view text) {
    std::optional<std::uint64_t> direct;
    std::optional<std::uint64_t> preprocessed;
    std::optional<std::uint64_t> misses;
    for (const std::string_view line : text::split_lines(text)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, tab);
        const std::optional<std::uint64_t> value =
            unsigned_value(text::trim_white_space(line.substr(tab + 1)));
        if (name == "direct_cache_hit") {
            direct = value;
        } else if (name == "preprocessed_cache_hit") {
            preprocessed = value;
        } else if (name == "cache_miss") {
            misses = value;
        }
    }
    // The sum is tested by subtraction before it is formed: 18446744073709551615 direct hits and 1
    // preprocessed hit would wrap round to 0. The presence checks stand first because the
    // subtraction dereferences the values.
    if (!direct || !preprocessed || !misses || *direct > UINT64_MAX - *preprocessed) {
        return std::nullopt;
    }
    return CcacheStats{*direct + *preprocessed, *misses};
}

std::optional<CcacheStats> read_ccache_stats(const fs::path& root, const CcacheEnvironment& environment,
                                             const build_services::BuildContext& context) {
    const fs::path program = root / "bin" / sysroot::k_managed_ccache_file_name;
    // Without the variables ccache would report its default store, whose counters have nothing to
    // do with this build.
    if (environment.empty() || !platform::fs::disk::is_file(program)) {
        return std::nullopt;
    }
    platform::process::ProcessCommand command =
        platform::process::make_command(program.string(), {"--print-stats"});
    // The managed program has a name of its own; ccache reads its options only when called "ccache".
    command.argument_zero = "ccache";
    // The run needs the same CCACHE_DIR as the compiles, or it would read another store.
    for (const auto& [name, value] : environment) {
        command.environment.push_back({name, value});
    }
    const auto output = build_services::run_managed_subprocess(command, context);
    if (!output || output->status != 0) {
        return std::nullopt;
    }
    return parse_ccache_stats(text::to_valid_utf8(output->stdout_bytes));
}

}  // namespace zarn::engine::fast_relink
