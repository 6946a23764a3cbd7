/*
 * Checks library relink manifests on their way to and from JSON text. Writing validates first,
 * then serializes and measures the result; reading measures first, then parses and validates, so
 * both directions apply the same rules and the same byte limit. Validation runs from the header
 * through the library roots, the link command and the digests to the units and dependencies, and
 * stops at the first failure. It looks only at the values in the manifest and opens no file, so a
 * digest is checked for its form, not against any content.
 */
#include "engine/native_relink/esp32/library_manifest.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <tuple>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "engine/fqbn/board_platform.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

using Kind = Esp32LibraryRelinkErrorKind;
using documents::Esp32LibraryFileEvidence;
using documents::Esp32LibraryRelinkManifest;
using documents::Esp32NativeLinkCommandEvidence;

constexpr std::size_t k_max_manifest_bytes = documents::k_esp32_library_relink_manifest_max_bytes;
constexpr std::size_t k_max_roots = 16;
constexpr std::size_t k_max_dependencies = 4096;
// Per-root limits: 4096 files and 128 MiB. With 16 roots they would still allow 65,536 files and 2
// GiB, which is why check_roots also bounds the sums.
constexpr std::uint64_t k_max_root_files = 4096;
constexpr std::uint64_t k_max_root_bytes = 134'217'728;
constexpr std::size_t k_max_argv_tokens = 4096;
constexpr std::size_t k_max_argv_token_bytes = 32'768;
// A limit of its own at 1 MiB: the token count and token size limits together would allow 128 MiB.
constexpr std::uint64_t k_max_argv_bytes = 1'048'576;
constexpr std::size_t k_max_response_records = 128;
// Depth 0 is a response file named in argv itself, so files may nest four levels below that.
constexpr std::uint64_t k_max_response_depth = 4;

bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

// Judges the text by the path rules of the platform it runs on; the path need not exist.
bool is_absolute_text(std::string_view text) {
    return !text.empty() && std::filesystem::path(text).is_absolute();
}

// Bounds the outer lists before the later checks loop over them. Empty lists of roots, units or
// link inputs are refused too, so a sketch without libraries can't be described by this manifest.
bool header_holds(const Esp32LibraryRelinkManifest& manifest) {
    return manifest.schema_version == k_esp32_library_manifest_schema &&
           manifest.evidence_contract == k_esp32_library_evidence_contract &&
           fqbn::is_esp32_fqbn(manifest.canonical_fqbn) && !is_blank(manifest.build_signature) &&
           !is_blank(manifest.toolchain_key) && !is_blank(manifest.canonical_build_dir) &&
           hash::is_sha256_hex(manifest.property_contract_sha256) && is_safe_project_name(manifest.project_name) &&
           !manifest.library_roots.empty() && manifest.library_roots.size() <= k_max_roots &&
           !manifest.library_units.empty() && manifest.library_units.size() <= k_max_library_units &&
           !manifest.ordered_link_inputs.empty() && manifest.ordered_link_inputs.size() <= k_max_link_inputs;
}

EvidenceResult<void> check_roots(const Esp32LibraryRelinkManifest& manifest) {
    std::set<std::string> seen;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& root : manifest.library_roots) {
        // insert() reports false when the text is already in the set. Roots are compared by what
        // evidence_path_text returns, so two spellings that it maps to one text count as
        // duplicates.
        const bool fresh = seen.insert(evidence_path_text(std::string_view(root.path))).second;
        if (!is_absolute_text(root.path) || !hash::is_sha256_hex(root.tree_sha256) || root.file_count.value == 0 ||
            root.file_count.value > k_max_root_files || root.total_bytes > k_max_root_bytes || !fresh) {
            return evidence_failure(Kind::invalid_input, "manifest contains malformed or duplicate library-root evidence");
        }
        // The per-root bounds keep the sums far from overflow, but the sums are still checked.
        if (__builtin_add_overflow(files, root.file_count.value, &files)) {
            return evidence_failure(Kind::bound_exceeded, "manifest library-tree file count overflowed");
        }
        if (__builtin_add_overflow(bytes, root.total_bytes, &bytes)) {
            return evidence_failure(Kind::bound_exceeded, "manifest library-tree byte count overflowed");
        }
    }
    // Roots that each keep their own limits can still be too much together: two roots of 4096
    // files each give 8192, and that sum is what is compared here.
    if (files > k_max_library_tree_files || bytes > k_max_library_tree_bytes) {
        return evidence_failure(Kind::bound_exceeded, "manifest aggregate library-tree evidence exceeds its bounds");
    }
    return {};
}

