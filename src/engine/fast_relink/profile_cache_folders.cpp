#include "engine/fast_relink/profile_cache_folders.hpp"

#include <system_error>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/documents/document_file.hpp"
#include "engine/fast_relink/ccdb_checks.hpp"
#include "engine/fqbn/target_forms.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;

namespace {

// The entry's own type; none with the error when it cannot be examined, not_found when it is absent.
fs::file_type own_type(const fs::path& path, std::error_code& error) {
    namespace disk = platform::fs::disk;
    const disk::Entry look = disk::entry(path, disk::Links::own);
    if (look.error != 0) {
        error.assign(look.error, std::generic_category());
        return fs::file_type::none;
    }
    switch (look.kind) {
        case disk::Kind::missing: return fs::file_type::not_found;
        case disk::Kind::file: return fs::file_type::regular;
        case disk::Kind::folder: return fs::file_type::directory;
        case disk::Kind::link: return fs::file_type::symlink;
        case disk::Kind::special: return fs::file_type::unknown;
    }
    return fs::file_type::none;
}

// The database's text and whether its rows parse and meet the profile's contract; a read failure is an error.
struct CcdbCandidate {
    std::string text;
    bool usable = false;
};

Result<CcdbCandidate> read_ccdb_candidate(const fs::path& path, CompileProfileKind profile) {
    std::string text = ZARN_TRY(documents::read_document_text(path, documents::k_compile_commands_max_bytes));
    auto rows = documents::read_compile_database<documents::CompileCommandEntry>(text);
    const bool usable = rows && verify_fast_ccdb_contract(*rows, profile).has_value();
    return CcdbCandidate{std::move(text), usable};
}

}  // namespace

std::vector<std::string> board_cache_key_list(std::string_view key) {
    return {std::string(key)};
}

Result<bool> seed_ccdb_from_sibling_profile(const fs::path& sketch_folder, const fs::path& build_folder,
                                            const fqbn::BoardTarget& board, CompileProfileKind profile) {
    const fs::path target = build_folder / documents::k_compile_commands_file_name;
    if (platform::fs::disk::exists(target)) {
        const std::string text =
            ZARN_TRY(documents::read_document_text(target, documents::k_compile_commands_max_bytes));
        const auto rows = ZARN_TRY(documents::read_compile_database<documents::CompileCommandEntry>(text));
        return verify_fast_ccdb_contract(rows, profile).has_value();
    }
    if (!sketch_folder.has_parent_path() || sketch_folder.parent_path() == sketch_folder) {
        return false;
    }
    const fs::path base = sketch_folder.parent_path();
    for (const std::string& key : board_cache_key_list(fqbn::target_cache_key(board))) {
        for (const std::string_view candidate : {"qfast2", "sfast2"}) {
            const std::string name = pipeline::build_cache::build_folder_name(key, candidate);
            const fs::path sibling_sketch = base / name;
            const fs::path sibling_build = base / "build" / name;
            const fs::path sibling_ccdb = sibling_build / documents::k_compile_commands_file_name;
            if (!platform::fs::disk::exists(sibling_ccdb)) {
                continue;
            }
            CcdbCandidate found = ZARN_TRY(read_ccdb_candidate(sibling_ccdb, profile));
            if (!found.usable) {
                continue;
            }
            std::string text = replace_path_in_text(std::move(found.text), sibling_sketch, sketch_folder);
            text = replace_path_in_text(std::move(text), sibling_build, build_folder);
            const std::string from = sibling_sketch.filename().native();
            const std::string to = sketch_folder.filename().native();
            if (text::is_valid_utf8(from) && text::is_valid_utf8(to) && from != to) {
                text = text::replace_all(std::move(text), from, to);
            }
            // Written whole, so a reader never sees half a database.
            ZARN_TRY(platform::fs::write_file_atomically(target, text));
            return true;
        }
    }
    return false;
}

std::string replace_path_in_text(std::string text, const fs::path& from, const fs::path& to) {
    const std::string f = path_text::path_to_text(from);
    const std::string t = path_text::path_to_text(to);
    text = text::replace_all(std::move(text), text::replace_all(f, "\\", "\\\\"),
                             text::replace_all(t, "\\", "\\\\"));
    text = text::replace_all(std::move(text), f, t);
    return text::replace_all(std::move(text), path_text::to_forward_slash_path(f),
                             path_text::to_forward_slash_path(t));
}

Result<void> check_plain_build_folder(const fs::path& build_folder) {
    for (const fs::path& folder :
         {build_folder, build_folder / "core", build_folder / "sketch", build_folder / "libraries"}) {
        std::error_code error;
        const fs::file_type type = own_type(folder, error);
        if (error) {
            return fail_with_cause("failed to inspect the build folder", Error{error.message()});
        }
        if (type != fs::file_type::directory && (folder == build_folder || type != fs::file_type::not_found)) {
            return fail("build folder is not a plain directory: " + folder.string());
        }
    }
    return {};
}

Result<void> reset_dependency_build_path(const fs::path& folder) {
    std::error_code error;
    const fs::file_type type = own_type(folder, error);
    if (error) {
        return fail("dependency build path inspection failed for " + folder.string() + ": " +
                    error.message());
    }
    if (type == fs::file_type::directory) {
        fs::remove_all(folder, error);
        if (error) {
            return fail_with_cause("failed to remove untrusted dependency build state at " + folder.string(),
                                   Error{error.message()});
        }
    } else if (type != fs::file_type::not_found) {
        return fail("dependency build path is not a regular directory: " + folder.string());
    }
    fs::create_directories(folder, error);
    if (error) {
        return fail_with_cause("failed to recreate clean dependency build path at " + folder.string(),
                               Error{error.message()});
    }
    return {};
}

}  // namespace zarn::engine::fast_relink
