/*
 * Checks compiler depfiles and library folders against the set of selected Arduino libraries. The
 * main check proves each unit's depfile, records which library roots the depfiles touch, and then
 * follows declared dependencies outward from the roots already proven used. Roots are handled by
 * index, so the lists of paths, keys, properties and names must stay in the same order. Two
 * further checks stand apart from it: one compares the selected library trees with the listed
 * units, the other re-reads a single committed depfile. Every failed condition ends the check with
 * a refusal.
 */
#include "engine/native_relink/avr/library_depfile_graph.hpp"

#include <algorithm>
#include <deque>
#include <map>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

namespace {

// 16 * 1024 * 1024 is 16,777,216 bytes, the most that is read from a committed depfile.
constexpr std::size_t k_max_committed_depfile_bytes = 16 * 1024 * 1024;

// Paths are compared through this key rather than as raw text, so both sides of a comparison have
// to go through it.
std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

// Strips byte order marks as well as white space, since a mark at the start of the file would
// otherwise become part of the first key and keep it from matching. White space is trimmed again
// because it may follow the mark.
std::string_view trim_key(std::string_view key) {
    key = text::trim_white_space(key);
    while (key.starts_with("\xEF\xBB\xBF")) {
        key.remove_prefix(3);
    }
    return text::trim_white_space(key);
}

// False for a bare file name, which has no parent, and for the filesystem root, which is its own
// parent.
bool has_own_folder(const fs::path& path) {
    return path.has_parent_path() && path.parent_path() != path;
}

// Keeps the error code of the path guard and puts the label in front of its detail, so the message
// says which kind of file was refused.
GateResult<fs::path> require_safe_file_in(const ManagedRoots& folder, const fs::path& path,
                                          std::string_view label) {
    auto canonical = folder.require_within(path);
    if (!canonical) {
        return refuse(canonical.error().code,
                      fmt::format("{} is unsafe: {}", label, canonical.error().detail));
    }
    return *std::move(canonical);
}

// Working state of one graph check, shared by all its units. An index into roots is also the index
// into root_keys.
struct GraphState {
    std::vector<fs::path> roots;
    std::vector<std::string> root_keys;
    // Empty when the caller gave no managed roots; the containment test is then skipped.
    std::optional<Paths> managed;
    // Indices of the roots that at least one depfile names a file of. The walk over declared
    // dependencies needs it as evidence for header-only libraries.
    std::set<std::size_t> used_by_depfile;
    EnclosingLibraryRoots enclosing_roots;
    // The dependencies proven safe so far, by the text the depfiles name them with: the Core headers
    // recur in every unit's depfile.
    std::map<fs::path, fs::path> safe_dependencies;
    // Their folders, each resolved once: the Core headers share a few.
    std::map<fs::path, ManagedRoots> folders;

    // `require_safe_file_path` with the file's folder resolved once for all files in it.
    GateResult<fs::path> safe_file(const fs::path& path, std::string_view label) {
        // Without a folder there is nothing to cache, so the uncached function is called and gives
        // the refusal.
        if (!has_own_folder(path)) {
            return require_safe_file_path(path, label);
        }
        // The ManagedRoots value is built just for a folder not yet in the map. The reference
        // stays valid through later insertions because map elements do not move.
        const ManagedRoots& folder =
            folders.try_emplace(path.parent_path(), Paths{path.parent_path()}).first->second;
        return require_safe_file_in(folder, path, label);
    }

