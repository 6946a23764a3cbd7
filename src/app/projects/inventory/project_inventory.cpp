/*
 * Loads a project document through a fixed chain of checks (regular file, extension, reading, JSON
 * syntax, document rules) and returns the checked value, or the message of the first check that
 * fails.
 */
#include "app/projects/inventory/project_inventory.hpp"

#include "app/projects/document/project_document.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

Result<json::Value> read_project_inventory(const fs::path& path, std::string_view label) {
    // Comes before the extension test, so a directory called folder.zarn is reported as not being
    // a file.
    if (!disk::is_file(path)) {
        return fail("{} project is not an existing single-file .zarn/.dovrel document: {}", label,
                    path.string());
    }
    if (!has_project_document_extension(path)) {
        return fail("{} project must use .zarn or .dovrel: {}", label, path.string());
    }
    const auto text = read_project_text(path);
    if (!text) {
        return fail("Failed to read {} project '{}': {}", label, path.string(), text.error().message);
    }
    // JSON syntax has no place for a leading byte order mark, so marks are removed before parsing.
    auto document = json::parse(without_byte_order_marks(*text), json::Utf8Check::strings_taken);
    if (!document) {
        return fail("{} project '{}' is invalid JSON: {}", label, path.string(), document.error().message);
    }
    auto checked = check_project_document(std::move(*document));
    if (!checked) {
        return fail("{} project '{}' is invalid: {}", label, path.string(), checked.error().message);
    }
    return std::move(*checked);
}

}  // namespace zarn::app::projects
