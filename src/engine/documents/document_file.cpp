/*
 * Moves stored documents between disk and memory: reads are bounded and checked before parsing,
 * and writes serialize the whole value before the file is replaced.
 */
#include "engine/documents/document_file.hpp"

#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::documents {

Result<std::string> read_document_text(const std::filesystem::path& path, std::size_t max_bytes) {
    std::string text = ZARN_TRY(platform::fs::read_regular_file_bounded(path, max_bytes));
    // Covers the whole text, so a bad byte fails even inside a member the parser would skip.
    if (!text::is_valid_utf8(text)) {
        return fail("stream did not contain valid UTF-8");
    }
    return text;
}

Result<void> write_document_file(const std::filesystem::path& path, const json::Value& document,
                                 json::Layout layout) {
    return platform::fs::write_file_atomically(path, json::write(document, layout));
}

}  // namespace zarn::engine::documents