    GateResult<fs::path> safe_dependency(const fs::path& path) {
        if (const auto known = safe_dependencies.find(path); known != safe_dependencies.end()) {
            return known->second;
        }
        // A refusal returns here before the insertion, so the cache holds proven paths alone.
        fs::path canonical = ZARN_TRY(safe_file(path, "library dependency"));
        safe_dependencies.emplace(path, canonical);
        return canonical;
    }
};

// Proves one depfile: its target is the unit's object, its source appears exactly once, and each
// library file it names belongs to one selected root. Expects object and source already canonical,
// as their keys are compared with those of canonical dependencies.
GateResult<void> check_unit_dependencies(GraphState& state, const DepfileTranslationUnit& unit,
                                         const fs::path& object, const fs::path& source) {
    const ParsedDepfile parsed = ZARN_TRY(parse_transaction_depfile(
        ZARN_TRY(read_bounded_depfile(unit.depfile, {"cannot inspect library depfile: {}",
                                                     "library depfile is empty or exceeds the bounded size",
                                                     "cannot read library depfile as UTF-8: {}"}))));
    // The target may be written relative to the compile directory, so it is made absolute before
    // the keys are compared.
    if (key_of(unquote_absolute_path(parsed.target.text, unit.directory)) != key_of(object)) {
        return refuse(Code::CcdbAmbiguous, "library depfile target does not bind its exact object");
    }
    const std::string source_key = key_of(source);
    std::set<std::string> seen;
    std::uint64_t source_count = 0;
    for (const DepfileToken& dependency : parsed.dependencies) {
        const fs::path canonical =
            ZARN_TRY(state.safe_dependency(unquote_absolute_path(dependency.text, unit.directory)));
        // Tested on the canonical path, so the text in the depfile cannot place a file under a
        // root that its resolved location is not in.
        if (state.managed && std::ranges::none_of(*state.managed, [&](const fs::path& root) {
                return path_below(canonical, root).has_value();
            })) {
            return refuse(Code::ToolOutsideManagedRoot,
                          fmt::format("translation-unit depfile escaped every managed dependency root: {}",
                                      canonical.string()));
        }
        const std::string key = key_of(canonical);
        // Two spellings of one file share a key and count as a repeat. A repeated header is
        // skipped, since its first occurrence was handled in full, but a repeated source is
        // refused.
        if (!seen.insert(key).second) {
            if (key == source_key) {
                return refuse(Code::CcdbAmbiguous, "library depfile repeats its CCDB source");
            }
            continue;
        }
        if (key == source_key) {
            ++source_count;
        }
        // A dependency with no enclosing library root, such as a header from elsewhere, marks no
        // library as used.
        const std::optional<fs::path> enclosing = ZARN_TRY(state.enclosing_roots.of(canonical));
        if (!enclosing) {
            continue;
        }
        // Zero matches means the file's library was not selected; two or more mean the same root
        // was admitted more than once.
        const auto matches = std::ranges::count(state.root_keys, key_of(*enclosing));
        if (matches != 1) {
            return refuse(
                Code::CcdbAmbiguous,
                fmt::format("compiler dependency belongs to an unselected or ambiguous Arduino library "
                            "leaf: {}",
                            enclosing->string()));
        }
        // The count of one above guarantees that find hits, so the distance from the start is a
        // valid root index.
        state.used_by_depfile.insert(static_cast<std::size_t>(
            std::ranges::find(state.root_keys, key_of(*enclosing)) - state.root_keys.begin()));
    }
    // Repeats were refused inside the loop, so the count here is 0 or 1 and this catches a depfile
    // that does not name its source.
    if (source_count != 1) {
        return refuse(
            Code::CcdbAmbiguous,
            fmt::format("library depfile must bind its source exactly once (observed {})", source_count));
    }
    return {};
}

}  // namespace

