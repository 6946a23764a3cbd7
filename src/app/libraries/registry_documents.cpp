#include "app/libraries/registry_documents.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/libraries/json_members.hpp"
#include "app/libraries/registry_http.hpp"
#include "app/quality/block_packages/manifest_lists.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::libraries {

namespace {

json::Value trimmed_or_null(const json::Value& value, std::string_view key) {
    const std::string* text = json::find_string(value, key);
    const std::string_view trimmed = text ? text::trim_white_space(*text) : std::string_view{};
    return trimmed.empty() ? json::Value{} : json::Value{trimmed};
}

json::Value order_or_null(const json::Value& input) {
    const std::optional<std::int64_t> order =
        saturated_integer(json::find_member(input, "vendor_category_order"));
    return order ? json::Value{*order} : json::Value{};
}

bool is_image_path(std::string_view path) {
    if (path.empty() || path.find_first_of("#%:?\\") != std::string_view::npos) {
        return false;
    }
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    for (const std::string_view segment : text::split_all(path, '/')) {
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
    }
    const std::size_t dot = path.rfind('.');
    const std::string extension =
        dot == std::string_view::npos ? "" : text::to_ascii_lowercase(path.substr(dot + 1));
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "svg" ||
           extension == "webp";
}

// No address for a file the repository's listing, when there is one, does not hold: a picture of a
// library that does not ship it would only show as broken.
json::Value asset_url(const json::Value& input, std::string_view key, const ServiceAddresses& addresses,
                      const RepositoryContext& repository, const std::optional<std::string>& subdirectory,
                      const std::set<std::string>* listing) {
    const std::string* text = json::find_string(input, key);
    const std::string_view asset = text ? text::trim_white_space(*text) : std::string_view{};
    if (!is_image_path(asset)) {
        return {};
    }
    const std::string relative = subdirectory ? *subdirectory + "/" + std::string(asset) : std::string(asset);
    if (listing != nullptr && !listing->contains(relative)) {
        return {};
    }
    return raw_file_url(addresses, repository, relative);
}

void push_list_items(std::vector<std::string>& items, const json::Value& input, std::string_view key) {
    const json::Value* value = json::find_member(input, key);
    if (value == nullptr) {
        return;
    }
    if (value->kind() == json::Kind::string) {
        quality::push_unique_csv_items(items, value->as_string());
    } else if (value->kind() == json::Kind::array) {
        for (const json::Value& element : value->as_array()) {
            if (element.kind() == json::Kind::string) {
                quality::push_unique_csv_items(items, element.as_string());
            }
        }
    }
}

std::string default_download_url(const ServiceAddresses& addresses, const RepositoryContext& repository,
                                 const std::optional<std::string>& subdirectory) {
    if (repository.provider == RepositoryProvider::gitee) {
        return "gitee-raw://" + repository.owner + "/" + repository.repository + "/" + repository.branch +
               (subdirectory ? "#" + *subdirectory : "");
    }
    return addresses.github_api + "/repos/" + repository.owner + "/" + repository.repository + "/zipball/" +
           repository.branch + (subdirectory ? "#subdir=" + *subdirectory : "");
}

std::string strip_git_suffixes(std::string text) {
    while (text.ends_with(".git")) {
        text.resize(text.size() - 4);
    }
    return text;
}

std::string_view service_name(RepositoryProvider provider) {
    return provider == RepositoryProvider::gitee ? "Gitee" : "GitHub";
}

}  // namespace

Result<RepositoryProvider> registry_provider_from_text(const std::optional<std::string>& provider,
                                                       std::string_view url,
                                                       const ServiceAddresses& addresses) {
    const std::string chosen = text::to_ascii_lowercase(text::trim_white_space(provider.value_or("auto")));
    if (chosen.empty() || chosen == "auto") {
        return url.find(address_host(addresses.gitee)) != std::string_view::npos ? RepositoryProvider::gitee
                                                                                 : RepositoryProvider::github;
    }
    if (chosen == "github") {
        return RepositoryProvider::github;
    }
    if (chosen == "gitee") {
        return RepositoryProvider::gitee;
    }
    return fail("Unsupported provider. Use auto/github/gitee.");
}

