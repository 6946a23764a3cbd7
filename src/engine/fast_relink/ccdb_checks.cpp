/*
 * Two independent checks over compile database rows, both built on the argument list that
 * ccdb_entry_argv produces after response files are expanded. The integrity gate resolves each
 * row's source and object to canonical paths, then uses one map per direction to keep the pairing
 * one to one, dropping repeats and stopping at the first conflict. The contract check instead goes
 * through all C-family rows, takes the last optimization, debug and LTO option of each, and
 * reports the distinct values in one summary line. The two entry points at the end add file
 * reading and a common message prefix.
 */
#include "engine/fast_relink/ccdb_checks.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using build_services::canonicalize_lenient;

namespace {

// Two rows count as the same command only if all three fields are equal. Because the response-file
// evidence takes part, equal tokens that came from different files still make the commands differ.
struct CommandIdentity {
    std::string directory;
    std::vector<std::string> argv;
    std::vector<ResponseFileEvidence> response_files;

    friend bool operator==(const CommandIdentity&, const CommandIdentity&) = default;
};

// What the first row seen for a source has fixed; later rows for that source are compared with it.
struct SourceClaim {
    std::string object;
    CommandIdentity identity;
};

std::string display(const fs::path& path) {
    return path_text::path_to_text(path);
}

// canonicalize_lenient with each folder resolved once per call: the rows of one build share a handful
// of folders, and resolving every path component again for each row dominates the gate otherwise.
class LenientPaths {
public:
    // Resolves only the parent folder through the cache and appends the file name, so the file
    // itself need not exist.
    std::string canonical(const fs::path& path) {
        const fs::path name = path.filename();
        // Such a path has no plain last name to append to a resolved folder: "a/.." means another
        // folder, not an entry called "..". These take the full, uncached route.
        if (name.empty() || name == "." || name == ".." || !path.has_parent_path()) {
            return canonicalize_lenient(path);
        }
        const std::optional<fs::path>& folder = canonical_folder(path.parent_path());
        if (!folder) {
            // Nothing exists below a folder that does not resolve: the path stands for itself.
            return path_text::to_forward_slash_path(path);
        }
        const fs::path joined = *folder / name;
        // Resolving the folder says nothing about the last component. If that is itself a link, it
        // must be followed, or two names for one file would pass as different files.
        if (platform::fs::disk::is_link(joined)) {
            return canonicalize_lenient(path);
        }
        return path_text::to_forward_slash_path(joined);
    }

private:
    // Returns a reference into the map, which stays valid when later folders are added because
    // unordered_map does not move its elements. Failed lookups are stored as nullopt too, so a
    // folder created during the object's lifetime is not noticed; keep instances short-lived.
    const std::optional<fs::path>& canonical_folder(const fs::path& folder) {
        const auto known = m_folders.find(folder.native());
        if (known != m_folders.end()) {
            return known->second;
        }
        std::error_code error;
        fs::path canonical = fs::canonical(folder, error);
        return m_folders.emplace(folder.native(), error ? std::nullopt : std::optional(std::move(canonical)))
            .first->second;
    }

    std::unordered_map<std::string, std::optional<fs::path>> m_folders;  // by native text: cheaper to compare
};

// The last argument that `matches` accepts, or "(missing)".
template <class Predicate>
std::string last_option(const std::vector<std::string>& argv, Predicate matches) {
    // Searches from the back because a later compiler option overrides an earlier one: "-O2 -O1"
    // yields "-O1". The placeholder equals none of the required values, so an absent option counts
    // as a violation.
    for (auto each = argv.rbegin(); each != argv.rend(); ++each) {
        if (matches(std::string_view(*each))) {
            return *each;
        }
    }
    return "(missing)";
}

bool is_optimization(std::string_view arg) {
    static constexpr std::array<std::string_view, 9> k_forms{"-O",  "-O0", "-O1", "-O2",   "-O3",
                                                             "-Os", "-Og", "-Oz", "-Ofast"};
    return std::ranges::find(k_forms, arg) != k_forms.end();
}

bool is_debug(std::string_view arg) {
    // The DWARF forms carry a version, as in "-gdwarf-4", and are matched by prefix. One placed
    // after "-g0" becomes the last debug option and so breaks the contract.
    static constexpr std::array<std::string_view, 10> k_forms{
        "-g", "-g0", "-g1", "-g2", "-g3", "-ggdb", "-ggdb0", "-ggdb1", "-ggdb2", "-ggdb3"};
    return std::ranges::find(k_forms, arg) != k_forms.end() || arg.starts_with("-gdwarf-");
}

bool is_lto(std::string_view arg) {
    return arg == "-fno-lto" || arg.starts_with("-flto");
}

// Meant for profiles from portable_fast upwards; any other value, even a fast profile, would come
// out as "release".
std::string_view profile_name(CompileProfileKind profile) {
    return profile == CompileProfileKind::portable_fast ? "portable-fast" : "release";
}

}  // namespace