// Splits at the first equals sign, so "url=a=b" gives "a=b". A matching line with nothing after
// the sign returns an empty string, which differs from the nullopt for a missing key.
std::optional<std::string> scan_split_tokens(std::string_view properties, std::string_view key) {
    for (std::string_view line : text::split_all(properties, '\n')) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        if (text::to_ascii_lowercase(trim_key(line.substr(0, equals))) == text::to_ascii_lowercase(key)) {
            return std::string(text::trim_white_space(line.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

std::string library_name_key(std::string_view name) {
    std::string key;
    for (const char c : name) {
        if (text::is_ascii_alphanumeric(c)) {
            key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        }
    }
    return key;
}

// A folder name that is not valid UTF-8 adds no key. When folder and declared name reduce to the
// same key, the set holds it once.
std::set<std::string> library_name_keys(const fs::path& root, const std::optional<std::string>& properties) {
    std::set<std::string> keys;
    const std::string folder = root.filename().string();
    if (text::is_valid_utf8(folder)) {
        keys.insert(library_name_key(folder));
    }
    if (properties) {
        if (const auto name = scan_split_tokens(*properties, "name")) {
            keys.insert(library_name_key(*name));
        }
    }
    return keys;
}

// "Wire, Servo (>=1.2)," gives "Wire" and "Servo": the text from the parenthesis on is cut, and
// the empty entry after the last comma is dropped.
std::vector<std::string> declared_library_dependency_entries(std::string_view properties) {
    std::vector<std::string> entries;
    const std::optional<std::string> depends = scan_split_tokens(properties, "depends");
    if (!depends) {
        return entries;
    }
    for (std::string_view entry : text::split_all(*depends, ',')) {
        entry = text::trim_white_space(entry.substr(0, entry.find('(')));
        if (!entry.empty()) {
            entries.emplace_back(entry);
        }
    }
    return entries;
}

// Reduces entries with the same function as library_name_keys, which is what lets a dependency be
// looked up among the names of the roots.
std::vector<std::string> declared_library_dependencies(std::string_view properties) {
    std::vector<std::string> keys;
    for (const std::string& entry : declared_library_dependency_entries(properties)) {
        keys.push_back(library_name_key(entry));
    }
    return keys;
}

// Resolves the parent folder anew on each call; GraphState::safe_file gives the same check with
// that folder cached. The file is tested against its own folder, so this does not say that the
// folder itself is an allowed place.
GateResult<fs::path> require_safe_file_path(const fs::path& path, std::string_view label) {
    if (!has_own_folder(path)) {
        return refuse(Code::InvalidPath, fmt::format("{} has no parent directory", label));
    }
    return require_safe_file_in(ManagedRoots({path.parent_path()}), path, label);
}

// Admits the roots and hands over to the overload below. The proof indices must therefore refer to
// the order of the admitted roots.
GateResult<std::set<std::size_t>> check_library_depfile_graph(
    const Paths& library_roots, const std::set<std::size_t>& initial_proof,
    const std::vector<DepfileTranslationUnit>& units, const std::optional<Paths>& managed_roots) {
    return check_library_depfile_graph(ZARN_TRY(admit_explicit_library_roots(library_roots)), initial_proof,
                                       units, managed_roots);
}

// Works in two stages: the units' depfiles are checked first and fill used_by_depfile, then the
// declared dependencies are followed with that evidence. The stages cannot be swapped, because the
// second reads what the first recorded.
GateResult<std::set<std::size_t>> check_library_depfile_graph(
    const std::vector<AdmittedLibraryRoot>& admitted_roots, const std::set<std::size_t>& initial_proof,
    const std::vector<DepfileTranslationUnit>& units, const std::optional<Paths>& managed_roots) {
    GraphState state;
    for (const AdmittedLibraryRoot& admitted : admitted_roots) {
        state.root_keys.push_back(key_of(admitted.path));
        state.roots.push_back(admitted.path);
    }
    // The set is sorted, so its last element is the largest and testing it covers the rest. With
    // three roots, {0, 3} is refused since 3 >= 3. The indexing of properties further down relies
    // on this.
    if (!initial_proof.empty() && *initial_proof.rbegin() >= state.roots.size()) {
        return refuse(Code::InvalidManifest, "initial library-use proof contains an out-of-range root index");
    }
    std::vector<std::optional<std::string>> properties;
    std::vector<std::set<std::string>> name_keys;
    for (const fs::path& root : state.roots) {
        properties.push_back(ZARN_TRY(read_library_properties(root)));
        name_keys.push_back(library_name_keys(root, properties.back()));
    }
    if (managed_roots) {
        state.managed = ZARN_TRY(canonical_managed_roots(*managed_roots));
    }
    bool sketch_seen = false;
    for (const DepfileTranslationUnit& unit : units) {
        // Object and source are kept in canonical form for the depfile comparison, while the
        // depfile itself is just checked here and later read by its given path.
        const fs::path object = ZARN_TRY(state.safe_file(unit.object, "library object"));
        ZARN_TRY(state.safe_file(unit.depfile, "library depfile"));
        const fs::path source = ZARN_TRY(state.safe_file(unit.source, "library source"));
        std::vector<std::size_t> owners;
        for (std::size_t index = 0; index < state.roots.size(); ++index) {
            if (path_below(source, state.roots[index])) {
                owners.push_back(index);
            }
        }
        // A library unit must lie under one root that the initial proof already holds. The size is
        // tested first, so front() is not called on an empty list.
        if (!unit.sketch_unit && (owners.size() != 1 || !initial_proof.contains(owners.front()))) {
            return refuse(Code::CcdbAmbiguous,
                          "library depfile source is not owned by exactly one already-used root");
        }
        // At most one sketch unit is accepted, and its source must lie outside all the library
        // roots.
        if (unit.sketch_unit) {
            if (sketch_seen || !owners.empty()) {
                return refuse(Code::CcdbAmbiguous,
                              "sketch depfile evidence is duplicated or owned by a library root");
            }
            sketch_seen = true;
        }
        ZARN_TRY(check_unit_dependencies(state, unit, object, source));
    }
    // Breadth-first walk from the proven roots. A root enters the queue when it is first reached,
    // so libraries that depend on each other do not loop.
    std::set<std::size_t> reached = initial_proof;
    std::deque<std::size_t> work(initial_proof.begin(), initial_proof.end());
    while (!work.empty()) {
        const std::size_t index = work.front();
        work.pop_front();
        // Without library.properties a root declares no dependencies, so there is nothing to
        // follow.
        if (!properties[index]) {
            continue;
        }
        for (const std::string& key : declared_library_dependencies(*properties[index])) {
            std::vector<std::size_t> providers;
            for (std::size_t candidate = 0; candidate < state.roots.size(); ++candidate) {
                if (name_keys[candidate].contains(key)) {
                    providers.push_back(candidate);
                }
            }
            // The dependency must match exactly one selected root, by folder name or declared
            // name. None leaves it unresolved, and two leave the choice open.
            if (providers.size() != 1) {
                return refuse(
                    Code::CcdbAmbiguous,
                    fmt::format("declared library dependency has {} selected providers", providers.size()));
            }
            const std::size_t provider = providers.front();
            if (reached.contains(provider)) {
                continue;
            }
            // A provider not yet reached is outside the initial proof, and units from such roots
            // were refused above. If it has sources, no checked object can stand for them, so only
            // a library without sources may join here.
            if (!ZARN_TRY(collect_library_sources(admitted_roots[provider].tree)).empty()) {
                return refuse(
                    Code::CcdbAmbiguous,
                    "declared library dependency has translation units but no authenticated object");
            }
            // A declaration alone does not prove use: some depfile must have named a file of this
            // library.
            if (!state.used_by_depfile.contains(provider)) {
                return refuse(
                    Code::InvalidManifest,
                    fmt::format("declared header-only dependency has no sealed sketch/library depfile "
                                "reference: {}",
                                state.roots[provider].string()));
            }
            reached.insert(provider);
            work.push_back(provider);
        }
    }
    return reached;
}

namespace {

// The extension is matched in any letter case, so "Foo.HPP" counts as a header.
bool is_public_header(const fs::path& file) {
    const std::string extension = text::to_ascii_lowercase(file.extension().string());
    return extension == ".h" || extension == ".hh" || extension == ".hpp" || extension == ".hxx";
}

// Every line counts, so a later repetition of a key cannot hide an earlier one.
GateResult<void> refuse_cli_semantics(const std::string& properties) {
    for (std::string_view line : text::split_all(properties, '\n')) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view key = text::trim_white_space(line.substr(0, equals));
        while (key.starts_with("\xEF\xBB\xBF")) {
            key.remove_prefix(3);
        }
        const std::string name = text::to_ascii_lowercase(text::trim_white_space(key));
        const std::string value = text::to_ascii_lowercase(text::trim_white_space(line.substr(equals + 1)));
        // For "precompiled" and "dot_a_linkage" an empty value or "false" passes, and anything
        // else, such as "full", is refused. For "ldflags" any non-empty value is refused, "false"
        // included.
        if ((name == "ldflags" && !value.empty()) ||
            ((name == "precompiled" || name == "dot_a_linkage") && !value.empty() && value != "false")) {
            return refuse(Code::RecipeMismatch,
                          fmt::format("selected library requires Arduino CLI semantics: {}", name));
        }
    }
    return {};
}

}  // namespace

// Needs no depfile or object: it works from the library folders and the unit list alone. The
// position of a root in the list is the root_index that the units refer to.
GateResult<void> check_selected_library_trees(const std::vector<fs::path>& roots,
                                              const std::vector<SelectedLibraryUnit>& units) {
    std::vector<std::optional<std::string>> properties;
    std::vector<std::set<std::string>> names;
    // The names of all roots are gathered before any dependency is looked up, because a library
    // may depend on one that comes later in the list.
    for (const fs::path& root : roots) {
        properties.push_back(ZARN_TRY(read_library_properties(root)));
        names.push_back(library_name_keys(root, properties.back()));
    }
    std::map<std::string, std::size_t> header_owner;
    std::vector<LibraryTree> trees;
    for (std::size_t index = 0; index < roots.size(); ++index) {
        trees.push_back(ZARN_TRY(walk_library_tree(roots[index])));
        for (const fs::path& file : trees.back().files) {
            if (!is_public_header(file)) {
                continue;
            }
            const std::string name = text::to_ascii_lowercase(file.filename().string());
            // The key is the lower-cased file name without its folder, so "src/Foo.h" in one root
            // clashes with "foo.h" in another. The same name twice within one root is accepted.
            if (const auto [owner, added] = header_owner.emplace(name, index);
                !added && owner->second != index) {
                return refuse(
                    Code::CcdbAmbiguous,
                    fmt::format("selected library roots expose an ambiguous public header: {}", name));
            }
        }
    }
    std::size_t total = 0;
    for (std::size_t index = 0; index < roots.size(); ++index) {
        if (properties[index]) {
            ZARN_TRY(refuse_cli_semantics(*properties[index]));
            for (const std::string& dependency : declared_library_dependencies(*properties[index])) {
                const auto providers = std::ranges::count_if(
                    names, [&](const std::set<std::string>& keys) { return keys.contains(dependency); });
                if (providers != 1) {
                    return refuse(
                        Code::CcdbAmbiguous,
                        fmt::format("declared library dependency has {} selected providers", providers));
                }
            }
        }
        const std::set<std::string> sources = ZARN_TRY(collect_library_sources(trees[index]));
        std::set<std::string> listed;
        for (const SelectedLibraryUnit& unit : units) {
            if (unit.root_index == index) {
                listed.insert(native_relink_path_key(unit.source.string()));
            }
        }
        // Set equality works both ways: a source missing from the database and a listed unit that
        // is no source of the tree are both refused.
        if (listed != sources) {
            return refuse(
                Code::CcdbAmbiguous,
                fmt::format("next CCDB does not exactly enumerate Arduino translation units for selected "
                            "library root {}",
                            index));
        }
        total += sources.size();
    }
    // The sets hide a unit listed twice, and a unit whose root_index matches no root is not looked
    // at in the loop. Both show up here: trees with 2 and 3 sources need 5 units, so a sixth is
    // refused.
    if (total != units.size()) {
        return refuse(Code::CcdbAmbiguous,
                      "next CCDB library source cardinality differs from the selected library trees");
    }
    return {};
}

GateResult<void> check_committed_depfile_libraries(const fs::path& depfile, const fs::path& working_directory,
                                                   const Paths& admitted_roots) {
    std::vector<std::string> root_keys;
    // With no admitted roots the key list stays empty, and any dependency inside a library is then
    // refused because it matches nothing.
    if (!admitted_roots.empty()) {
        for (const fs::path& root : ZARN_TRY(canonical_managed_roots(admitted_roots))) {
            root_keys.push_back(key_of(root));
        }
    }
    // The size limit bounds the read; a failure of any kind is reported as an unsupported entry
    // with the reader's message.
    auto text = platform::fs::read_file_following_links_bounded(depfile, k_max_committed_depfile_bytes);
    if (!text) {
        return refuse(Code::CcdbUnsupportedEntry,
                      fmt::format("cannot re-read committed transaction depfile: {}", text.error().message));
    }
    const ParsedDepfile parsed = ZARN_TRY(parse_transaction_depfile(*text));
    EnclosingLibraryRoots enclosing_roots;
    for (const DepfileToken& dependency : parsed.dependencies) {
        // Each dependency must still pass the file check, whether or not it belongs to a library.
        // Relative names are resolved against the directory given by the caller.
        const fs::path path = ZARN_TRY(require_safe_file_path(
            unquote_absolute_path(dependency.text, working_directory), "committed compiler dependency"));
        const std::optional<fs::path> enclosing = ZARN_TRY(enclosing_roots.of(path));
        if (enclosing && std::ranges::count(root_keys, key_of(*enclosing)) != 1) {
            return refuse(
                Code::CcdbAmbiguous,
                fmt::format("compiler selected an unadmitted or ambiguous Arduino library dependency: {}",
                            enclosing->string()));
        }
    }
    return {};
}

}  // namespace zarn::engine::native_relink::avr
