/*
 * Works out, from the sketch's source text and the folders on disk, which library roots a build
 * would use, or returns an error for the first condition that leaves the choice open. The public
 * function at the end runs the steps in order: preprocessing gate, include set comparison,
 * explicit and platform roots, a provider for each include, declared dependencies, size bound,
 * ambiguity checks. One RootList carries the selection from the provider step onwards, so the
 * order of its additions is the order of the result. Each step relies on the earlier ones having
 * passed, and a failure ends the check at once.
 */
#include "engine/pipeline/graph_transition/graph_library_admission.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_names.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/fast_relink/header_scan.hpp"
#include "engine/native_relink/avr/library_depfile_graph.hpp"
#include "engine/native_relink/avr/source_markers.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline::graph_transition {

namespace {

namespace fs = std::filesystem;
using native_relink::NativeRelinkGateCode;
using native_relink::NativeRelinkGateError;

constexpr std::size_t k_library_bound = 8;

// Both identity and sort order rest on this text. It is compared as it stands, so two spellings of
// one folder count as different roots unless they were canonicalised beforehand.
std::string key_of(const fs::path& root) {
    return root.generic_string();
}

// Roots listed once each, by their forward-slash text, in the order first met.
class RootList {
public:
    // Returns false and leaves the list unchanged when the root is already in it. The explicit
    // roots turn that into an error, while the selection and the list of available roots simply
    // let the repeat go.
    bool add(const fs::path& root) {
        if (!m_keys.insert(key_of(root)).second) {
            return false;
        }
        m_roots.push_back(root);
        return true;
    }
    // This refers to the live list, and a later add may reallocate it, so no reference or iterator
    // to an element may be kept across an add.
    const std::vector<fs::path>& roots() const { return m_roots; }

private:
    std::set<std::string> m_keys;
    std::vector<fs::path> m_roots;
};

// A sketch with conditional or non-literal preprocessing is admitted only as the audited scaffold.
std::optional<NativeRelinkGateError> scaffold_refusal(const documents::NativeRelinkIncludeManifest& includes,
                                                      std::string_view source) {
    // An empty result means the sketch is admitted, so a manifest marked safe never has its source
    // compared with the scaffold.
    if (includes.synthesis_safe) {
        return std::nullopt;
    }
    // There are three outcomes: an error is passed on, an empty optional means the scaffold was
    // not found, and a value means it was. Only the presence of the value matters here, not its
    // content.
    auto surrogate = native_relink::avr::extract_mstimer2_scaffold(source);
    if (!surrogate) {
        return surrogate.error();
    }
    if (!surrogate->has_value()) {
        return NativeRelinkGateError{NativeRelinkGateCode::TranslationUnsupported,
                                     "source does not open with the audited Zarn MsTimer2 scaffold"};
    }
    // The list must hold exactly this one entry, so a recognised scaffold that also includes
    // eeprom.h is still refused.
    if (includes.headers != std::vector<std::string>{"mstimer2.h"}) {
        return NativeRelinkGateError{NativeRelinkGateCode::TranslationUnsupported,
                                     "Zarn MsTimer2 scaffold requires the exact MsTimer2.h include manifest"};
    }
    return std::nullopt;
}

// The normalised names of the literal include lines, in order of first appearance. An include inside
// a comment counts too: the authenticated include set must then name it as well.
std::vector<std::string> literal_includes(std::string_view source) {
    std::vector<std::string> names;
    const std::string stripped = build_services::strip_source_markers(source);
    for (std::string_view line : text::split_all(stripped, '\n')) {
        // The split is at line feeds only, so CRLF text leaves a carriage return that would
        // otherwise reach the directive parser.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto directive = build_services::parse_preprocessor_directive(line);
        if (!directive || text::to_ascii_lowercase(directive->first) != "include") {
            continue;
        }
        // An include line that yields no operand is skipped, not refused; refusing non-literal
        // includes is left to the gate that runs before this.
        const auto operand = build_services::include_operand(directive->second);
        if (!operand) {
            continue;
        }
        const std::string name = build_services::normalize_include_name(operand->name);
        // The search keeps first appearance order, which later becomes the selection order. For
        // example, <EEPROM.h> followed by "./eeprom.h" gives the single name eeprom.h.
        if (!name.empty() && std::ranges::find(names, name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

// Maps each path to the root of its library, in the given order. A path may name a file inside the
// library, such as its src/Sensor.h, and a single path that cannot be resolved fails the whole
// list.
Result<std::vector<fs::path>> explicit_library_roots(const std::vector<fs::path>& paths) {
    RootList roots;
    for (const fs::path& path : paths) {
        const std::optional<fs::path> root = build_services::library_parent_kind(path);
        if (!root) {
            return fail("graph transition explicit library is absent, reparse-backed, or unsafe: {}",
                        path.string());
        }
        // A library folder and a header inside that folder resolve to the same root; such a pair
        // is refused instead of being merged.
        if (!roots.add(*root)) {
            return fail("graph transition explicit libraries contain a duplicate or aliased root: {}",
                        root->string());
        }
    }
    return roots.roots();
}

// The real folders directly inside the platform's libraries folder, by path text.
Result<std::vector<fs::path>> platform_library_roots(const fs::path& platform_root) {
    const fs::path folder = platform_root / "libraries";
    // The entries below are compared with this path as their parent, so it has to be canonical
    // itself for that test to match.
    const std::optional<fs::path> canonical = build_services::canonicalize_real_dir_utf8(folder);
    if (!canonical) {
        return fail("graph transition cannot authenticate platform libraries root: {}", folder.string());
    }
    const auto listed = platform::fs::folder_entries(*canonical);
    if (!listed) {
        return fail_with_cause(
            fmt::format("graph transition cannot inspect platform libraries root: {}", canonical->string()),
            Error{listed.error().text()});
    }
    std::vector<fs::path> roots;
    for (const platform::fs::FolderEntry& listed_entry : *listed) {
        if (listed_entry.kind == platform::fs::disk::Kind::link) {
            continue;
        }
        std::error_code kind_error;
        const fs::path entry = fs::canonical(listed_entry.path, kind_error);
        // Resolving an entry may lead elsewhere, so only one that is still a direct child of the
        // folder is kept. Plain files and entries that fail to resolve are left out without an
        // error.
        if (!kind_error && entry.parent_path() == *canonical && platform::fs::disk::is_folder(entry)) {
            roots.push_back(entry);
        }
    }
    // Sorting makes the result independent of the order in which the folder was listed.
    std::ranges::sort(roots, {}, key_of);
    return roots;
}

// Which of the explicit roots, else which of the platform roots, provides each literal include.
Result<void> select_include_providers(const std::vector<std::string>& includes,
                                      const std::vector<fs::path>& explicit_roots,
                                      const std::vector<fs::path>& platform_roots, RootList& selected) {
    for (const std::string& name : includes) {
        // No provider is looked up for this name, so a sketch that includes nothing else ends with
        // an empty selection.
        if (name == "arduino.h") {
            continue;
        }
        // The explicit roots are asked first. One hit settles the header without looking at the
        // platform, two or more are an error, and only zero hits lead on to the platform roots.
        std::vector<std::string> providers = build_services::library_root_walk(explicit_roots, name);
        if (providers.size() >= 2) {
            return fail("graph transition header '{}' has {} explicit/declared providers", name,
                        providers.size());
        }
        if (providers.empty()) {
            providers = build_services::library_root_walk(platform_roots, name);
            // Zero is refused as well as several, so a header that no library provides, such as
            // avr/pgmspace.h, stops the check.
            if (providers.size() != 1) {
                return fail("graph transition header '{}' must have one current-Core provider (observed {})",
                            name, providers.size());
            }
        }
        // Several headers may come from one library; the repeated add has no effect and the
        // library keeps its first position.
        selected.add(fs::path(providers.front()));
    }
    return {};
}

// Closes the selection over the declared dependencies, roots appended on the way included.
Result<void> select_declared_dependencies(const std::vector<fs::path>& available, RootList& selected) {
    // Explicit and platform roots are indexed together and without precedence, unlike in the
    // include lookup: a key shared by one of each gives two providers, and a dependency on it is
    // refused.
    std::map<std::string, std::vector<fs::path>> providers;
    for (const fs::path& root : available) {
        const std::optional<std::string> properties = build_services::read_library_properties_text(root);
        for (const std::string& key : native_relink::avr::library_name_keys(root, properties)) {
            providers[key].push_back(root);
        }
    }
    // The list grows while it is walked, so its size is read on every pass and the root is copied
    // before any add. With Sensor and SPI selected and Sensor depending on Wire, index 0 appends
    // Wire, which is then visited at index 2. Libraries that depend on each other still terminate,
    // because a repeated root is not appended.
    for (std::size_t index = 0; index < selected.roots().size(); ++index) {
        const fs::path root = selected.roots()[index];
        const std::optional<std::string> properties = build_services::read_library_properties_text(root);
        if (!properties) {
            continue;
        }
        for (const std::string& entry :
             native_relink::avr::declared_library_dependency_entries(*properties)) {
            const auto found = providers.find(native_relink::avr::library_name_key(entry));
            const std::size_t count = found == providers.end() ? 0 : found->second.size();
            if (count != 1) {
                return fail(
                    "graph transition declared dependency '{}' must have one canonical provider "
                    "(observed {})",
                    entry, count);
            }
            selected.add(found->second.front());
        }
    }
    return {};
}

// Header name to the roots offering it.
std::map<std::string, std::vector<std::string>> header_offers(const std::vector<fs::path>& roots) {
    std::map<std::string, std::vector<std::string>> offers;
    for (const fs::path& root : roots) {
        for (const std::string& header : build_services::classify_library_root_layout(root)) {
            offers[header].push_back(key_of(root));
        }
    }
    return offers;
}

// Needs the finished selection, since a dependency added last may clash with the provider of the
// first include.
Result<void> check_selection_unambiguous(const std::vector<fs::path>& selected,
                                         const std::vector<fs::path>& available) {
    const auto offered = header_offers(selected);
    for (const auto& [header, roots] : offered) {
        if (roots.size() > 1) {
            return fail(
                "graph transition selected libraries expose the same public header '{}'; Arduino "
                "discovery order is not uniquely reproducible",
                header);
        }
    }
    const auto offers = header_offers(available);
    for (const fs::path& root : selected) {
        std::set<std::string> includes;
        fast_relink::collect_tree_header_includes(root, 0, includes);
        for (const std::string& name : includes) {
            const auto elsewhere = offers.find(name);
            // Refuses a header that an available library offers but no selected one does; names
            // that no available library offers pass. If Leaky includes Wire.h without declaring
            // Wire, wire.h is found only among the available roots and fails. With depends=Wire,
            // Wire would be selected and the same include would pass.
            if (!offered.contains(name) && elsewhere != offers.end()) {
                return fail(
                    "graph transition library '{}' has undeclared transitive library include '{}' "
                    "({} available provider(s)); declare it in library.properties depends= or let "
                    "Arduino CLI establish the complete graph",
                    root.string(), name, elsewhere->second.size());
            }
        }
    }
    // Collected over the whole selection before failing, so the message lists each distinct
    // declaration once, in sorted order.
    std::set<std::string> declarations;
    for (const fs::path& root : selected) {
        if (auto declared = build_services::library_link_declaration(root)) {
            declarations.insert(*std::move(declared));
        }
    }
    if (!declarations.empty()) {
        return fail("graph transition cannot reproduce Arduino archive/precompiled/link semantics: {}",
                    fmt::join(declarations, ", "));
    }
    return {};
}

}  // namespace

Result<std::vector<fs::path>> graph_transition_library_check(const GraphLibraryAdmissionInput& input) {
    // The pointer is dereferenced without a test, so the caller must set include_analysis and keep
    // it alive for the call.
    const documents::NativeRelinkIncludeManifest& includes = *input.include_analysis;
    if (const auto refused = scaffold_refusal(includes, input.source)) {
        return fail(
            "graph transition requires a literal, unconditional include graph or the exact audited "
            "Zarn MsTimer2 scaffold: {}",
            native_relink::gate_error_to_error(*refused).message);
    }
    const std::vector<std::string> literal = literal_includes(input.source);
    // Compared as sets because the manifest's order and repeats do not matter here; the selection
    // follows the order in the source. A name present on only one side is enough to refuse.
    if (std::set<std::string>(literal.begin(), literal.end()) !=
        std::set<std::string>(includes.headers.begin(), includes.headers.end())) {
        return fail("graph transition literal include order does not cover the authenticated include set");
    }
    const std::vector<fs::path> explicit_roots = ZARN_TRY(explicit_library_roots(input.explicit_paths));
    const std::vector<fs::path> platform_roots = ZARN_TRY(platform_library_roots(input.platform_root));
    RootList selected;
    ZARN_TRY(select_include_providers(literal, explicit_roots, platform_roots, selected));
    // A platform library that was also passed as an explicit path is listed once here; listed
    // twice, it would count as two providers of its own name.
    RootList available;
    for (const std::vector<fs::path>* roots : {&explicit_roots, &platform_roots}) {
        for (const fs::path& root : *roots) {
            available.add(root);
        }
    }
    ZARN_TRY(select_declared_dependencies(available.roots(), selected));
    // Measured after the dependencies are in, because they count too: eight included libraries
    // plus one declared dependency make 9 and are refused, while exactly 8 pass.
    if (selected.roots().size() > k_library_bound) {
        return fail("graph transition exceeds the {}-library bound", k_library_bound);
    }
    ZARN_TRY(check_selection_unambiguous(selected.roots(), available.roots()));
    return selected.roots();
}

}  // namespace zarn::engine::pipeline::graph_transition
