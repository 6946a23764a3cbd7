/*
 * Validates a JSON source map against the exact code it claims to describe, rewrites it in a
 * uniform layout and stores it in the build folder. normalize_compile_sourcemap runs its checks
 * from cheap to costly and stops at the first failure, handing each mapping to check_mapping. Its
 * result is meant as the input of save_compile_sourcemap, which writes the text without looking at
 * it again. An absent map passes through both steps as an empty optional, which is a success and
 * not an error.
 */
#include "app/compile/source_map/source_map.hpp"

#include <algorithm>
#include <array>

#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::compile {

namespace disk = platform::fs::disk;

namespace {

// Compared exactly, letter case included: "setup" passes and "Setup" does not.
constexpr std::array<std::string_view, 5> k_sections = {"setup", "loop", "definition", "expression",
                                                        "unknown"};
constexpr std::array<std::string_view, 4> k_confidences = {"exact", "high", "medium", "low"};
// Counted in bytes, so text outside ASCII reaches the limit with fewer characters.
constexpr std::size_t k_block_text_max_bytes = 512;

// A member of another kind counts as absent, so "version": 1.0 is refused just like a missing
// version.
std::optional<std::uint64_t> unsigned_member(const json::Object& object, std::string_view key) {
    const json::Value* value = json::find_member(object, key, json::Kind::u64);
    return value != nullptr ? std::optional(value->as_u64()) : std::nullopt;
}

std::string slash_form(std::string_view text) {
    return text::replace_all(std::string(text), "\\", "/");
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The sketch file the map names, in its compared form; none when it is not one safe ".ino" file.
std::optional<std::string> safe_sketch_file(std::string_view file) {
    const std::string form = slash_form(text::trim_white_space(file));
    const std::vector<std::string_view> segments = text::split_all(form, '/');
    // The length test must come first, since size() - 4 would wrap around for a shorter name. ".."
    // is refused only as a whole segment: "../sketch.ino" fails, "a..b.ino" passes.
    if (form.size() < 4 || has_nul(form) ||
        text::to_ascii_lowercase(std::string_view(form).substr(form.size() - 4)) != ".ino" ||
        std::ranges::find(segments, "..") != segments.end()) {
        return std::nullopt;
    }
    return form;
}

bool is_one_of(std::string_view value, const auto& allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

bool is_block_text(const json::Object& mapping, std::string_view key) {
    const json::Value* value = mapping.find(key);
    if (value == nullptr || value->kind() != json::Kind::string) {
        return false;
    }
    const std::string& text = value->as_string();
    return !text.empty() && text.size() <= k_block_text_max_bytes && !has_nul(text);
}

// Checks one element; `file` is the map's own file name as safe_sketch_file returned it, and
// `index` counts from 0 and only serves the error text.
Result<void> check_mapping(const json::Value& element, std::size_t index, std::string_view file,
                           std::uint64_t line_count) {
    if (element.kind() != json::Kind::object) {
        return fail("zarn-sourcemap mapping {} must be an object", index);
    }
    const json::Object& mapping = element.as_object();
    const std::uint64_t start = unsigned_member(mapping, "lineStart").value_or(0);
    const std::uint64_t end = unsigned_member(mapping, "lineEnd").value_or(0);
    // Lines count from 1, so 0 can stand for a missing or mistyped member. With 5 lines the spans
    // 2 to 2 and 5 to 5 pass, while 3 to 2 and 2 to 6 fail.
    if (start == 0 || end < start || end > line_count) {
        return fail("zarn-sourcemap mapping {} has an invalid line span", index);
    }
    // Letter case and the kind of slash do not matter, but white space does: only the map's own
    // file name was trimmed. A missing name reads as "" and cannot match, as `file` has at least
    // four characters.
    if (text::to_ascii_lowercase(slash_form(json::string_or(mapping, "file", ""))) !=
        text::to_ascii_lowercase(file)) {
        return fail("zarn-sourcemap mapping {} targets another file", index);
    }
    for (const std::string_view key : {"blockId", "blockType"}) {
        if (!is_block_text(mapping, key)) {
            return fail("zarn-sourcemap mapping {} has invalid {}", index, key);
        }
    }
    // A missing section reads as "", which is not in the list; the confidence below works the same
    // way.
    if (!is_one_of(json::string_or(mapping, "section", ""), k_sections)) {
        return fail("zarn-sourcemap mapping {} has invalid section", index);
    }
    if (!is_one_of(json::string_or(mapping, "confidence", ""), k_confidences)) {
        return fail("zarn-sourcemap mapping {} has invalid confidence", index);
    }
    return {};
}

// The random part keeps two saves into the same folder from writing to the same temporary file.
Result<std::string> temp_name() {
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    return ".zarn-sourcemap-" + uuid::to_hyphenated_text(id) + ".tmp";
}

}  // namespace

Result<std::optional<std::string>> normalize_compile_sourcemap(
    std::string_view code, const std::optional<std::string>& source_map_json) {
    const std::string_view text =
        source_map_json ? text::trim_white_space(*source_map_json) : std::string_view();
    if (text.empty()) {
        return std::nullopt;
    }
    // Tested before parsing, so that an oversized text costs no parsing work. Surrounding white
    // space does not count towards the limit.
    if (text.size() > k_source_map_max_bytes) {
        return fail("zarn-sourcemap.json exceeds the 8 MiB safety limit");
    }
    const Result<json::Value> parsed = json::parse(text);
    if (!parsed) {
        return fail("Invalid zarn-sourcemap.json: {}", parsed.error().message);
    }
    if (parsed->kind() != json::Kind::object) {
        return fail("zarn-sourcemap.json must be an object");
    }
    const json::Object& map = parsed->as_object();
    // An absent version compares unequal to 1, so it needs no test of its own.
    if (json::string_or(map, "schema", "") != "zarn-sourcemap" || unsigned_member(map, "version") != 1u) {
        return fail("Unsupported zarn-sourcemap schema or version");
    }
    // The map may spell its digest in upper case. The digest covers the bytes of the code as they
    // are, so a changed line ending alone is enough for a mismatch.
    if (text::to_ascii_lowercase(json::string_or(map, "codeSha256", "")) != hash::sha256_hex(code)) {
        return fail("zarn-sourcemap code SHA-256 does not match the exact compile source");
    }
    const std::optional<std::string> file = safe_sketch_file(json::string_or(map, "file", ""));
    if (!file) {
        return fail("zarn-sourcemap file must identify one safe Arduino .ino sketch");
    }
    // The text after the last line feed counts as a line even when empty: "a" has 1 line, "a\n"
    // has 2 and empty code has 1.
    const std::uint64_t line_count = std::ranges::count(code, '\n') + 1;
    if (unsigned_member(map, "lineCount") != line_count) {
        return fail("zarn-sourcemap lineCount does not match the exact compile source");
    }
    const json::Value* mappings = map.find("mappings");
    if (mappings == nullptr || mappings->kind() != json::Kind::array) {
        return fail("zarn-sourcemap mappings must be an array");
    }
    if (mappings->as_array().size() > k_source_map_max_mappings) {
        return fail("zarn-sourcemap contains too many mappings");
    }
    for (std::size_t index = 0; index < mappings->as_array().size(); ++index) {
        ZARN_TRY(check_mapping(mappings->as_array()[index], index, *file, line_count));
    }
    // Writes the parsed document itself and not the checked values, so unknown members and the
    // digest's letter case survive.
    return json::write(*parsed, json::Layout::pretty_sorted);
}

// The temporary file is created in the build folder itself, because a rename works only within one
// file system. Until the move, an earlier map stays as it was, so a failed write does not damage
// it.
Result<std::optional<std::filesystem::path>> save_compile_sourcemap(
    const std::filesystem::path& build_dir, const std::optional<std::string>& normalised) {
    if (!normalised) {
        return std::nullopt;
    }
    std::error_code error;
    // The folder has to exist already; it is not created here.
    if (!disk::is_folder(build_dir)) {
        return fail("Cannot save zarn-sourcemap.json because build directory is missing: {}",
                    build_dir.string());
    }
    // rename(2) replaces the old file in one step, so it never has to be moved aside first.
    auto temp = platform::fs::TempFile::create(build_dir, ZARN_TRY(temp_name()));
    if (!temp) {
        return fail(temp.error().text());
    }
    if (const auto written = platform::fs::write_all(temp->file(), *normalised); !written) {
        return fail(written.error().text());
    }
    if (const auto moved = temp->move_into_place(k_source_map_file_name, platform::fs::ExistingFile::replace);
        !moved) {
        return fail(moved.error().text());
    }
    // Reached only once the move has succeeded; a failed write or move returns earlier and
    // destroys `temp` unreleased.
    temp->release();
    return build_dir / k_source_map_file_name;
}

}  // namespace zarn::app::compile
