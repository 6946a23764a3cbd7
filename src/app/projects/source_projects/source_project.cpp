/*
 * Loads and saves single-file sketches, either .ino text that may begin with a board comment or
 * .zarnsrc JSON, both held in memory as a SourceDocument. Opening picks the kind by extension,
 * reads a bounded number of bytes, requires UTF-8, drops byte-order marks, parses by kind and
 * validates. Saving validates the document first, then compares the hash of the bytes on disk with
 * the revision the caller expects, and only then replaces the file atomically. The revision in
 * each result is the SHA-256 of the whole file, so it is what the next save must present.
 */
#include "app/projects/source_projects/source_project.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "app/projects/document/build_target_check.hpp"
#include "app/projects/document/project_document.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using state_documents::ProjectBuildTarget;

namespace {

constexpr std::string_view k_too_large = "文件超过 8 MiB 上限";
// The one bound a source meets, whatever its file's size: an opened file too large to read holds more
// code than that too.
constexpr std::string_view k_code_too_large = "源码超过 1 MiB 上限";
constexpr std::string_view k_code_holds_nul = "源码不能包含空字符";

std::string system_text(int error) {
    return platform::fs::SystemError{error}.text();
}

// At most one byte over the limit is read, so a file that grows while it is read is still refused
// without being read whole, with `too_large`.
Result<std::string> read_source_project_file(const fs::path& path, std::string_view too_large) {
    // The page's paths come resolved: a link on the way now is one put there since the check.
    const auto opened = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::refuse_any_link);
    if (!opened) {
        return fail(platform::fs::open_error_text(opened.error()));
    }
    const platform::fs::Fd& file = *opened;
    struct stat status {};
    if (disk::look(file.get(), status) != 0) {
        return fail(system_text(errno));
    }
    // Spares the read when the file is already too large at opening. The loop below counts again,
    // because this size is only a snapshot.
    if (static_cast<std::uint64_t>(status.st_size) > k_max_source_project_file_bytes) {
        return fail(std::string(too_large));
    }
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= k_max_source_project_file_bytes) {
        // Leaves room for exactly one byte past the limit: with 8388608 bytes held, one more is
        // asked for. A count of zero then means the file just fits, while one byte ends the loop
        // and leads to the refusal.
        const std::size_t wanted =
            std::min(sizeof buffer, k_max_source_project_file_bytes + 1 - bytes.size());
        const ssize_t count = ::read(file.get(), buffer, wanted);
        if (count < 0) {
            // A signal interrupted the call before it moved any data, so the same read is simply
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            return fail(system_text(errno));
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return fail(std::string(too_large));
}

// The line at `at` up to its line feed, the carriage returns at its end removed; `at` moves past it.
std::string_view next_line(std::string_view text, std::size_t& at) {
    if (at >= text.size()) {
        // One past the size marks that no line is left, while exactly the size means the text
        // ended with a line feed. For "a\n" the first call leaves `at` at 2, the size; for "a" it
        // leaves 2, one past the size.
        at = text.size() + 1;
        return {};
    }
    const std::size_t end = text.find('\n', at);
    std::string_view line =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    while (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

SourceDocument new_source_document(std::string code, std::optional<ProjectBuildTarget> target) {
    return SourceDocument{.format = std::string(state_documents::k_source_document_format),
                          .schema_version = state_documents::k_source_document_schema_version,
                          .code = std::move(code),
                          .target = std::move(target)};
}

}  // namespace

Result<SourceProjectKind> classify_source_project_file(const fs::path& path) {
    const std::string extension = text::to_ascii_lowercase(path.extension().string());
    if (extension == ".zarnsrc") {
        return SourceProjectKind::zarnsrc;
    }
    if (extension == ".ino") {
        return SourceProjectKind::ino;
    }
    return fail("仅支持 .ino 源码和 .zarnsrc 源码工程");
}

namespace {

// The build target of an .ino header. Headers the page once wrote give a board without a package of
// its own a null "boardPackageId": read as the id such a board has, the board itself.
Result<ProjectBuildTarget> read_ino_target(std::string_view text) {
    auto target = json::read_document<ProjectBuildTarget>(text);
    if (target) {
        return target;
    }
    auto value = json::parse(text);
    json::Object* members = value && value->kind() == json::Kind::object ? &value->as_object() : nullptr;
    json::Value* id = members ? members->find("boardPackageId") : nullptr;
    const json::Value* board = members ? members->find("board") : nullptr;
    // Repairs one shape only: an id that is present and null beside a board that is a string.
    // Anything else, a missing id included, returns the error of the first strict read.
    if (id == nullptr || !id->is_null() || board == nullptr || board->kind() != json::Kind::string) {
        return target;
    }
    *id = *board;
    // Reads the patched JSON through the same strict reader, so the other members are still
    // checked. A board "arduino:avr:nano" with a null id reads as if the id were
    // "arduino:avr:nano" too.
    return json::read_document<ProjectBuildTarget>(json::write(*value));
}

}  // namespace

Result<SourceDocument> read_ino_document(std::string_view text) {
    std::size_t at = 0;
    // Without the exact marker as its first line the whole text is code, the empty text included,
    // and the document has no target.
    if (next_line(text, at) != k_ino_marker_line) {
        return new_source_document(std::string(text), std::nullopt);
    }
    const std::string_view comment = next_line(text, at);
    // The third line is consumed and tested before the comment itself is judged. A text that ends
    // right after the comment passes, since next_line gives an empty line past the end.
    if (!next_line(text, at).empty()) {
        return fail("源码中的 Zarn 板卡配置注释损坏");
    }
    if (!comment.starts_with("// ")) {
        return fail("源码板卡配置格式错误");
    }
    auto target = read_ino_target(comment.substr(3));
    if (!target) {
        return fail("源码板卡配置损坏：{}", target.error().message);
    }
    // `at` can be one past the size when the text stopped inside the header, and substr throws for
    // such a position, so that case gives empty code instead.
    return new_source_document(at <= text.size() ? std::string(text.substr(at)) : std::string(),
                               std::move(*target));
}

Result<void> validate_source_document(const SourceDocument& document) {
    // Format and version come first, so limits and target are judged only for a layout this code
    // knows.
    if (document.format != state_documents::k_source_document_format ||
        document.schema_version != state_documents::k_source_document_schema_version) {
        return fail("不支持的源码工程版本");
    }
    if (document.code.size() > k_max_source_project_code_bytes) {
        return fail(std::string(k_code_too_large));
    }
    if (document.code.find('\0') != std::string::npos) {
        return fail(std::string(k_code_holds_nul));
    }
    if (!document.target) {
        return {};
    }
    const ProjectBuildTarget& target = *document.target;
    return validate_project_build_target(json::serialize(target), target.board, target.board_package_id,
                                         json::serialize(target.options));
}

std::string source_project_bytes(const SourceDocument& document, SourceProjectKind kind) {
    if (kind == SourceProjectKind::zarnsrc) {
        return state_documents::serialize_source_document(document);
    }
    if (!document.target) {
        return document.code;
    }
    // The two line feeds after the comment make the empty third line that read_ino_document
    // insists on. The code follows byte for byte, its own line ends kept.
    return std::string(k_ino_marker_line) + "\n// " + json::serialize(*document.target) + "\n\n" +
           document.code;
}

Result<SourceProjectFile> open_source_project(const fs::path& path) {
    const SourceProjectKind kind = ZARN_TRY(classify_source_project_file(path));
    const std::string bytes = ZARN_TRY(read_source_project_file(path, k_code_too_large));
    if (!text::is_valid_utf8(bytes)) {
        return fail("源码必须使用 UTF-8 编码");
    }
    // The marks are dropped for parsing only; the hash below still covers `bytes` as they lie on
    // disk.
    const std::string_view text = without_byte_order_marks(bytes);
    SourceDocument document;
    if (kind == SourceProjectKind::zarnsrc) {
        auto read = state_documents::deserialize_source_document(text);
        if (!read) {
            return fail("源码工程损坏：{}", read.error().message);
        }
        document = std::move(*read);
    } else {
        document = ZARN_TRY(read_ino_document(text));
    }
    ZARN_TRY(validate_source_document(document));
    return SourceProjectFile{path.string(), hash::sha256_hex(bytes), std::move(document)};
}

Result<SourceProjectFile> save_source_project(SourceProjectSaveLock& lock, const fs::path& path,
                                              const SourceDocument& document,
                                              const std::optional<std::string>& expected_revision) {
    // Held until the return, so no other save through this lock can slip between the revision
    // check and the write.
    auto guard = lock.lock();
    if (guard.damaged()) {
        return fail("源码保存状态不可用");
    }
    const SourceProjectKind kind = ZARN_TRY(classify_source_project_file(path));
    ZARN_TRY(validate_source_document(document));
    if (!disk::exists(path)) {
        if (expected_revision) {
            return fail("原文件已被移动或删除，请另存为新文件");
        }
    } else {
        // The bound here is on the file being replaced, not on the code being saved, hence the
        // file-size text. A file that cannot be read whole cannot be compared, so it is not
        // replaced.
        const std::string current = ZARN_TRY(read_source_project_file(path, k_too_large));
        // An absent expected revision never equals a string, so an existing file is also refused
        // when the caller believed the name was free.
        if (expected_revision != hash::sha256_hex(current)) {
            return fail("文件已存在或被外部修改。请重新打开核对，或另存为新文件，避免覆盖。");
        }
    }
    const std::string bytes = source_project_bytes(document, kind);
    // JSON escaping can make the output longer than the code it holds, so the final bytes are held
    // to the limit that a later read applies.
    if (bytes.size() > k_max_source_project_file_bytes) {
        return fail("序列化工程超过 8 MiB 上限");
    }
    ZARN_TRY(platform::fs::write_resolved_file_atomically(path, bytes));
    return SourceProjectFile{path.string(), hash::sha256_hex(bytes), document};
}

}  // namespace zarn::app::projects
