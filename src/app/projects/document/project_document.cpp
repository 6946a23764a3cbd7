/*
 * Checks, reads and prepares project documents held as JSON. The full check goes through identity,
 * members and build target in that order, and only a document that passes all three is stamped
 * with the current identity and can be written out as text. Before a save the build target is
 * settled on its own; afterwards the file is read back and its options compared. The remaining
 * functions count blocks, salvage values from damaged text, and tidy texts and paths.
 */
#include "app/projects/document/project_document.hpp"

#include <fcntl.h>
#include <array>
#include <vector>

#include "app/projects/document/build_target_check.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::projects {

namespace disk = platform::fs::disk;

namespace {

// These members come as a set: a document has all three or none.
constexpr std::array<std::string_view, 3> k_identity_members{"format", "schema_version", "migration_version"};

// Takes the result of a find directly, so a missing member is simply not a string.
bool is_string(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::string;
}

// A version member must be a plain non-negative integer, and exactly the supported one.
Result<void> check_version_member(const json::Object& document, std::string_view key,
                                  std::uint64_t supported) {
    // The member must exist, as the result of find is dereferenced untested; check_identity calls
    // this only after it has found all three identity members.
    const json::Value& value = *document.find(key);
    if (value.kind() != json::Kind::u64) {
        return fail("Zarn project {} must be a positive integer", key);
    }
    // Older and newer versions are refused alike: with 1 supported, both 0 and 2 fail.
    if (value.as_u64() != supported) {
        return fail("Unsupported Zarn Project Format {} {}; this Zarn build supports exactly {}", key,
                    value.as_u64(), supported);
    }
    return {};
}

Result<void> check_identity(const json::Object& document) {
    // A count of 0 means the earlier layout and is accepted, 1 or 2 is an incomplete identity, and
    // 3 goes on to the value checks.
    std::size_t present = 0;
    for (const std::string_view key : k_identity_members) {
        present += document.find(key) != nullptr ? 1 : 0;
    }
    if (present == 0) {
        return {};
    }
    if (present < k_identity_members.size()) {
        return fail(
            "Incomplete Zarn Project Format identity; format, schema_version and migration_version must "
            "appear "
            "together");
    }
    const json::Value* format = document.find("format");
    if (!is_string(format) || format->as_string() != k_project_format) {
        // The placeholder keeps as_string from being called on a value that is not a string.
        return fail("Unsupported project format {}; expected {}",
                    is_string(format) ? format->as_string() : "(non-string)", k_project_format);
    }
    ZARN_TRY(check_version_member(document, "schema_version", k_project_schema_version));
    return check_version_member(document, "migration_version", k_project_migration_version);
}

Result<void> check_members(const json::Object& document) {
    for (const std::string_view key : {"name", "board", "xml"}) {
        const json::Value* value = document.find(key);
        if (value == nullptr) {
            return fail("Zarn project is missing required field '{}'", key);
        }
        if (!is_string(value)) {
            return fail("Zarn project field '{}' must be a string", key);
        }
        // Blank xml is let through, because an empty workspace is a valid project;
        // count_workspace_blocks gives 0 for it.
        if (key != "xml" && text::trim_white_space(value->as_string()).empty()) {
            return fail("Zarn project field '{}' must not be empty", key);
        }
    }
    for (const std::string_view key : {"board_package_id", "created_at", "code", "options"}) {
        const json::Value* value = document.find(key);
        // These fields may be left out, but a null is a present value that is not a string and is
        // refused.
        if (value != nullptr && !is_string(value)) {
            return fail("Zarn project field '{}' must be a string", key);
        }
    }
    const json::Value* packages = document.find("zarn_block_packages");
    if (packages != nullptr && packages->kind() != json::Kind::object) {
        return fail("Zarn project field 'zarn_block_packages' must be an object");
    }
    return {};
}

// Builds a new object with the other members in their order; a key that is not there gives a plain
// copy.
json::Object without_member(const json::Object& object, std::string_view key) {
    json::Object rest;
    for (const json::Member& member : object) {
        if (member.key != key) {
            rest.set(member.key, member.value);
        }
    }
    return rest;
}

// The block the user placed in an input or after a block. A shadow is the input's default value,
// drawn by the editor on its own, and counts as no block.
const json::Value* occupant(const json::Value& connection) {
    // A connection that is not an object is treated as empty. What is returned points into the
    // document and may be of any kind, so the caller checks that it is a block.
    if (connection.kind() != json::Kind::object) {
        return nullptr;
    }
    return connection.as_object().find("block");
}

}  // namespace