// The test for an empty list is needed because all_of is true when there is nothing to check.
bool dependencies_hold(const std::vector<Esp32LibraryFileEvidence>& dependencies) {
    return !dependencies.empty() && dependencies.size() <= k_max_dependencies &&
           std::ranges::all_of(dependencies, [](const auto& file) { return hash::is_sha256_hex(file.sha256); });
}

bool argv_token_holds(std::string_view token) {
    // The length 5 is given because the literal starts with a NUL; without it the view would be
    // empty and no character would be refused. The braces catch placeholders left in place, so a
    // token such as "-L{path}" fails.
    return !token.empty() && token.size() <= k_max_argv_token_bytes &&
           token.find_first_of(std::string_view("\0\n\r{}", 5)) == std::string_view::npos;
}

EvidenceResult<void> check_response_records(const Esp32NativeLinkCommandEvidence& evidence) {
    // One response file may be named in several places, so a record is known by its parent, token
    // position and depth. Two records without a parent compare equal in that part, so a repeated
    // argv position is found as well.
    std::set<std::tuple<std::optional<std::string>, std::uint64_t, std::uint64_t>> seen;
    for (const auto& record : evidence.response_files) {
        const std::uint64_t ordinal = record.token_ordinal.value;
        const std::uint64_t depth = record.depth.value;
        // A record without a parent must match argv exactly. For argv {"ld", "@link.rsp"}, ordinal
        // 1 at depth 0 with the raw token "@link.rsp" holds; ordinal 2 is stopped by the size test
        // before argv is indexed. A record with a parent can't be looked up in argv, so it needs a
        // depth of at least 1 and an absolute parent path.
        const bool placed = record.parent_path
                                ? depth >= 1 && is_absolute_text(*record.parent_path)
                                : depth == 0 && ordinal < evidence.argv.size() &&
                                      evidence.argv[ordinal] == record.raw_token;
        const bool fresh = seen.emplace(record.parent_path, ordinal, depth).second;
        // A raw token needs at least two characters, since a lone "@" names no file.
        if (!placed || depth > k_max_response_depth || record.raw_token.size() < 2 ||
            !record.raw_token.starts_with('@') || !hash::is_sha256_hex(record.file.sha256) ||
            !is_absolute_text(record.file.path) || !fresh) {
            return evidence_failure(Kind::invalid_input, "native link response-file evidence is malformed or ambiguous");
        }
    }
    return {};
}

}  // namespace

