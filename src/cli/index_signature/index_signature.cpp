/*
 * Checks an index's detached signature by running gpgv on private copies of the key, the data and
 * the signature. Both verifying entry points make a fresh private folder and end in the same
 * check; one is handed the signature bytes, the other first downloads them into that folder. The
 * check passes only when gpgv exits with 0 and its status lines bear out every signature. A
 * refusal takes its text from a fixed verdict where one applies and otherwise from gpgv's standard
 * error.
 */
#include "cli/index_signature/index_signature.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"
#include "platform/fs/private_temp_root.hpp"
#include "platform/http/http_client.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::cli {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t k_max_key_bytes = 1024 * 1024;
// The byte limit is the same constant the downloaded file is later read back with, so the two
// steps agree on what is too large.
constexpr platform::http::TransferLimits k_signature_limits{k_max_signature_bytes, std::chrono::minutes(1),
                                                            10};

// Returns the bare `unexpected`, which converts to any `Result` type, and puts the address through
// `redact_url` before it reaches the message.
std::unexpected<Error> refused(std::string_view index_url, std::string_view reason) {
    return fail("Error verifying signature of index '{}': {}", platform::http::redact_url(index_url), reason);
}

// gpgv's home: a new private folder, so that no keyring but the configured key is ever consulted.
Result<stdfs::path> make_private_home() {
    const stdfs::path root = ZARN_TRY(platform::fs::private_temp_root());
    // `mkdtemp` overwrites the six X's in this buffer, so the name must be a mutable string; the
    // folder it makes is accessible to its owner only.
    std::string name = (root / "index-signature-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        return fail("Cannot create a folder in {}: {}", root.string(), std::strerror(errno));
    }
    return stdfs::path(name);
}

// The keywords of gpgv's status lines ("[GNUPG:] KEYWORD ..."), in order.
std::vector<std::string_view> status_keywords(std::string_view status) {
    constexpr std::string_view k_status_prefix = "[GNUPG:] ";
    // The keywords are views into `status`, which must outlive the returned list.
    std::vector<std::string_view> keywords;
    for (std::size_t at = 0; at < status.size();) {
        // Without a final newline `find` gives `npos`, and `min` turns that into the end of the
        // text. For "a\nb" the lines end at 1 and 3, and `at` then becomes 4, which ends the loop.
        const std::size_t end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        if (line.starts_with(k_status_prefix)) {
            line.remove_prefix(k_status_prefix.size());
            // A keyword without arguments has no space after it; `substr` then takes the rest of
            // the line.
            keywords.push_back(line.substr(0, line.find(' ')));
        }
        at = end + 1;
    }
    return keywords;
}

// Signature verdicts gpgv gives with exit status 0 and a VALIDSIG line, though the signature must not
// count: the key or the signature is no longer good, as apt judges them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> k_lapsed_verdicts{{
    {"EXPKEYSIG", "the signing key has expired"},
    {"REVKEYSIG", "the signing key has been revoked"},
    {"EXPSIG", "the signature has expired"},
}};

// Why the status lines show no signature: none when every signature is good (GOODSIG) and valid
// (VALIDSIG) by the one key gpgv was given; an empty reason when gpgv's own words say it best.
std::optional<std::string> status_refusal(std::string_view status) {
    const std::vector<std::string_view> keywords = status_keywords(status);
    // Lapsed verdicts are looked for before anything is counted, so one lapsed signature refuses
    // the whole set even when another one is good.
    for (const auto& [keyword, reason] : k_lapsed_verdicts) {
        if (std::ranges::find(keywords, keyword) != keywords.end()) {
            return std::string(reason);
        }
    }
    const auto good = std::ranges::count(keywords, std::string_view("GOODSIG"));
    const auto valid = std::ranges::count(keywords, std::string_view("VALIDSIG"));
    const auto signatures = std::ranges::count(keywords, std::string_view("NEWSIG"));
    // gpgv reports NEWSIG for each signature it starts on. With two signatures, one of them by an
    // unknown key, the counts are NEWSIG 2, GOODSIG 1 and VALIDSIG 1, and 1 against 2 refuses. The
    // test for zero is needed because 0, 0 and 0 would otherwise agree.
    if (good == 0 || good != valid || good != signatures) {
        return std::string();
    }
    return std::nullopt;
}

// gpgv's last line on standard error without its program prefix: why it refused.
std::string refusal_reason(std::string_view errors) {
    // Trailing line ends go first; otherwise `rfind` would hit the final newline and the last line
    // would come out empty.
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) {
        errors.remove_suffix(1);
    }
    const std::size_t line_start = errors.rfind('\n');
    std::string_view line = line_start == std::string_view::npos ? errors : errors.substr(line_start + 1);
    if (line.starts_with("gpgv: ")) {
        line.remove_prefix(6);
    }
    return line.empty() ? std::string("no valid signature") : std::string(line);
}

