/*
 * Runs the package quality gate on a folder, or on an archive that is first unpacked into a
 * temporary folder. An archive passes through staging, extraction and the search for its package
 * root before it meets the same gate as a plain folder. A step that fails prints its text and ends
 * the check with 1.
 */
#include "tools/zarn_doc/check_package.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/quality/archive/package_archive.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/codec.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/private_temp_root.hpp"

namespace zarn::tools {

namespace {

namespace stdfs = std::filesystem;

int refuse(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// One of the three manifests directly in the folder is enough; deeper folders are not searched.
bool holds_manifest(const stdfs::path& folder) {
    return platform::fs::disk::exists(folder / "library.json") ||
           platform::fs::disk::exists(folder / "zarn-blocks.json") ||
           platform::fs::disk::exists(folder / "library.properties");
}

// The package root of an extracted archive: the archive's single top folder when the files sit in one.
stdfs::path package_root_of(const stdfs::path& extracted) {
    // A manifest at the top wins over the single-folder rule. An archive that holds just "Foo/"
    // gives "Foo", while two top entries, a single file or an unreadable listing leave the
    // extraction folder as the root.
    const auto entries = platform::fs::folder_entries(extracted);
    if (!entries || holds_manifest(extracted) || entries->size() != 1) {
        return extracted;
    }
    const platform::fs::FolderEntry& only = entries->front();
    return only.kind == platform::fs::disk::Kind::folder ? only.path : extracted;
}

int gate(const stdfs::path& root, bool block_library) {
    const auto report = app::quality::gate_package_folder(
        root, app::quality::k_library_folder_limits,
        block_library ? app::quality::BlockManifest::required : app::quality::BlockManifest::optional);
    if (!report) {
        return refuse(report.error().message);
    }
    std::printf("%s\n", json::serialize(*report, json::Layout::pretty).c_str());
    // The report is printed either way; a rejection shows only in the exit status.
    return app::quality::format_quality_rejection(*report) ? 1 : 0;
}

}  // namespace

int check_package(const stdfs::path& path, bool block_library) {
    if (!platform::fs::disk::is_file(path, platform::fs::disk::Links::own)) {
        return gate(path, block_library);
    }
    const Result<stdfs::path> temp_root = platform::fs::private_temp_root();
    if (!temp_root) {
        return refuse(temp_root.error().message);
    }
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    std::string folder = (*temp_root / "zarn-doc-package-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return refuse("Cannot create a staging folder in " + temp_root->string());
    }
    // Has to outlive the gate call at the end, which reads the extracted files inside it.
    const platform::fs::OwnedFolder staging{stdfs::path(folder)};
    const stdfs::path extracted = staging.path() / "package";
    if (auto unpacked =
            app::quality::extract_package_archive(path, extracted, app::quality::k_library_archive_limits);
        !unpacked) {
        return refuse(unpacked.error().message);
    }
    return gate(package_root_of(extracted), block_library);
}

}  // namespace zarn::tools
