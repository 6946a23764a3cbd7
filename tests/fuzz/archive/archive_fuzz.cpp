// libFuzzer target over the archive extractor (tar in every compression, ZIP). Invariants: nothing
// crashes; a refused archive leaves nothing beside the input; an extracted one holds only regular
// files and folders, within the limits, and exactly the bytes the summary counts.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/archive/archive_extract.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::platform::archive;

constexpr ExtractLimits k_limits{4 * 1024 * 1024, 64};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A folder of this process's own for the input and the extraction, removed at exit.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (fs::temp_directory_path() / "zarn-archive-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        m_path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::uint64_t extracted_bytes(const fs::path& folder) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto type = entry.symlink_status().type();
        check(type == fs::file_type::regular || type == fs::file_type::directory);
        if (type == fs::file_type::regular) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkFolder work;
    const fs::path input = work.path() / "input";
    const fs::path destination = work.path() / "out";
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Both ways of placing the root folder, chosen by the input itself.
    const RootFolder root = size % 2 == 0 ? RootFolder::strip : RootFolder::keep;
    const auto summary = extract_archive({input, destination, root, k_limits});
    if (summary) {
        check(summary->bytes <= k_limits.max_total_bytes);
        check(extracted_bytes(destination) == summary->bytes);
        fs::remove_all(destination);
    }
    // Refused or removed: nothing but the input is left.
    check(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()) == 1);
    return 0;
}