std::string encode_path_segments(std::string_view path) {
    std::string encoded;
    for (const char c : path) {
        if (c == '/' || text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(c);
        } else {
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return encoded;
}

std::string raw_file_url(const ServiceAddresses& addresses, const RepositoryContext& repository,
                         std::string_view path) {
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    const std::string place =
        encode_path_segments(repository.owner) + "/" + encode_path_segments(repository.repository);
    const std::string branch = encode_path_segments(repository.branch);
    const std::string base = repository.provider == RepositoryProvider::gitee
                                 ? addresses.gitee + "/" + place + "/raw/" + branch
                                 : addresses.github_raw + "/" + place + "/" + branch;
    return base + "/" + encode_path_segments(path);
}

json::Value normalize_registry_entry(const json::Value& input, const ServiceAddresses& addresses,
                                     const RepositoryContext& repository,
                                     const std::optional<std::string>& subdirectory,
                                     const std::set<std::string>* listing) {
    std::string default_name = repository.repository;
    if (subdirectory) {
        const std::string_view last = std::string_view(*subdirectory).substr(subdirectory->rfind('/') + 1);
        if (!last.empty() && text::is_valid_utf8(last)) {
            default_name = std::string(last);
        }
    }
    std::vector<std::string> architectures;
    for (const std::string_view key : {"architecture", "architectures", "platform", "platforms"}) {
        push_list_items(architectures, input, key);
    }
    if (architectures.empty()) {
        architectures.push_back("*");
    }
    json::Array architecture_values(architectures.begin(), architectures.end());
    const std::string* url = json::find_string(input, "url");
    const json::Value icon = asset_url(input, "icon", addresses, repository, subdirectory, listing);
    json::Object entry;
    entry.set("architectures", std::move(architecture_values));
    entry.set("author", json::string_or(input, "author", repository.owner));
    entry.set("description", json::string_or(input, "description",
                                             json::string_or(input, "sentence", "Library from source")));
    entry.set("icon", icon.is_null() ? json::Value{""} : icon);
    entry.set("icon_url", icon);
    entry.set("id", json::string_or(input, "id", default_name));
    entry.set("name", json::string_or(input, "name", default_name));
    entry.set("url", url && !text::trim_white_space(*url).empty()
                         ? *url
                         : default_download_url(addresses, repository, subdirectory));
    entry.set("vendor", trimmed_or_null(input, "vendor"));
    entry.set("vendor_category", trimmed_or_null(input, "vendor_category"));
    entry.set("vendor_category_en", trimmed_or_null(input, "vendor_category_en"));
    entry.set("vendor_category_order", order_or_null(input));
    entry.set("vendor_logo_url", asset_url(input, "vendor_logo", addresses, repository, subdirectory, listing));
    entry.set("version", json::string_or(input, "version", "1.0.0"));
    return entry;
}

std::optional<std::string> normalize_registry_document(std::string_view text,
                                                       const ServiceAddresses& addresses,
                                                       const RepositoryContext& repository) {
    const auto parsed = json::parse(text::strip_utf8_bom(text));
    if (!parsed || parsed->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Value* libraries = parsed->as_object().find("libraries");
    if (libraries == nullptr || libraries->kind() != json::Kind::array || libraries->as_array().empty()) {
        return std::nullopt;
    }
    json::Array entries;
    for (const json::Value& element : libraries->as_array()) {
        std::optional<std::string> subdirectory;
        if (const std::string* subdir = json::find_string(element, "subdir")) {
            const std::string_view trimmed = text::trim_byte(*subdir, '/');
            if (!trimmed.empty()) {
                subdirectory = std::string(trimmed);
            }
        }
        entries.push_back(normalize_registry_entry(element, addresses, repository, subdirectory, nullptr));
    }
    return registry_listing(std::move(entries));
}

std::string registry_listing(json::Array entries) {
    json::Object listing;
    listing.set("libraries", std::move(entries));
    return json::write(listing);
}

void collect_tree_blob_paths(const json::Array& tree, std::set<std::string>& paths) {
    for (const json::Value& element : tree) {
        if (json::string_or(element, "type", "") == "blob") {
            if (const std::string* path = json::find_string(element, "path")) {
                paths.insert(*path);
            }
        }
    }
}

std::string repository_folder_of(std::string_view path) {
    const std::string slashed = text::replace_all(std::string(path), "\\", "/");
    const std::size_t last = slashed.rfind('/');
    return last == std::string::npos ? std::string()
                                     : std::string(text::trim_byte(slashed.substr(0, last), '/'));
}

std::vector<std::string> board_manifest_dirs(const std::set<std::string>& paths) {
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        if (path.size() >= 10 && path.ends_with("board.json")) {
            folders.push_back(repository_folder_of(path));
        }
    }
    std::ranges::sort(folders);
    folders.erase(std::ranges::unique(folders).begin(), folders.end());
    return folders;
}

Result<std::optional<GiteeLocator>> parse_gitee_locator(std::string_view address,
                                                        const ServiceAddresses& addresses) {
    constexpr std::string_view scheme = "gitee-raw://";
    if (address.starts_with(scheme)) {
        const std::vector<std::string_view> parts =
            text::split_at_most(address.substr(scheme.size()), '/', 3);
        const auto safe_name = [](std::string_view name) {
            return !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, [](char c) {
                return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_';
            });
        };
        if (parts.size() != 3 || !safe_name(parts[0]) || !safe_name(parts[1]) ||
            !engine::libraries::normalize_slashes(parts[2]) ||
            parts[2].find_first_of("#?\\") != std::string_view::npos) {
            return fail("Invalid Gitee repository locator");
        }
        return GiteeLocator{std::string(parts[0]), std::string(parts[1]), std::string(parts[2])};
    }
    const auto url = platform::http::parse_url(address);
    if (!url) {
        return fail("Invalid registry URL: relative URL without a base");
    }
    if ((url->scheme != "http" && url->scheme != "https") ||
        (url->port.empty() ? url->host : url->host + ":" + url->port) != address_host(addresses.gitee)) {
        return std::nullopt;
    }
    std::vector<std::string_view> segments = text::split_all(text::trim_byte(url->path, '/'), '/');
    if (segments.size() <= 4 || segments[2] != "repository" || segments[3] != "archive") {
        return std::nullopt;
    }
    std::string rest;
    for (std::size_t i = 4; i < segments.size(); ++i) {
        rest += (i == 4 ? "" : "/") + std::string(segments[i]);
    }
    if (!rest.ends_with(".zip")) {
        return std::nullopt;
    }
    rest.resize(rest.size() - 4);
    return GiteeLocator{std::string(segments[0]), std::string(segments[1]), rest};
}

std::string gitee_archive_url(const GiteeLocator& locator, const ServiceAddresses& addresses) {
    return addresses.gitee + "/" + encode_path_segments(locator.owner) + "/" +
           encode_path_segments(locator.repo) + "/repository/archive/" +
           text::replace_all(encode_path_segments(locator.branch), "/", "%2F") + ".zip";
}

Result<RepositoryLocation> parse_repository_url(std::string_view url,
                                                const std::optional<std::string>& provider,
                                                const ServiceAddresses& addresses,
                                                std::chrono::milliseconds query_time_limit) {
    const std::string_view trimmed = text::trim_white_space(url);
    if (trimmed.empty()) {
        return fail("Cloud repository URL is empty");
    }
    if (trimmed.ends_with(".zip")) {
        return fail("ZIP URL does not support package listing. Please use repository URL or /tree URL.");
    }
    const RepositoryProvider chosen = ZARN_TRY(registry_provider_from_text(provider, trimmed, addresses));
    const std::string_view service = service_name(chosen);
    const std::string host =
        address_host(chosen == RepositoryProvider::gitee ? addresses.gitee : addresses.github_web);
    const auto unsupported = [&] {
        return fail(
            fmt::format("Unsupported {} URL format. Use repository URL or /tree/<branch>/<path>.", service));
    };
    std::string_view rest = trimmed;
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return unsupported();
    }
    if (!rest.starts_with(host) || !rest.substr(host.size()).starts_with('/')) {
        return unsupported();
    }
    rest.remove_prefix(host.size() + 1);
    const std::vector<std::string_view> parts = text::split_at_most(rest, '/', 5);
    RepositoryLocation location;
    location.provider = chosen;
    if (parts.size() >= 4 && parts[2] == "tree" && !parts[0].empty() && !parts[1].empty() &&
        !parts[3].empty() && parts[1].find_first_of("#?") == std::string_view::npos) {
        location.owner = std::string(parts[0]);
        location.repository = strip_git_suffixes(std::string(parts[1]));
        location.branch = std::string(parts[3]);
        if (parts.size() == 5) {
            auto subdirectory = engine::libraries::normalize_repository_subdirectory(parts[4]);
            if (!subdirectory) {
                return fail("Unsafe cloud repository subdirectory: " + std::string(parts[4]));
            }
            location.subdirectory = std::move(*subdirectory);
        }
        if (location.owner.empty() || location.repository.empty()) {
            return fail(fmt::format("Invalid {} tree URL", service));
        }
        return location;
    }
    const std::size_t owner_end = rest.find('/');
    if (owner_end == std::string_view::npos || owner_end == 0) {
        return unsupported();
    }
    std::string_view name = rest.substr(owner_end + 1);
    name = name.substr(0, name.find_first_of("#?"));
    if (name.ends_with('/')) {
        name.remove_suffix(1);
    }
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return unsupported();
    }
    location.owner = std::string(rest.substr(0, owner_end));
    location.repository = strip_git_suffixes(std::string(name));
    if (location.repository.empty()) {
        return fail(fmt::format("Invalid {} repository URL", service));
    }
    const std::string api =
        chosen == RepositoryProvider::gitee
            ? addresses.gitee + "/api/v5/repos/" + location.owner + "/" + location.repository
            : addresses.github_api + "/repos/" + location.owner + "/" + location.repository;
    HttpGetOptions options;
    options.total_time = query_time_limit;
    const auto reply = http_get(api, options);
    if (!reply) {
        return fail(fmt::format("Failed to query {} repository: {}", service, reply.error().message));
    }
    if (!is_success(reply->status)) {
        return fail(fmt::format("{} repository query failed: HTTP {}", service, reply->status));
    }
    const auto document = json::parse(reply->body);
    if (!document) {
        return std::unexpected(document.error());
    }
    location.branch =
        json::string_or(*document, "default_branch", chosen == RepositoryProvider::gitee ? "master" : "main");
    return location;
}

}  // namespace zarn::app::libraries
