/*
 * Vets a drafted library held in memory, then turns it into a folder on disk. The check runs names
 * and sizes first, because the later steps read library.json, blocks/blocks.json and
 * zarn-blocks.json with `at` and depend on their presence. The id read from library.json is then
 * passed to the block check, which holds the block types to it. Staging does not repeat these
 * checks and joins the paths as given, so a file set must pass the check before it is staged. Once
 * written, the package goes through the disk limits and the quality gate, and its digest is taken
 * last.
 */
#include "app/ai/library_candidates/candidate_files.hpp"

#include <array>
#include <regex>
#include <set>

#include "app/quality/content/package_content.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;

// This limit and the three below are inclusive: each is compared with `>`, so 32 files pass and 33
// fail.
constexpr std::size_t k_max_files = 32;
constexpr std::size_t k_max_total_bytes = 480000;
constexpr std::size_t k_max_file_bytes = 256000;
constexpr std::size_t k_max_blocks = 24;

struct FixedFile {
    std::string_view path;
    bool required;
};
// The table's order decides which missing file is named first, so an empty set reports
// library.json. Keep the array size equal to the number of rows: a spare element would have an
// empty path, which `allowed_path` would then accept.
constexpr std::array<FixedFile, 9> k_fixed_files{{
    {"library.json", true},
    {"library.properties", false},
    {"zarn-blocks.json", true},
    {"blocks/blocks.json", true},
    {"blocks/zarn-generator.json", true},
    {"blocks/toolbox.json", true},
    {"README.md", true},
    {"LICENSE", true},
    {k_compile_check_path, true},
}};

// The source pattern admits no second slash, so "src/main.cpp" passes while "src/sub/main.cpp" and
// "src/x.ino" do not. A source's base name is one letter plus up to 80 more characters.
bool allowed_path(const std::string& path) {
    static const std::regex source(R"(^src/[A-Za-z][A-Za-z0-9_]{0,80}\.(h|hpp|c|cpp)$)");
    return std::ranges::any_of(k_fixed_files, [&](const FixedFile& fixed) { return fixed.path == path; }) ||
           std::regex_match(path, source);
}

bool is_library_id(const std::string& id) {
    static const std::regex pattern("^zarn_ai_[a-f0-9]{12}$");
    return std::regex_match(id, pattern);
}

Result<void> check_names_and_sizes(const LibraryFiles& files) {
    std::size_t total = 0;
    // The sizes are summed before any single file is judged, so an oversized set is reported as
    // such even when one of its files is also invalid.
    for (const auto& [path, text] : files) {
        total += text.size();
    }
    if (files.size() > k_max_files || total > k_max_total_bytes) {
        return fail(std::string(k_library_too_large));
    }
    std::set<std::string> lowered;
    for (const auto& [path, text] : files) {
        // Names that differ only in case would land on one file where the file system ignores
        // case. `insert` reports the second of such a pair, and the map's byte order makes that
        // the lower-case one: "src/Led.h" is taken first, "src/led.h" is refused.
        if (!allowed_path(path) || text.size() > k_max_file_bytes || text.contains('\0') ||
            !lowered.insert(text::to_ascii_lowercase(path)).second) {
            return fail(std::string(k_invalid_library_file) + path);
        }
    }
    for (const FixedFile& fixed : k_fixed_files) {
        if (fixed.required && !files.contains(std::string(fixed.path))) {
            return fail("Missing " + std::string(fixed.path));
        }
    }
    return {};
}