// Rows are taken by value so that kept ones can be moved into the result. A row is moved only
// after its last check, since the error texts still read from it.
Result<std::vector<CompileCommandEntry>> final_ccdb_integrity_gate(std::vector<CompileCommandEntry> rows) {
    std::map<std::string, SourceClaim> sources;
    std::map<std::string, std::string> objects;
    std::vector<CompileCommandEntry> kept;
    LenientPaths paths;
    for (CompileCommandEntry& row : rows) {
        const fs::path source = build_services::resolve_entry_path(row);
        const std::string canonical_source = paths.canonical(source);
        const std::optional<fs::path> output = build_services::ccdb_entry_output_path(row);
        if (!output) {
            return fail("Fast Relink CCDB entry has no provable -o object: {}", row.file);
        }
        const std::string canonical_object = paths.canonical(*output);
        auto expanded = ccdb_entry_argv(row);
        if (!expanded) {
            return fail("CCDB command evidence is not reproducible: {}", expanded.error().message);
        }
        if (expanded->argv.empty()) {
            return fail("CCDB compile entry has no runnable command: {}", row.file);
        }
        // A blank directory stays empty instead of being resolved, so rows with different blank
        // text there still compare equal.
        CommandIdentity identity{
            text::trim_white_space(row.directory).empty() ? std::string() : paths.canonical(row.directory),
            std::move(expanded->argv), std::move(expanded->response_files)};
        // The object is compared before the command, so a source with both a different object and
        // a different command is reported as having multiple objects. An exact repeat is skipped
        // here and leaves both maps untouched.
        if (const auto claim = sources.find(canonical_source); claim != sources.end()) {
            if (claim->second.object != canonical_object) {
                return fail("Fast Relink CCDB maps one source to multiple objects: {} -> [{}] and [{}]",
                            display(source), claim->second.object, canonical_object);
            }
            if (claim->second.identity == identity) {
                continue;
            }
            return fail(
                "Fast Relink CCDB maps one source/object pair to multiple compiler commands: {} -> {}",
                display(source), display(*output));
        }
        if (const auto owner = objects.find(canonical_object);
            owner != objects.end() && owner->second != canonical_source) {
            return fail("Fast Relink CCDB maps multiple sources to one object: [{}] and [{}] -> {}",
                        owner->second, canonical_source, display(*output));
        }
        // Both maps are filled together and only for kept rows. Updating just one would let a
        // later conflict in the other direction go unseen.
        objects.emplace(canonical_object, canonical_source);
        sources.emplace(canonical_source, SourceClaim{canonical_object, std::move(identity)});
        kept.push_back(std::move(row));
    }
    return kept;
}

Result<std::string> verify_fast_ccdb_contract(const std::vector<CompileCommandEntry>& rows,
                                              CompileProfileKind profile) {
    // Relies on the declaration order of the enum: the profiles under the contract must come
    // before portable_fast. A new profile falls under the contract or outside it by its position.
    if (profile >= CompileProfileKind::portable_fast) {
        return fmt::format("{} profile does not use the fast CCDB contract", profile_name(profile));
    }
    std::vector<const CompileCommandEntry*> compiled;
    for (const CompileCommandEntry& row : rows) {
        if (build_services::is_c_family_source_name(row)) {
            compiled.push_back(&row);
        }
    }
    if (compiled.empty()) {
        return fail("compilation database has no C/C++ compiler commands");
    }
    // Library rows alone are not enough, even if each of them has the right options.
    if (std::ranges::none_of(compiled,
                             [](const auto* row) { return build_services::is_sketch_unit_entry(*row); })) {
        return fail("compilation database has no sketch compiler command");
    }
    // Sets give sorted, distinct values, so the summary does not depend on row order. Rows ending
    // in "-fno-lto" and "-flto=4" print as lto=[-flto=4|-fno-lto].
    std::set<std::string> optimizations;
    std::set<std::string> debugs;
    std::set<std::string> ltos;
    std::size_t violating = 0;
    std::size_t response_errors = 0;
    for (const CompileCommandEntry* row : compiled) {
        const auto expanded = ccdb_entry_argv(*row);
        if (!expanded) {
            // A row that cannot be expanded does not end the check. It counts as one violation,
            // and the marker in all three sets shows that its options are unknown, so the final
            // message still covers the remaining rows.
            ++response_errors;
            ++violating;
            for (auto* set : {&optimizations, &debugs, &ltos}) {
                set->insert("(response-error)");
            }
            continue;
        }
        const std::string optimization = last_option(expanded->argv, is_optimization);
        const std::string debug = last_option(expanded->argv, is_debug);
        const std::string lto = last_option(expanded->argv, is_lto);
        if (optimization != "-O1" || debug != "-g0" || lto != "-fno-lto") {
            ++violating;
        }
        optimizations.insert(optimization);
        debugs.insert(debug);
        ltos.insert(lto);
    }
    const std::string summary = fmt::format("optimization=[{}], debug=[{}], lto=[{}], response_errors={}",
                                            fmt::join(optimizations, "|"), fmt::join(debugs, "|"),
                                            fmt::join(ltos, "|"), response_errors);
    if (violating > 0) {
        return fail("{}/{} C/C++ command(s) violate -O1/-g0/-fno-lto; {}", violating, compiled.size(),
                    summary);
    }
    return fmt::format("{} C/C++ command(s) verified; {}", compiled.size(), summary);
}

Result<std::string> read_ccdb_contract(const fs::path& path, CompileProfileKind profile) {
    // A failed read returns here with its own error, before ccdb_contract can add the mismatch
    // prefix.
    return ccdb_contract(ZARN_TRY(read_compile_commands_file(path)), profile);
}

Result<std::string> ccdb_contract(const std::vector<CompileCommandEntry>& rows, CompileProfileKind profile) {
    auto verdict = verify_fast_ccdb_contract(rows, profile);
    if (!verdict) {
        return fail("CCDB compiler contract mismatch: {}", verdict.error().message);
    }
    return verdict;
}

}  // namespace zarn::engine::fast_relink