Result<json::Value> check_project_document(json::Value document) {
    if (document.kind() != json::Kind::object) {
        return fail(std::string(k_project_root_not_object_text));
    }
    // A reference into the document, so the members set below are part of the value returned.
    json::Object& object = document.as_object();
    ZARN_TRY(check_identity(object));
    ZARN_TRY(check_members(object));
    // Only success or failure matters here. The sorted text is dropped, and the document keeps its
    // build target as it was read.
    ZARN_TRY(parse_project_build_target(object));
    // Set after all checks, so a document of the earlier layout gains its identity only once it
    // has passed. For one that already had it, the values are the same.
    object.set("format", json::Value(k_project_format));
    object.set("schema_version", json::Value(k_project_schema_version));
    object.set("migration_version", json::Value(k_project_migration_version));
    return document;
}

Result<void> validate_project_object(json::Object& document,
                                     const std::optional<std::string>& build_target_text) {
    if (!build_target_text) {
        // A failed check is no error here: if the user has since picked another board, the old
        // target no longer fits and is removed so that the save can go on.
        if (!parse_project_build_target(document)) {
            document = without_member(document, "build_target");
        }
        return {};
    }
    auto target = json::parse(*build_target_text);
    if (!target) {
        return fail("Invalid build target: {}", target.error().message);
    }
    // The target is stored before the check because the check reads it from the document along
    // with the board fields. After a failure the document therefore already holds the new target.
    document.set("build_target", std::move(*target));
    ZARN_TRY(parse_project_build_target(document));
    return {};
}

Result<std::string> inspect_project_document(json::Value document) {
    const json::Value checked = ZARN_TRY(check_project_document(std::move(document)));
    return json::write(checked, json::Layout::pretty_sorted);
}

Result<void> verify_saved_project(const std::filesystem::path& path, std::string_view expected_options) {
    // A project kept as a folder has its document in project.json inside it; any other path is the
    // document itself.
    const std::filesystem::path file = disk::is_folder(path) ? path / "project.json" : path;
    auto text = read_project_text(file);
    if (!text) {
        return fail("Save verification failed: cannot read '{}': {}", file.string(), text.error().message);
    }
    auto document = json::parse(*text);
    if (!document) {
        return fail("Save verification failed: invalid JSON in '{}': {}", file.string(),
                    document.error().message);
    }
    const json::Value* options = json::find_member(*document, "options");
    if (!is_string(options)) {
        return fail("Save verification failed: missing 'options' in '{}'", file.string());
    }
    // Compares the decoded string, not the JSON within it: options that differ only in spacing or
    // member order count as a mismatch.
    if (options->as_string() != expected_options) {
        return fail("Save verification failed: options mismatch in '{}'", file.string());
    }
    return {};
}

std::optional<std::uint64_t> count_workspace_blocks(const json::Object& document) {
    const json::Value* xml = document.find("xml");
    if (!is_string(xml)) {
        return std::nullopt;
    }
    const std::string_view workspace_text = text::trim_white_space(xml->as_string());
    // Blank text is a known count of zero, unlike the empty result, which means that the count is
    // unknown.
    if (workspace_text.empty()) {
        return 0;
    }
    const auto workspace = json::parse(workspace_text);
    if (!workspace || workspace->kind() != json::Kind::object) {
        return std::nullopt;
    }
    // The top-level blocks sit two levels down, as in {"blocks":{"blocks":[...]}}.
    const json::Value* outer = workspace->as_object().find("blocks");
    const json::Value* top_blocks = outer ? json::find_member(*outer, "blocks") : nullptr;
    if (top_blocks == nullptr || top_blocks->kind() != json::Kind::array) {
        return std::nullopt;
    }
    // Blocks still to visit are kept on this stack instead of in recursive calls, so a long chain
    // of next blocks does not deepen the call stack. The pointers refer into workspace, which
    // outlives the loop.
    std::vector<const json::Value*> stack;
    for (const json::Value& block : top_blocks->as_array()) {
        stack.push_back(&block);
    }
    std::uint64_t count = 0;
    while (!stack.empty()) {
        const json::Value& block = *stack.back();
        stack.pop_back();
        // One malformed block makes the whole count unknown, so a partial number is never
        // returned.
        if (block.kind() != json::Kind::object || !is_string(block.as_object().find("type"))) {
            return std::nullopt;
        }
        // A top block with a block in one input and another in next is counted first and pushes
        // two, giving 3. An input that holds only a shadow pushes nothing.
        ++count;
        const json::Object& members = block.as_object();
        if (const json::Value* inputs = members.find("inputs");
            inputs != nullptr && inputs->kind() == json::Kind::object) {
            for (const json::Member& input : inputs->as_object()) {
                if (const json::Value* inner = occupant(input.value)) {
                    stack.push_back(inner);
                }
            }
        }
        if (const json::Value* next = members.find("next"); next != nullptr) {
            if (const json::Value* inner = occupant(*next)) {
                stack.push_back(inner);
            }
        }
    }
    return count;
}

