/*
 * Turns the configured package index addresses into local files, refreshes the downloaded copies
 * and reads them back as parsed indexes. index_urls and signed_main_index both take the main
 * address from main_index_url, so the two agree on its exact text. update_indexes and load_indexes
 * pass each address through index_source, which gives the same path for the same address and data
 * folder; that path is what links a fetch to a later load. An address that fails is reported
 * through a sink and skipped, so one bad entry does not keep the others from being handled.
 */
#include "cli/core_commands/index_store.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/hex/hex.hpp"
#include "cli/index_signature/index_signature.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::cli {

namespace {

// Bounds both the download and the later read from disk, so a copy that was small enough to fetch
// is small enough to load again.
constexpr std::uint64_t k_max_index_bytes = 64 * 1024 * 1024;
constexpr platform::http::TransferLimits k_index_limits{k_max_index_bytes, std::chrono::minutes(5), 10};
// Digits of the address's digest in a copy's name: enough that no two addresses ever share one.
constexpr std::size_t k_address_digest_digits = 16;

std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (size_t at = 0; at < text.size(); ++at) {
        // A '%' without two hexadecimal digits after it, as in "100%" or "%4", is kept as it
        // stands, so decoding has no failing input; "a%20b" becomes "a b".
        if (text[at] == '%' && at + 2 < text.size() && hex::digit_value(text[at + 1]) >= 0 &&
            hex::digit_value(text[at + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex::digit_value(text[at + 1]) * 16 +
                                                hex::digit_value(text[at + 2])));
            at += 2;
        } else {
            decoded.push_back(text[at]);
        }
    }
    return decoded;
}

Result<PackageIndex> read_index(const IndexSource& source) {
    auto text = platform::fs::read_regular_file_bounded(source.file, k_max_index_bytes);
    if (!text) {
        return std::unexpected(text.error());
    }
    // The parser gets the address rather than the file path, just as update_indexes gives it the
    // address of a fresh download.
    return parse_package_index(*text, source.url);
}

// An address whose copy was never fetched is simply not among the indexes yet: nothing is wrong with
// it. A copy that is there but unreadable, or a local index file that is gone, still is reported.
bool never_downloaded(const IndexSource& source) {
    if (!source.downloaded) {
        return false;
    }
    const platform::fs::disk::Entry copy =
        platform::fs::disk::entry(source.file, platform::fs::disk::Links::own);
    // A lookup that failed for another reason carries a nonzero error and does not count as never
    // downloaded, so load_indexes still tries the read and can report what went wrong.
    return !copy.exists() && copy.error == 0;
}

std::string main_index_url(const CliSettings& settings) {
    // The default applies only when the setting is absent. A setting of empty text comes through
    // as empty, which both callers take to mean that there is no main index.
    return settings.text("board_manager.main_index_url").value_or(std::string(k_default_main_index_url));
}

}  // namespace

std::vector<std::string> index_urls(const CliSettings& settings, const GlobalOptions& globals) {
    std::vector<std::string> urls;
    const std::string main = main_index_url(settings);
    if (!main.empty()) {
        urls.push_back(main);
    }
    for (std::string& url : settings.additional_urls(globals)) {
        // Addresses are compared by their exact text and the first occurrence keeps its place:
        // main A with additional B, A, B gives A, B.
        if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end()) {
            urls.push_back(std::move(url));
        }
    }
    return urls;
}

std::optional<SignedIndex> signed_main_index(const CliSettings& settings) {
    std::string url = main_index_url(settings);
    std::optional<std::filesystem::path> key = index_signing_key(settings);
    if (url.empty() || !key) {
        return std::nullopt;
    }
    return SignedIndex{std::move(url), std::move(*key)};
}