Result<void> check_blocks(const LibraryFiles& files, const std::string& id) {
    const json::Value blocks = ZARN_TRY(json::parse(files.at("blocks/blocks.json")));
    if (blocks.kind() != json::Kind::array) {
        return fail(std::string(k_expected_block_array));
    }
    const json::Array& list = blocks.as_array();
    if (list.empty() || list.size() > k_max_blocks) {
        return fail(std::string(k_invalid_block_count));
    }
    for (const json::Value& block : list) {
        // For an element that is no object both pointers stay null, which makes `own_type` false;
        // the `||` below then stops before `object` is dereferenced.
        const json::Object* object = block.kind() == json::Kind::object ? &block.as_object() : nullptr;
        const json::Value* type = object != nullptr ? object->find("type") : nullptr;
        // The underscore belongs to the prefix: with the id zarn_ai_0123456789ab the type
        // "zarn_ai_0123456789ab_led" passes, and the bare id does not.
        const bool own_type =
            type != nullptr && type->kind() == json::Kind::string && type->as_string().starts_with(id + "_");
        // The presence of the key counts, not its value, so `"mutator":null` is refused too.
        if (!own_type || object->find("extensions") != nullptr || object->find("mutator") != nullptr ||
            object->find("onchange") != nullptr) {
            return fail(std::string(k_block_not_declarative));
        }
    }
    return {};
}

bool is_text(const json::Object& object, std::string_view key, std::string_view expected) {
    const json::Value* value = object.find(key);
    return value != nullptr && value->kind() == json::Kind::string && value->as_string() == expected;
}

Result<void> check_entry_points(const LibraryFiles& files) {
    const json::Value manifest = ZARN_TRY(json::parse(files.at("zarn-blocks.json")));
    const json::Value* entry = json::find_member(manifest, "entrypoints");
    const json::Object* points =
        entry != nullptr && entry->kind() == json::Kind::object ? &entry->as_object() : nullptr;
    // Three matching members in an object of size three leave no room for a further entry point
    // such as "runtime".
    if (points == nullptr || points->size() != 3 || !is_text(*points, "blocks", "blocks/blocks.json") ||
        !is_text(*points, "generator", "blocks/zarn-generator.json") ||
        !is_text(*points, "toolbox", "blocks/toolbox.json")) {
        return fail(std::string(k_runtime_not_declarative));
    }
    return {};
}

}  // namespace

Result<std::string> check_ai_library_file_set(const LibraryFiles& files) {
    ZARN_TRY(check_names_and_sizes(files));
    const json::Value library = ZARN_TRY(json::parse(files.at("library.json")));
    const json::Value* id_value = json::find_member(library, "id");
    std::string id =
        id_value != nullptr && id_value->kind() == json::Kind::string ? id_value->as_string() : "";
    if (!is_library_id(id)) {
        return fail(std::string(k_invalid_namespace));
    }
    ZARN_TRY(check_blocks(files, id));
    ZARN_TRY(check_entry_points(files));
    return id;
}

Result<AiLibraryCandidate> stage_ai_library_candidate(const fs::path& candidate_folder,
                                                      const LibraryFiles& files,
                                                      AiLibraryCandidate identity) {
    const fs::path package = candidate_folder / "package";
    std::error_code error;
    fs::create_directories(package, error);
    if (error) {
        return fail(error.message());
    }
    for (const auto& [path, text] : files) {
        // Needed for each file because paths may be nested, as the compile-check sketch is.
        fs::create_directories((package / path).parent_path(), error);
        if (error) {
            return fail(error.message());
        }
        ZARN_TRY(platform::fs::write_scratch_file(package / path, text));
    }
    // The limits are checked on the written tree before the gate runs over it.
    ZARN_TRY(quality::check_local_package_limits(package, quality::k_ai_candidate_limits));
    const records::PackageQualityReport report =
        quality::run_package_quality_gate(package, quality::BlockManifest::required);
    if (std::optional<std::string> rejection = quality::format_quality_rejection(report)) {
        return fail(std::move(*rejection));
    }
    // Reached only after the gate passed, so a rejected package gets no report from here.
    ZARN_TRY(quality::write_quality_report(package, report));
    identity.folder = candidate_folder;
    // Computed after the report is in place, so the digest describes the tree that later
    // comparisons will read.
    identity.content_sha256 = ZARN_TRY(quality::compute_package_content_sha256(package));
    // A newly staged candidate starts with no state of its own, whatever flags the caller's
    // `identity` carried; its other fields pass through unchanged.
    identity.verified = identity.compiling = identity.installed = false;
    return identity;
}

}  // namespace zarn::app::ai::library_candidates