std::optional<std::string> find_json_member_text(std::string_view text, std::string_view key) {
    // With the quotes included, a search for name does not stop inside "filename". The key is
    // searched as given, without escaping.
    const std::string needle = "\"" + std::string(key) + "\"";
    const auto skip_white_space = [&](std::size_t at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                                    text[at] == '\f' || text[at] == '\r')) {
            ++at;
        }
        return at;
    };
    // The first occurrence followed by a string value wins: in a damaged text the name may also
    // appear earlier as a value or inside a list.
    for (std::size_t found = text.find(needle); found != std::string_view::npos;
         found = text.find(needle, found + needle.size())) {
        std::size_t at = skip_white_space(found + needle.size());
        // Without a colon this occurrence is a value or a list element, so the search goes on
        // behind it.
        if (at >= text.size() || text[at] != ':') {
            continue;
        }
        at = skip_white_space(at + 1);
        if (at >= text.size() || text[at] != '"') {
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && text[end] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. This step can carry end past the text's size, which the test below covers
            // with >=.
            end += text[end] == '\\' ? 2 : 1;
        }
        // A string that is cut off ends the search with no result; later occurrences are not
        // tried.
        if (end >= text.size()) {
            return std::nullopt;
        }
        // The slice holds both quotes and is thus a JSON document of its own, so the parser
        // decodes the escapes: "A\"B" comes back as A"B.
        auto literal = json::parse(text.substr(at, end - at + 1), json::Utf8Check::strings_taken);
        if (!literal || literal->kind() != json::Kind::string) {
            return std::nullopt;
        }
        return literal->as_string();
    }
    return std::nullopt;
}

std::string serialize_loaded_project(const LoadedProject& project) {
    return json::serialize(project);
}

std::string_view without_byte_order_marks(std::string_view text) {
    constexpr std::string_view k_bom = "\xEF\xBB\xBF";
    // Repeats because a text may carry several marks in a row. The result is a view into the
    // caller's text, which must outlive it.
    while (text.starts_with(k_bom)) {
        text.remove_prefix(k_bom.size());
    }
    return text;
}

bool has_project_document_extension(const std::filesystem::path& path) {
    // A file named just ".zarn" has no extension by the rules of std::filesystem, so it is not
    // taken for a project document.
    const std::string extension = text::to_ascii_lowercase(path.extension().string());
    return text::is_valid_utf8(extension) && (extension == ".zarn" || extension == ".dovrel");
}

std::string_view without_matching_quotes(std::string_view text) {
    // The size test keeps a lone quote from matching itself as both ends. Only the outer pair
    // goes, and a text of just two matching quotes becomes empty.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

Result<std::string> read_project_text(const std::filesystem::path& path) {
    // The page's paths come resolved: a link on the way now is one put there since the check.
    const auto file = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::refuse_any_link);
    if (!file) {
        return fail(platform::fs::open_error_text(file.error()));
    }
    // The bound is 64 << 20, or 67108864 bytes; the content comes back as raw bytes, with no check
    // of its encoding.
    auto content = platform::fs::read_bounded(*file, k_max_project_document_bytes, path);
    if (!content) {
        return fail(content.error().message);
    }
    return std::move(*content);
}

Result<std::string> read_project_utf8_text(const std::filesystem::path& path) {
    std::string text = ZARN_TRY(read_project_text(path));
    if (!text::is_valid_utf8(text)) {
        return fail("stream did not contain valid UTF-8");
    }
    return text;
}

std::string file_stem_or_untitled(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    // "arm.v2.zarn" gives "arm.v2". The stem is empty when the path ends in a separator.
    return stem.empty() || !text::is_valid_utf8(stem) ? "Untitled" : stem;
}

}  // namespace zarn::app::projects
