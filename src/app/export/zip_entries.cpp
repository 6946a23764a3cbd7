#include "app/export/zip_entries.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/export/export_files.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::exports {

namespace fs = platform::fs;

Result<OpenedExport> open_export_archive(std::string_view path, std::uint64_t max_bytes,
                                         std::uint64_t max_entries, const OpenTexts& texts) {
    const std::string trimmed(text::trim_white_space(path));
    const auto status = fs::stat_no_follow(trimmed);
    if (!status) {
        return fail(fmt::format(fmt::runtime(texts.check), trimmed, status.error().message));
    }
    if (!S_ISREG(status->st_mode)) {
        return fail(std::string(texts.not_file));
    }
    if (status->st_size <= 0 || static_cast<std::uint64_t>(status->st_size) > max_bytes) {
        return fail(std::string(texts.bad_size));
    }
    const auto file = fs::open_ordinary_file(trimmed, fs::FinalLink::refuse);
    if (!file) {
        return fail(file.error().code == fs::k_not_ordinary_file || file.error().code == ELOOP
                        ? std::string(texts.not_file)
                        : fmt::format(fmt::runtime(texts.open), file.error().text()));
    }
    auto directory = platform::archive::read_zip_directory(*file, max_entries);
    if (!directory) {
        return fail(fmt::format(fmt::runtime(texts.structure), directory.error().message));
    }
    if (!*directory) {
        return fail(fmt::format(fmt::runtime(texts.structure), "not a ZIP file"));
    }
    if ((*directory)->entry_count > max_entries) {
        return fail(std::string(texts.too_many));
    }
    // The bytes come from the same open file as the directory, so both describe one version of it.
    auto bytes = read_capped(*file, max_bytes);
    if (!bytes) {
        return fail(fmt::format(fmt::runtime(texts.open), bytes.error().text()));
    }
    if (bytes->size() > max_bytes) {
        return fail(std::string(texts.bad_size));
    }
    auto reader = platform::archive::ZipMemoryReader::open(std::move(*bytes));
    if (!reader) {
        return fail(fmt::format(fmt::runtime(texts.structure), reader.error().message));
    }
    if (reader->entry_count() != (*directory)->entries.size()) {
        return fail(fmt::format(fmt::runtime(texts.structure), "the entry counts of the directory disagree"));
    }
    return OpenedExport{std::move(**directory), std::move(*reader)};
}

}  // namespace zarn::app::exports
