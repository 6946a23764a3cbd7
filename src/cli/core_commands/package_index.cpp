/*
 * Turns the text of a package index into a JSON document and answers lookups by scanning it.
 * Platform lookups share one scan that gathers pointers to the matching entries, and the chosen
 * one is then copied into a release. Tool lookups walk the packages to the first exact match, and
 * the machine matching later picks one archive among that tool's host builds. Members that are
 * missing read as empty, so the scans pass over incomplete entries instead of failing.
 */
#include "cli/core_commands/package_index.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "engine/sysroot/archive_size.hpp"
#include "engine/sysroot/version_text.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::cli {

namespace {

// References into the index, which the scans compare without copying; empty for anything missing.
const std::string& member_text(const json::Value& value, std::string_view key) {
    // Static, because the function returns a reference that must stay valid after the call.
    static const std::string k_empty;
    const std::string* text = json::find_string(value, key);
    return text != nullptr ? *text : k_empty;
}

const json::Array& member_array(const json::Value& value, std::string_view key) {
    // Lets callers loop over a missing list zero times without a check of their own.
    static const json::Array k_empty;
    const json::Value* member = json::find_member(value, key, json::Kind::array);
    return member != nullptr ? member->as_array() : k_empty;
}

// An address or size that is refused stays in its field as an error. The entry itself is still
// returned, so one bad archive does not hide the release or its other archives from a lookup.
ArchiveSource archive_source(const json::Value& entry, std::string_view index_url) {
    return ArchiveSource{platform::http::archive_address(index_url, member_text(entry, "url")),
                         member_text(entry, "archiveFileName"), member_text(entry, "checksum"),
                         engine::sysroot::declared_archive_size(json::find_member(entry, "size"))};
}

// Points into the caller's indexes and owns nothing, so it is valid only while those documents
// stay alive and unchanged.
struct PlatformCandidate {
    const PackageIndex* index;
    const json::Value* package;
    const json::Value* platform;
};

// Candidates come in index order, then in document order, and the lookups below rely on that order
// to settle ties. Packages of the same name in several indexes all contribute. An entry without a
// version is left out, as it could be neither compared nor requested.
std::vector<PlatformCandidate> platform_candidates(const std::vector<PackageIndex>& indexes,
                                                   std::string_view vendor, std::string_view architecture) {
    std::vector<PlatformCandidate> candidates;
    for (const PackageIndex& index : indexes) {
        for (const json::Value& package : member_array(index.document, "packages")) {
            if (member_text(package, "name") != vendor) {
                continue;
            }
            for (const json::Value& platform : member_array(package, "platforms")) {
                if (member_text(platform, "architecture") == architecture &&
                    !member_text(platform, "version").empty()) {
                    candidates.push_back({&index, &package, &platform});
                }
            }
        }
    }
    return candidates;
}

// Copies the whole package entry first and then replaces its platforms, so the other package
// members, such as the maintainer, are kept. The package is known to be an object here, because a
// platform was found in its "platforms" list.
json::Value installed_document(const json::Value& package, const json::Value& platform) {
    json::Object entry = package.as_object();
    entry.set("platforms", json::Array{platform});
    json::Object document;
    document.set("packages", json::Array{json::Value(std::move(entry))});
    return document;
}

PlatformRelease platform_release(const PlatformCandidate& candidate, std::string_view vendor) {
    PlatformRelease release;
    release.origin = {candidate.index->url, candidate.index->sha256};
    release.vendor = std::string(vendor);
    release.architecture = member_text(*candidate.platform, "architecture");
    release.version = member_text(*candidate.platform, "version");
    release.name = member_text(*candidate.platform, "name");
    release.archive = archive_source(*candidate.platform, candidate.index->url);
    // A dependency with missing members is kept with empty strings rather than dropped, so the
    // list keeps the length the index declares.
    for (const json::Value& tool : member_array(*candidate.platform, "toolsDependencies")) {
        release.tools.push_back(ToolReference{member_text(tool, "packager"), member_text(tool, "name"),
                                              member_text(tool, "version")});
    }
    release.installed_document = installed_document(*candidate.package, *candidate.platform);
    return release;
}

}  // namespace

