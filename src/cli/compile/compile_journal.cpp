/*
 * Keeps the set of running objects in memory and mirrors it to a file in the build folder, one
 * path per line. Recovery reads that file once and deletes what it names. From then on begin and
 * end change the set under a mutex and have write bring the file in line, where an empty set means
 * no file at all.
 */
#include "cli/compile/compile_journal.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/compile/object_reuse.hpp"
#include "cli/sketch/sketch.hpp"
#include "engine/libraries/library_fs.hpp"

namespace zarn::cli::compile {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_journal_name = "compiles.running";
constexpr std::size_t k_journal_limit = 16 * 1024 * 1024;

// Compares the paths as text, without following links on disk. For folder /b, /b/core/a.o becomes
// core/a.o and passes, /b/../x.o becomes ../x.o and fails, and /b itself becomes a lone dot and
// fails.
bool inside(const stdfs::path& folder, const stdfs::path& path) {
    const stdfs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

Result<CompileJournal> CompileJournal::recover(const stdfs::path& build_folder) {
    CompileJournal journal(build_folder / k_journal_name);
    const auto text = engine::libraries::read_file_bounded(journal.m_file, k_journal_limit);
    if (!text) {
        return journal;
    }
    std::size_t position = 0;
    while (position < text->size()) {
        // A last line without a newline ends at the text's size.
        const std::size_t end = std::min(text->find('\n', position), text->size());
        const stdfs::path object(text->substr(position, end - position));
        position = end + 1;
        if (!object.is_absolute() || !inside(build_folder, object)) {
            continue;
        }
        for (const stdfs::path& file : {object, dependency_file_of(object)}) {
            std::error_code error;
            // A file that was never written is no error here: remove just returns false.
            stdfs::remove(file, error);
            if (error) {
                return fail(fmt::format("Can't remove {} that an interrupted build left: {}", file.string(),
                                        error.message()));
            }
        }
    }
    std::error_code error;
    // The list goes last: if a deletion above fails, it stays for the next build to try again.
    stdfs::remove(journal.m_file, error);
    if (error) {
        return fail(fmt::format("Can't remove {}: {}", journal.m_file.string(), error.message()));
    }
    return journal;
}

Result<void> CompileJournal::begin(const std::vector<stdfs::path>& objects) {
    if (objects.empty()) {
        return {};
    }
    const std::lock_guard lock(*m_mutex);
    m_running.insert(objects.begin(), objects.end());
    return write();
}

Result<void> CompileJournal::end(const std::vector<stdfs::path>& objects) {
    const std::lock_guard lock(*m_mutex);
    std::size_t ended = 0;
    for (const stdfs::path& object : objects) {
        // An object that isn't listed counts 0, so ending only such objects leaves the file alone.
        ended += m_running.erase(object);
    }
    return ended == 0 ? Result<void>{} : write();
}

// The caller holds m_mutex.
Result<void> CompileJournal::write() const {
    if (m_running.empty()) {
        std::error_code error;
        stdfs::remove(m_file, error);
        if (error) {
            return fail(fmt::format("Can't remove {}: {}", m_file.string(), error.message()));
        }
        return {};
    }
    std::string text;
    for (const stdfs::path& object : m_running) {
        text.append(object.string()).push_back('\n');
    }
    // Renamed into place: a build killed while it writes leaves the old list or the new one.
    return sketch::write_if_changed(m_file, text);
}

}  // namespace zarn::cli::compile