Result<IndexSource> index_source(std::string_view url, const std::filesystem::path& data_folder) {
    if (url.starts_with("file://")) {
        std::string_view path = url.substr(7);
        if (path.starts_with("localhost/")) {
            path.remove_prefix(9);
        }
        if (!path.starts_with('/')) {
            return fail("Invalid package index URL {}", platform::http::redact_url(url));
        }
        std::filesystem::path file(percent_decoded(path));
        std::string name = file.filename().string();
        return IndexSource{std::string(url), std::move(file), false, std::move(name)};
    }
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        return fail("Invalid package index URL {}: only http, https and file addresses are allowed",
                    platform::http::redact_url(url));
    }
    const std::string shown = platform::http::redact_url(url);
    // Taken from the redacted address, so whatever redact_url hides stays out of the file name and
    // the messages. The digest below covers the full address, so addresses that differ only in the
    // hidden part still get different digests.
    const std::string name = shown.substr(shown.rfind('/') + 1);
    if (shown.find('/', shown.find("://") + 3) == std::string::npos || !name.ends_with(".json") ||
        !platform::fs::is_safe_file_name(name) || name.starts_with('.')) {
        return fail("Invalid package index URL {}: the address must end in a \"*.json\" file name", shown);
    }
    // The address's file name for the reader, then a digest of the whole address: two indexes whose
    // addresses end alike (an additional one ending in the main one's "package_index.json") never
    // share a copy, so none can take the place of another, the verified main index above all.
    const std::string stored = fmt::format("{}-{}.json", name.substr(0, name.size() - 5),
                                           hash::sha256_hex(url).substr(0, k_address_digest_digits));
    return IndexSource{std::string(url), data_folder / stored, true, name};
}

Result<void> update_indexes(const std::vector<std::string>& urls, const std::filesystem::path& data_folder,
                            const std::optional<SignedIndex>& signed_index, const LineSink& out,
                            const LineSink& errors) {
    bool failed = false;
    for (const std::string& url : urls) {
        const std::string shown = platform::http::redact_url(url);
        auto source = index_source(url, data_folder);
        if (!source) {
            errors(source.error().message);
            failed = true;
            continue;
        }
        if (!source->downloaded) {
            out(fmt::format("Checking index file: {}", source->file.string()));
            if (auto index = read_index(*source); !index) {
                errors(fmt::format("Invalid package index in {}: {}", source->file.string(),
                                   index.error().message));
                failed = true;
            }
            continue;
        }
        auto body = platform::http::fetch_to_memory(url, k_index_limits);
        if (!body) {
            errors(fmt::format("Error downloading index '{}': {}", shown, body.error().message));
            failed = true;
            continue;
        }
        // The signature is checked over the bytes just received, before they are parsed or
        // written, so a download that fails here leaves the earlier copy as it was.
        if (signed_index && signed_index->url == url) {
            if (auto verified = verify_published_signature(signed_index->key, url, *body); !verified) {
                errors(verified.error().message);
                failed = true;
                continue;
            }
        }
        if (auto index = parse_package_index(*body, url); !index) {
            errors(fmt::format("Invalid package index in {}: {}", shown, index.error().message));
            failed = true;
            continue;
        }
        std::error_code error;
        // The error_code form keeps a failure from throwing out of the loop; the write below has
        // its own error report.
        std::filesystem::create_directories(data_folder, error);
        if (auto written = platform::fs::write_file_atomically(source->file, *body); !written) {
            errors(fmt::format("Error downloading index '{}': {}", shown, written.error().message));
            failed = true;
            continue;
        }
        out(fmt::format("Downloading index: {} downloaded", source->name));
    }
    // Reported only after the loop, so the indexes that did succeed are already stored when the
    // call fails.
    if (failed) {
        return fail("Some indexes could not be updated.");
    }
    return {};
}

std::vector<PackageIndex> load_indexes(const std::vector<std::string>& urls,
                                       const std::filesystem::path& data_folder, const LineSink& warnings) {
    std::vector<PackageIndex> indexes;
    for (const std::string& url : urls) {
        auto source = index_source(url, data_folder);
        if (!source) {
            warnings(source.error().message);
            continue;
        }
        if (never_downloaded(*source)) {
            continue;
        }
        auto index = read_index(*source);
        if (!index) {
            warnings(fmt::format("Error loading index {}: {}", source->file.string(), index.error().message));
            continue;
        }
        indexes.push_back(std::move(*index));
    }
    return indexes;
}

}  // namespace zarn::cli