// `home` must exist and stay in place until this returns, because gpgv reads its three inputs from
// there.
Result<void> verify_in(const stdfs::path& home, const stdfs::path& key_file, std::string_view index_url,
                       std::string_view data, std::string_view signature) {
    // The key file is read once and gpgv gets a copy of these bytes, so the key tested for armor
    // below is the very key gpgv uses.
    const Result<std::string> key =
        platform::fs::read_file_following_links_bounded(key_file, k_max_key_bytes);
    if (!key) {
        return refused(index_url, fmt::format("cannot read the index signing key {}: {}", key_file.string(),
                                              key.error().message));
    }
    // gpgv takes binary keyrings only and would call every signature one of an unknown key.
    if (key->starts_with("-----BEGIN PGP")) {
        return refused(index_url, fmt::format("the index signing key {} is ASCII-armored; give the binary "
                                              "key \"gpg --dearmor\" makes of it",
                                              key_file.string()));
    }
    const stdfs::path keyring = home / "signing-key.gpg";
    const stdfs::path data_file = home / "index";
    const stdfs::path signature_file = home / "index.sig";
    ZARN_TRY(platform::fs::write_scratch_file(keyring, *key));
    ZARN_TRY(platform::fs::write_scratch_file(data_file, data));
    ZARN_TRY(platform::fs::write_scratch_file(signature_file, signature));
    // Status lines go to descriptor 1 and gpgv's messages stay on standard error, which keeps the
    // two apart for the parsing below. The signature has to come before the data it covers.
    const auto command = platform::process::make_command(
        "gpgv", {"--homedir", home.string(), "--status-fd", "1", "--keyring", keyring.string(), "--",
                 signature_file.string(), data_file.string()});
    const auto output = engine::build_services::run_managed_subprocess(command, nullptr);
    if (!output) {
        return refused(index_url, fmt::format("cannot run gpgv (package gpgv): {}", output.error().message));
    }
    // A non-zero exit skips the status lines and gives an empty reason, which selects gpgv's own
    // last message. Only `nullopt` means accepted; an empty string is still a refusal.
    const std::optional<std::string> refusal =
        output->status != 0 ? std::string() : status_refusal(output->stdout_bytes);
    if (refusal) {
        return refused(index_url, refusal->empty() ? refusal_reason(output->stderr_bytes) : *refusal);
    }
    return {};
}

}  // namespace

// The path is not tested here, so a wrong one shows up as a failed verification when the key is
// read.
std::optional<stdfs::path> index_signing_key(const CliSettings& settings) {
    std::optional<std::string> configured = settings.text(k_index_signing_key_setting);
    if (!configured || configured->empty()) {
        return std::nullopt;
    }
    return stdfs::path(std::move(*configured));
}

std::string signature_url(std::string_view index_url) {
    const std::size_t path_end = std::min(index_url.find_first_of("?#"), index_url.size());
    std::string url(index_url);
    url.insert(path_end, ".sig");
    return url;
}

Result<void> verify_index_signature(const stdfs::path& key_file, std::string_view index_url,
                                    std::string_view data, std::string_view signature) {
    const stdfs::path home = ZARN_TRY(make_private_home());
    // Takes the folder over right after its creation and stays in scope until `verify_in` has
    // returned.
    const platform::fs::OwnedFolder owned(home);
    return verify_in(home, key_file, index_url, data, signature);
}

Result<void> verify_published_signature(const stdfs::path& key_file, std::string_view index_url,
                                        std::string_view data) {
    const stdfs::path home = ZARN_TRY(make_private_home());
    const platform::fs::OwnedFolder owned(home);
    const std::string url = signature_url(index_url);
    // Named differently from the "index.sig" that `verify_in` writes into the same folder.
    const stdfs::path downloaded = home / "published.sig";
    const platform::http::DownloadRequest request{.url = url,
                                                  .destination = downloaded,
                                                  .limits = k_signature_limits,
                                                  .on_progress = {},
                                                  .is_canceled = {}};
    // A failed download ends here with its own wording, so an unsigned index can be told from a
    // badly signed one, and neither passes.
    if (Result<std::uint64_t> fetched = platform::http::download_to_file(request); !fetched) {
        return fail("Error downloading index signature '{}': {}", platform::http::redact_url(url),
                    fetched.error().message);
    }
    const std::string signature =
        ZARN_TRY(platform::fs::read_regular_file_bounded(downloaded, k_max_signature_bytes));
    return verify_in(home, key_file, index_url, data, signature);
}

}  // namespace zarn::cli