// Allows only ASCII letters, digits, dash, dot and underscore, so a name can't hold a path
// separator. Because dots are allowed, "." and ".." are refused by name; "a..b" passes.
bool is_safe_project_name(std::string_view name) {
    if (name.empty() || name.size() > 160 || name == "." || name == "..") {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

// Can be called on link evidence alone, before a whole manifest exists. The argv digest is not
// computed again here, only checked for its form.
EvidenceResult<void> validate_esp32_native_link_evidence(const Esp32NativeLinkCommandEvidence& evidence) {
    if (!is_absolute_text(evidence.working_directory) || evidence.argv.size() < 2 ||
        evidence.argv.size() > k_max_argv_tokens || !hash::is_sha256_hex(evidence.argv_sha256) ||
        !hash::is_sha256_hex(evidence.executable.sha256) || evidence.response_files.size() > k_max_response_records ||
        !hash::is_sha256_hex(evidence.response_graph_sha256) || !is_absolute_text(evidence.elf_output) ||
        !is_absolute_text(evidence.map_output)) {
        return evidence_failure(Kind::invalid_input, "manifest contains malformed native link-command evidence");
    }
    std::uint64_t total = 0;
    for (const std::string& token : evidence.argv) {
        if (__builtin_add_overflow(total, token.size(), &total)) {
            return evidence_failure(Kind::bound_exceeded, "native link argv byte count overflowed");
        }
        if (!argv_token_holds(token)) {
            return evidence_failure(Kind::invalid_input,
                                    "native link argv contains an empty, unresolved, or over-bound token");
        }
    }
    // Many tokens within their own limit can still break this one: 32 tokens of 32,768 bytes make
    // exactly 1,048,576 and pass, while 33 make 1,081,344 and fail.
    if (total > k_max_argv_bytes) {
        return evidence_failure(Kind::bound_exceeded, "native link argv exceeds its bounded byte contract");
    }
    return check_response_records(evidence);
}

EvidenceResult<void> validate_esp32_library_manifest(const Esp32LibraryRelinkManifest& manifest) {
    if (!header_holds(manifest)) {
        return evidence_failure(Kind::invalid_input, "manifest header does not describe a bounded ESP32 library graph");
    }
    // Comes before the units, whose root indexes mean something only against a valid list of
    // roots.
    if (auto roots = check_roots(manifest); !roots) {
        return roots;
    }
    if (auto link = validate_esp32_native_link_evidence(manifest.native_link); !link) {
        return link;
    }
    const auto& sketch = manifest.sketch;
    // Pointers keep the digests from being copied; they point into the manifest, which outlives
    // the loop.
    for (const std::string* digest :
         {&manifest.ccdb.sha256, &manifest.command_graph_sha256, &sketch.source.sha256, &sketch.object.sha256,
          &sketch.depfile.sha256, &sketch.command_sha256, &manifest.core_archive.sha256,
          &manifest.ordered_link_inputs_sha256}) {
        if (!hash::is_sha256_hex(*digest)) {
            return evidence_failure(Kind::invalid_input, "manifest contains a malformed SHA-256 field");
        }
    }
    for (const auto& unit : manifest.library_units) {
        // The index is zero-based, so with one root only 0 is accepted. Code that runs after
        // validation can use it on library_roots without another range check.
        if (unit.library_root_index.value >= manifest.library_roots.size() || !hash::is_sha256_hex(unit.source.sha256) ||
            !hash::is_sha256_hex(unit.object.sha256) || !hash::is_sha256_hex(unit.depfile.sha256) ||
            !hash::is_sha256_hex(unit.command_sha256) || !dependencies_hold(unit.dependencies)) {
            return evidence_failure(Kind::invalid_input, "manifest contains a malformed library translation unit");
        }
    }
    if (!dependencies_hold(sketch.dependencies)) {
        return evidence_failure(Kind::invalid_input, "manifest contains malformed sketch dependency evidence");
    }
    return {};
}

EvidenceResult<std::string> write_esp32_library_manifest(const Esp32LibraryRelinkManifest& manifest) {
    // Validation comes first so that a malformed manifest never becomes bytes that could be
    // stored.
    if (auto valid = validate_esp32_library_manifest(manifest); !valid) {
        return std::unexpected(valid.error());
    }
    std::string bytes = json::serialize(manifest, json::Layout::pretty);
    // The size is known only after serializing, and the white space of the pretty layout counts
    // towards it. The reader has the same limit, so it never refuses for its size what was written
    // here.
    if (bytes.size() > k_max_manifest_bytes) {
        return evidence_failure(Kind::bound_exceeded, "ESP32 library manifest exceeds its byte bound");
    }
    return bytes;
}

EvidenceResult<Esp32LibraryRelinkManifest> read_esp32_library_manifest(std::string_view bytes) {
    // Tested before parsing, so the parser never gets an empty or oversized text.
    if (bytes.empty() || bytes.size() > k_max_manifest_bytes) {
        return evidence_failure(Kind::bound_exceeded,
                                "ESP32 library manifest byte length is outside the bounded contract");
    }
    auto manifest = documents::deserialize_esp32_library_relink_manifest(bytes);
    if (!manifest) {
        return evidence_failure(Kind::invalid_input,
                                "ESP32 library manifest JSON is invalid: " + manifest.error().message);
    }
    // Well-formed JSON can still break the rules, for example with a root index past the end, so a
    // parsed manifest is not returned until it passes the writer's checks.
    if (auto valid = validate_esp32_library_manifest(*manifest); !valid) {
        return std::unexpected(valid.error());
    }
    return *std::move(manifest);
}

}  // namespace zarn::engine::native_relink::esp32