// Checks only the outer shape that the lookups need. Entries inside "packages" are not validated
// here; the scans skip those that lack what they compare.
Result<PackageIndex> parse_package_index(std::string_view text, std::string url) {
    auto document = json::parse(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    // The kind is tested before as_object() is used, so a root such as [1] is refused here.
    if (document->kind() != json::Kind::object || document->as_object().find("packages") == nullptr ||
        document->as_object().find("packages")->kind() != json::Kind::array) {
        return fail("the document has no \"packages\" list");
    }
    // The hash covers the text as it was read, not the parsed document, so even a change of
    // whitespace gives another value.
    return PackageIndex{std::move(url), std::move(*document), hash::sha256_hex(text)};
}

// With a version, the first candidate whose text is equal wins. Without one, a single pass keeps
// the highest: 1.10.0 replaces 1.2.0, although plain text order would put it lower. Only a
// strictly greater version replaces the chosen one, so on a tie the earlier index wins.
std::optional<PlatformRelease> find_platform_release(const std::vector<PackageIndex>& indexes,
                                                     std::string_view vendor, std::string_view architecture,
                                                     std::optional<std::string_view> version) {
    const PlatformCandidate* chosen = nullptr;
    // `chosen` points into this vector, so the vector has to live until the release is built in
    // the return statement.
    const auto candidates = platform_candidates(indexes, vendor, architecture);
    for (const PlatformCandidate& candidate : candidates) {
        const std::string& candidate_version = member_text(*candidate.platform, "version");
        if (version ? candidate_version == *version
                    : chosen == nullptr ||
                          engine::sysroot::compare_version_texts(
                              candidate_version, member_text(*chosen->platform, "version")) > 0) {
            chosen = &candidate;
            if (version) {
                break;
            }
        }
    }
    return chosen == nullptr ? std::nullopt : std::optional(platform_release(*chosen, vendor));
}

// The list is neither sorted nor freed of duplicates: a version that two indexes offer appears
// twice.
std::vector<std::string> platform_versions(const std::vector<PackageIndex>& indexes, std::string_view vendor,
                                           std::string_view architecture) {
    std::vector<std::string> versions;
    for (const PlatformCandidate& candidate : platform_candidates(indexes, vendor, architecture)) {
        versions.push_back(member_text(*candidate.platform, "version"));
    }
    return versions;
}

// All three parts of the id must be equal as text. The first match in index order wins, so the
// same tool in a later index is not consulted, even if that one has builds for more hosts.
std::optional<ToolRelease> find_tool_release(const std::vector<PackageIndex>& indexes,
                                             const ToolReference& id) {
    for (const PackageIndex& index : indexes) {
        for (const json::Value& package : member_array(index.document, "packages")) {
            if (member_text(package, "name") != id.packager) {
                continue;
            }
            for (const json::Value& tool : member_array(package, "tools")) {
                if (member_text(tool, "name") != id.name || member_text(tool, "version") != id.version) {
                    continue;
                }
                ToolRelease release{{index.url, index.sha256}, id, {}};
                for (const json::Value& system : member_array(tool, "systems")) {
                    release.systems.emplace_back(member_text(system, "host"),
                                                 archive_source(system, index.url));
                }
                return release;
            }
        }
    }
    return std::nullopt;
}

bool host_runs_on(std::string_view host, std::string_view machine) {
    if (host == "all") {
        return true;
    }
    // Both parts are needed: "x86_64-apple-darwin" has the right prefix but no "linux-gnu". The
    // search accepts text after it, so "arm-linux-gnueabihf" matches too.
    const auto linux_gnu = [&](std::string_view prefix) {
        return host.starts_with(prefix) && host.find("linux-gnu") != std::string_view::npos;
    };
    if (machine == "x86_64") {
        return linux_gnu("x86_64-");
    }
    if (machine == "aarch64") {
        return linux_gnu("aarch64-");
    }
    // The machine name may carry a suffix, as in "armv7l", so only its start is compared.
    if (machine.starts_with("armv7") || machine.starts_with("armv6")) {
        return linux_gnu("arm-") || linux_gnu("armv7-");
    }
    // Takes any character as the second one, so i386 and i686 are treated alike. The host's length
    // is tested first, which keeps the index and substr() calls within bounds.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
        return host.size() > 5 && host[0] == 'i' && host.substr(2, 3) == "86-" &&
               host.find("linux-gnu") != std::string_view::npos;
    }
    return false;
}

// A build made for this machine returns at once, wherever it stands in the list. An "all" build is
// only remembered meanwhile; if there are several, the last one is used.
std::optional<ArchiveSource> archive_for_machine(const ToolRelease& tool, std::string_view machine) {
    const std::pair<std::string, ArchiveSource>* any_host = nullptr;
    for (const auto& system : tool.systems) {
        if (system.first != "all" && host_runs_on(system.first, machine)) {
            return system.second;
        }
        if (system.first == "all") {
            any_host = &system;
        }
    }
    // 32-bit x86 builds run on 64-bit x86 machines when nothing better exists.
    if (any_host == nullptr && machine == "x86_64") {
        // Asking for "i686" reuses the 32-bit rule above. No "all" entry can match in this loop,
        // as any_host would then have been set.
        for (const auto& system : tool.systems) {
            if (host_runs_on(system.first, "i686")) {
                return system.second;
            }
        }
    }
    return any_host == nullptr ? std::nullopt : std::optional(any_host->second);
}

std::string release_id(std::string_view vendor, std::string_view name, std::string_view version) {
    return fmt::format("{}:{}@{}", vendor, name, version);
}

}  // namespace zarn::cli
