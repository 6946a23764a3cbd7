/*
 * Appends checks to the caller's quality report on how a library presents itself to Arduino tools.
 * A package without sources under src/ gets one passed check and nothing more. Otherwise the
 * manifest's includes are gathered first and library.properties is read next; if it cannot be
 * read, the advice ends there. After that come the required keys, the version, the properties' own
 * includes and a comparison of both header lists as sets of cleaned paths. Findings add up instead
 * of stopping at the first, so one bad value can yield several checks.
 */
#include "app/quality/gate/discovery_advice.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/quality/block_packages/block_documents.hpp"
#include "app/quality/gate/package_files.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using records::PackageQualityReport;
using HeaderSet = std::set<std::string>;

// library.properties files are small: a bound on outside input, so a hostile one cannot exhaust memory.
constexpr std::size_t k_max_properties_bytes = 16 * 1024 * 1024;

// Compared with lowercased extensions without their dot, so new entries must be written that way.
// The header list below is a subset of this one, so a library of headers alone still counts as
// having sources.
constexpr std::array<std::string_view, 12> k_source_extensions{"c",   "h",   "s",   "cc",  "hh",  "cpp",
                                                               "cxx", "hpp", "hxx", "ipp", "tpp", "inc"};
constexpr std::array<std::string_view, 7> k_header_extensions{"h", "hh", "hpp", "hxx", "inc", "ipp", "tpp"};
// Each code here blocks the closing "arduino-library-discovery" check when it was pushed as an
// error. A new error code in this file has to be added here as well, or the report could hold the
// error and the passed check side by side.
constexpr std::array<std::string_view, 7> k_discovery_error_codes{
    "invalid-arduino-public-header",     "missing-arduino-public-header",
    "arduino-public-header-mismatch",    "invalid-arduino-library-version",
    "arduino-library-version-mismatch",  "missing-arduino-library-properties",
    "invalid-arduino-library-properties"};

template <std::size_t N>
bool has_extension(const stdfs::path& path, const std::array<std::string_view, N>& extensions) {
    const std::string extension = path.extension().string();
    // The extension includes its dot, so a size below 2 means there is none, or only a trailing
    // dot as in "name.". From here on "Motor.CPP" is looked up as "cpp".
    if (extension.size() < 2) {
        return false;
    }
    const std::string lowered = text::to_ascii_lowercase(std::string_view(extension).substr(1));
    return std::find(extensions.begin(), extensions.end(), lowered) != extensions.end();
}

// Whether a folder holds, at any depth and without following a link below it, an Arduino source file.
bool has_arduino_sources(const stdfs::path& folder) {
    namespace pfs = platform::fs;
    // Stays false when the folder is empty or holds no matching file.
    bool found = false;
    pfs::walk_tree(folder, {.links = pfs::WalkLinks::follow}, [&found](const pfs::EntryIdentity& entry) {
        if (entry.link) {
            return pfs::WalkStep::stay_out;
        }
        // Overwrites the flag on every entry instead of combining it. That works only because the
        // walk stops at the first hit; if it went on, the next entry would reset the result to
        // false.
        found = entry.kind == pfs::WalkKind::file && has_extension(stdfs::path(entry.path), k_source_extensions);
        return found ? pfs::WalkStep::stop : pfs::WalkStep::enter;
    });
    return found;
}

