// zarn-doc: checks a stored document by hand. It stands above the layers, so that it reaches the
// documents of each (the build engine's and the application's).
//   zarn-doc read <RecordName> <file>           prints the record as compact JSON
//   zarn-doc write-pretty <RecordName> <file>   rewrites the file as 2-space pretty JSON
//   zarn-doc write-compact <RecordName> <file>  rewrites the file as compact JSON
//   zarn-doc check-package <folder|zip> [--block-library]
//                                               runs the package quality gate and prints its report
// A document that does not read prints the reader's exact error text on standard error, exit 1.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/command_records/command_records.hpp"
#include "app/projects/state_documents/state_document_catalog.hpp"
#include "app/records/record_catalog.hpp"
#include "base/json/writer.hpp"
#include "engine/documents/document_catalog.hpp"
#include "engine/documents/document_file.hpp"
#include "tools/zarn_doc/check_package.hpp"

namespace {

using zarn::engine::documents::CatalogEntry;

// The largest bound any stored document is read within.
constexpr std::size_t k_max_document_bytes = 64 * 1024 * 1024;

const std::vector<const std::vector<CatalogEntry>*>& catalogs() {
    static const std::vector<const std::vector<CatalogEntry>*> all{
        &zarn::engine::documents::catalog_entries(),
        &zarn::app::projects::state_documents::state_document_catalog_entries(),
        &zarn::app::records::record_catalog_entries(),
        &zarn::app::projects::command_record_catalog_entries(),
    };
    return all;
}

const CatalogEntry* find_entry(std::string_view name) {
    for (const std::vector<CatalogEntry>* catalog : catalogs()) {
        for (const CatalogEntry& entry : *catalog) {
            if (entry.name == name) {
                return &entry;
            }
        }
    }
    return nullptr;
}

int usage() {
    std::fputs(
        "usage: zarn-doc read|write-pretty|write-compact <RecordName> <file>\n"
        "       zarn-doc check-package <folder|zip> [--block-library]\nrecords:",
        stderr);
    for (const std::vector<CatalogEntry>* catalog : catalogs()) {
        for (const CatalogEntry& entry : *catalog) {
            std::fprintf(stderr, " %.*s", static_cast<int>(entry.name.size()), entry.name.data());
        }
    }
    std::fputs("\n", stderr);
    return 2;
}

int report(const zarn::Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "check-package") {
        const bool block_library = argc == 4 && std::string_view(argv[3]) == "--block-library";
        if (argc > 4 || (argc == 4 && !block_library)) {
            return usage();
        }
        return zarn::tools::check_package(argv[2], block_library);
    }
    if (argc != 4) {
        return usage();
    }
    std::string_view command = argv[1];
    const CatalogEntry* entry = find_entry(argv[2]);
    if (!entry || (command != "read" && command != "write-pretty" && command != "write-compact")) {
        return usage();
    }
    const std::string path = argv[3];
    auto text = zarn::engine::documents::read_document_text(path, k_max_document_bytes);
    if (!text) {
        return report(text.error());
    }
    auto record = entry->read(*text);
    if (!record) {
        return report(record.error());
    }
    if (command == "read") {
        std::printf("%s\n", zarn::json::write(*record, zarn::json::Layout::compact).c_str());
        return 0;
    }
    zarn::json::Layout layout =
        command == "write-pretty" ? zarn::json::Layout::pretty : zarn::json::Layout::compact;
    auto written = zarn::engine::documents::write_document_file(path, *record, layout);
    return written ? 0 : report(written.error());
}