// Writes the names in set order, which is by byte value: "Foo.h" and "drivers/Sensor.h" become
// {"Foo.h", "drivers/Sensor.h"}, since capitals sort before small letters. An empty set gives {}.
std::string quoted_set(const HeaderSet& names) {
    std::string out = "{";
    for (const std::string& name : names) {
        // More than the opening brace means that a name has already been written.
        if (out.size() > 1) {
            out += ", ";
        }
        out += '"';
        for (const char c : name) {
            // Quotes and backslashes are escaped so that the end of a name stays recognisable in
            // the message.
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Checks one include text against the library's "src" folder and adds it to `headers`.
void check_include(const stdfs::path& root, std::string_view label, std::string_view include,
                   HeaderSet& headers, PackageQualityReport& report) {
    const std::string_view trimmed = text::trim_white_space(include);
    const std::optional<std::string> normalized = engine::libraries::normalize_slashes(trimmed);
    // A refused text returns before it reaches `headers`, so it takes no part in the later
    // comparison of the two sets.
    if (!normalized || !has_extension(stdfs::path(*normalized), k_header_extensions)) {
        push_quality_check_owned(
            report, "invalid-arduino-public-header", "error",
            fmt::format("{} includes '{}' is not a safe relative header path under src/.", label, trimmed));
        return;
    }
    std::string path;
    // Drops empty and "." parts, so that two spellings of one file become one entry: "./Foo.h" and
    // "Foo.h" both give "Foo.h", and the second is reported as a duplicate.
    for (const std::string_view part : text::split_all(*normalized, '/')) {
        if (!part.empty() && part != ".") {
            path += (path.empty() ? "" : "/") + std::string(part);
        }
    }
    // A duplicate does not end the check: the file is still looked up below, so a header that is
    // both repeated and absent is reported for both faults each time it recurs.
    if (!headers.insert(path).second) {
        push_quality_check_owned(report, "invalid-arduino-public-header", "error",
                                 fmt::format("{} includes '{}' more than once.", label, path));
    }
    std::error_code error;
    // The path is already in the set at this point, so a header that does not exist still counts
    // in the comparison of manifest and properties.
    if (!disk::is_file(root / "src" / path)) {
        push_quality_check_owned(
            report, "missing-arduino-public-header", "error",
            fmt::format("{} includes '{}' but src/{} does not exist.", label, trimmed, path));
    }
}

// The manifest's includes; none when it declares no headers.
std::optional<HeaderSet> manifest_headers(const stdfs::path& root, const json::Object* manifest,
                                          PackageQualityReport& report) {
    // No value and an empty set mean different things to the caller. Without a value the header
    // lists are not compared at all; an empty set says that includes were declared but gave no
    // usable header, and the comparison still runs.
    const json::Value* includes = manifest != nullptr ? manifest->find("includes") : nullptr;
    if (includes == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string_view> texts;
    if (includes->kind() == json::Kind::string) {
        texts.push_back(includes->as_string());
    } else if (includes->kind() == json::Kind::array) {
        for (const json::Value& item : includes->as_array()) {
            if (item.kind() == json::Kind::string) {
                texts.push_back(item.as_string());
            } else {
                push_quality_check(report, "invalid-arduino-public-header", "error",
                                   "library.json includes must contain only strings.");
            }
        }
    } else {
        push_quality_check(report, "invalid-arduino-public-header", "error",
                           "library.json includes must be a string or an array of strings.");
    }
    HeaderSet headers;
    // Also reached after the type errors above. An includes value of 7 therefore yields two
    // checks, the wrong type and the empty list, while ["Foo.h", 7] yields one and goes on with
    // "Foo.h".
    if (texts.empty()) {
        push_quality_check(report, "invalid-arduino-public-header", "error",
                           "library.json includes must not be empty.");
        return headers;
    }
    for (const std::string_view include : texts) {
        check_include(root, "library.json", include, headers, report);
    }
    return headers;
}

// Looks at the whole report, including checks that the caller added before. Warnings do not count,
// even under one of the listed codes.
bool has_discovery_error(const PackageQualityReport& report) {
    return std::any_of(report.checks.begin(), report.checks.end(), [](const records::QualityCheck& check) {
        return check.status == "error" &&
               std::find(k_discovery_error_codes.begin(), k_discovery_error_codes.end(), check.code) !=
                   k_discovery_error_codes.end();
    });
}

}  // namespace

void advise_library_properties(const stdfs::path& library_root, const json::Object* manifest,
                               PackageQualityReport& report) {
    std::error_code error;
    if (!disk::is_folder(library_root / "src") || !has_arduino_sources(library_root / "src")) {
        push_quality_check(report, "arduino-discovery-not-required", "passed",
                           "Package has no Arduino C/C++ sources requiring library.properties discovery.");
        return;
    }
    // Runs before library.properties is read, so faults in the manifest's includes are reported
    // even when that file is missing.
    const std::optional<HeaderSet> manifest_set = manifest_headers(library_root, manifest, report);
    const stdfs::path properties_path = library_root / "library.properties";
    Result<std::string> text = read_package_document(properties_path, k_max_properties_bytes);
    // Turns an oversized text into a failed result, so that it takes the same path as an
    // unreadable file. As the file does exist, it ends in the error below and not in the warning.
    if (text && text->size() > k_max_properties_bytes) {
        text = fail("the file is larger than {} bytes", k_max_properties_bytes);
    }
    if (!text) {
        // Tells a file that is not there from one that cannot be read. Only a lookup that finds
        // nothing and reports no error counts as absent; with a manifest present that is a
        // warning, while every other combination is an error.
        const disk::Entry entry = disk::entry(properties_path, disk::Links::own);
        const bool absent = !entry.exists() && entry.error == 0;
        if (manifest == nullptr || !absent) {
            push_quality_check_owned(
                report, "missing-arduino-library-properties", "error",
                "Packages with Arduino C/C++ sources need readable library.properties or a valid "
                "library.json compatibility contract: " +
                    text.error().message);
        } else {
            push_quality_check(
                report, "missing-arduino-library-properties", "warning",
                "The package has recursive Arduino sources under src/ but no library.properties. Zarn "
                "can build it through the library.json compatibility adapter; standard Arduino tools "
                "may not discover it until library.properties is added.");
            push_quality_check(
                report, "zarn-arduino-compatibility-adapter", "passed",
                "A valid library.json allows Zarn to preserve the recursive src/ layout through its "
                "Arduino compatibility adapter.");
        }
        return;
    }
    std::map<std::string, std::string> properties;
    // Keys come back trimmed and in lower case, so "VERSION = 1.0.0" is found as "version". When a
    // key is repeated, the later line wins.
    collect_text_lines(*text, properties);
    for (const std::string_view key : {"name", "version", "architectures"}) {
        if (const auto found = properties.find(std::string(key));
            found == properties.end() || found->second.empty()) {
            push_quality_check_owned(report, "invalid-arduino-library-properties", "error",
                                     fmt::format("library.properties requires a non-empty '{}'.", key));
        }
    }
    // An empty version has already been reported by the loop above and is reported again here,
    // because an empty text is not SemVer either. Before `::` only the namespace `text` is
    // considered, so the local variable of that name does not get in the way.
    if (const auto version = properties.find("version"); version != properties.end()) {
        if (!text::is_semantic_version(version->second)) {
            push_quality_check_owned(
                report, "invalid-arduino-library-version", "error",
                fmt::format("library.properties version '{}' is not valid SemVer.", version->second));
        }
        // The two versions are compared as plain text, so " 1.0.0" in the manifest differs from
        // "1.0.0". A manifest version that is missing or not a string is passed over here.
        const json::Value* declared = manifest != nullptr ? manifest->find("version") : nullptr;
        if (declared != nullptr && declared->kind() == json::Kind::string &&
            declared->as_string() != version->second) {
            push_quality_check_owned(
                report, "arduino-library-version-mismatch", "error",
                fmt::format("library.properties version '{}' does not match library.json version "
                            "'{}'.",
                            version->second, declared->as_string()));
        }
    }
    std::optional<HeaderSet> properties_set;
    if (const auto includes = properties.find("includes"); includes != properties.end()) {
        std::vector<std::string_view> pieces;
        for (const std::string_view piece : text::split_all(includes->second, ',')) {
            // Blank pieces are dropped without a finding, so a trailing comma does no harm, but a
            // value of ",," leaves nothing and is an error.
            if (!text::trim_white_space(piece).empty()) {
                pieces.push_back(piece);
            }
        }
        if (pieces.empty()) {
            push_quality_check(
                report, "invalid-arduino-public-header", "error",
                "library.properties includes must contain at least one safe relative header path.");
        }
        // Set even when no piece is left: the field exists, so it is compared with the manifest as
        // an empty list and not treated as absent.
        properties_set.emplace();
        for (const std::string_view piece : pieces) {
            check_include(library_root, "library.properties", piece, *properties_set, report);
        }
    } else {
        push_quality_check(
            report, "missing-arduino-includes", "warning",
            "Add an includes list to library.properties for public headers. Arduino only exposes src/ as "
            "the include root; nested public headers must be named as paths such as drivers/Sensor.h.");
    }
    // The comparison needs both lists. When only the properties name headers, neither branch
    // applies and nothing is added.
    if (manifest_set && properties_set && *manifest_set != *properties_set) {
        push_quality_check_owned(
            report, "arduino-public-header-mismatch", "error",
            fmt::format("library.json includes {} do not match library.properties includes {}.",
                        quoted_set(*manifest_set), quoted_set(*properties_set)));
    } else if (manifest_set && !properties_set) {
        push_quality_check(
            report, "arduino-public-header-contract-incomplete", "warning",
            "library.json declares public headers, but library.properties has no includes field. Zarn "
            "can use the manifest, while standard Arduino include actions only expose root src/ headers "
            "by default.");
    }
    // Warnings do not hold this back: a library without an includes field can get its warning and
    // this passed check in the same report.
    if (!has_discovery_error(report)) {
        push_quality_check(
            report, "arduino-library-discovery", "passed",
            "library.properties matches the Zarn manifest; src/ remains the only include root and its "
            "source subdirectories are compiled recursively.");
    }
}

}  // namespace zarn::app::quality
