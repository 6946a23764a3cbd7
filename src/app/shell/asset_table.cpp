/*
 * Looks up, decodes and labels the packed web UI files, and holds the HTTP header logic that goes
 * with serving them. A request's Accept-Encoding goes through accepted_encoding, whose answer
 * tells serve whether to hand out the stored brotli bytes or decompress them. The asset packer
 * calls with_page_settings and script_hash_text at build time, so the text they produce is fixed
 * before the table exists.
 */
#include "app/shell/asset_table.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/text/html.hpp"

namespace zarn::app::shell {

// Keeps spans and pointers into the caller's arrays, not copies of the entries, so those arrays
// must outlive the table and stay in place; the generated source uses constant arrays for this.
AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes)
    : m_entries(entries), m_script_hashes(script_hashes) {
    m_index.reserve(entries.size());
    for (const AssetEntry& entry : entries) {
        // emplace leaves an existing key alone, so the first of two entries with the same key
        // wins.
        m_index.emplace(entry.key, &entry);
    }
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    const auto found = m_index.find(key);
    return found == m_index.end() ? nullptr : found->second;
}

// An unknown path falls back to /index.html. Key, media type, tag and caching all come from the
// entry found, not from the path asked for, so a missing file under /assets/ yields the page
// marked revalidate, not immutable.
Result<ServedAsset> AssetTable::serve(std::string_view path, ContentEncoding accepted) const {
    const AssetEntry* entry = find(path);
    if (entry == nullptr) {
        entry = find("/index.html");
    }
    if (entry == nullptr) {
        return fail("The web UI has no /index.html");
    }
    // Entries are stored compressed, so a brotli client gets a plain copy and only the others pay
    // for decompression.
    std::string body =
        accepted == ContentEncoding::brotli
            ? std::string(reinterpret_cast<const char*>(entry->compressed.data()), entry->compressed.size())
            : ZARN_TRY(brotli_decompress(entry->compressed));
    return ServedAsset{entry->key, std::move(body), media_type_for(entry->key),
                       accepted,   entry->etag,     caching_for(entry->key)};
}

// Inserts the settings directly after the opening head tag, in the order given, so they precede
// whatever else the head holds. The match is exact: a head tag with attributes leaves the page
// unchanged. The packer calls this before hashing, so a changed setting also changes the page's
// entity tag.
std::string with_page_settings(std::string page, std::span<const PageSetting> settings) {
    constexpr std::string_view k_head = "<head>";
    const std::size_t head = page.find(k_head);
    if (head == std::string::npos) {
        return page;
    }
    std::string metas;
    for (const auto& [name, value] : settings) {
        metas += "<meta name=\"" + text::escape_html(name) + "\" content=\"" + text::escape_html(value) + "\">";
    }
    page.insert(head + k_head.size(), metas);
    return page;
}

Caching caching_for(std::string_view key) {
    return key.starts_with("/assets/") ? Caching::immutable : Caching::revalidate;
}

namespace {

// The comma-separated items of a header value, without surrounding spaces.
template <class Visit>
void for_each_item(std::string_view list, Visit visit) {
    // For "gzip, br" the first round visits "gzip" and leaves " br", which is trimmed to "br". An
    // empty item between two commas is visited too, but a trailing comma adds none.
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        std::string_view item = list.substr(0, comma);
        // The last item has no comma after it, so comma equals the size and comma + 1 would run
        // past the end without the inner min.
        list.remove_prefix(std::min(comma + 1, list.size()));
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        visit(item);
    }
}

}  // namespace

// Brotli is chosen whenever "br" is listed and not refused; weights are not compared with those of
// other codings. An empty header gives identity.
ContentEncoding accepted_encoding(std::string_view accept_encoding) {
    ContentEncoding accepted = ContentEncoding::identity;
    for_each_item(accept_encoding, [&](std::string_view item) {
        const std::size_t semicolon = std::min(item.find(';'), item.size());
        std::string_view coding = item.substr(0, semicolon);
        while (!coding.empty() && coding.back() == ' ') {
            coding.remove_suffix(1);
        }
        std::string parameters(item.substr(semicolon));
        std::erase(parameters, ' ');
        // Refused means a weight of zero in any spelling. ";q=0" and ";q=0.000" have nothing but
        // zeros and dots from index 4 on, while ";q=0.5" has a 5 there and is accepted.
        const bool refused =
            parameters.starts_with(";q=0") && parameters.find_first_not_of("0.", 4) == std::string::npos;
        if (coding == "br" && !refused) {
            accepted = ContentEncoding::brotli;
        }
    });
    return accepted;
}

// Expects etag with its quotes and without a weak prefix, since only the header's items have "W/"
// removed.
bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    bool matched = false;
    for_each_item(if_none_match, [&](std::string_view item) {
        // A weak tag names the same bytes here: every tag is a digest of them.
        if (item.starts_with("W/")) {
            item.remove_prefix(2);
        }
        matched = matched || item == "*" || item == etag;
    });
    // An entry without a tag never matches, not even "*".
    return matched && !etag.empty();
}

std::string_view media_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view media_type;
    };
    constexpr std::array k_types = {
        Type{".html", "text/html; charset=utf-8"},
        Type{".js", "text/javascript; charset=utf-8"},
        Type{".mjs", "text/javascript; charset=utf-8"},
        Type{".css", "text/css; charset=utf-8"},
        Type{".json", "application/json"},
        Type{".svg", "image/svg+xml"},
        Type{".png", "image/png"},
        Type{".jpg", "image/jpeg"},
        Type{".jpeg", "image/jpeg"},
        Type{".webp", "image/webp"},
        Type{".gif", "image/gif"},
        Type{".ico", "image/x-icon"},
        Type{".mp3", "audio/mpeg"},
        Type{".ogg", "audio/ogg"},
        Type{".wav", "audio/wav"},
        Type{".woff2", "font/woff2"},
        Type{".wasm", "application/wasm"},
    };
    // The extension is taken from the last path segment, so a dot in a folder name does not count:
    // "/v1.2/data" has none and "/app.min.js" gives ".js". Matching is case-sensitive.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot);
        for (const Type& type : k_types) {
            if (type.extension == extension) {
                return type.media_type;
            }
        }
    }
    return "application/octet-stream";
}

// Decodes in steps of up to 64 KiB, so the unpacked size need not be known: 100000 bytes arrive as
// 65536 and then 34464. The decoder advances next_in and available_in itself, while the output
// buffer is reused each round.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return fail("Cannot start the brotli decoder");
    }
    std::string out;
    std::array<unsigned char, 65536> buffer{};
    std::size_t available_in = compressed.size();
    const unsigned char* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        unsigned char* next_out = buffer.data();
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A truncated stream ends the loop asking for more input, and leftover input means bytes
    // follow the stream; both are errors.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return fail("A web UI entry is not a complete brotli stream");
    }
    return out;
}

// Gives the quoted hash source a Content-Security-Policy expects. The bytes must be the script
// exactly as the browser sees it after decompression.
std::string script_hash_text(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    // Base64 turns the 32 digest bytes into 4 * 11 = 44 characters, and EVP_EncodeBlock adds a
    // terminating NUL, hence 45. The returned length leaves the NUL out.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)) + "'";
}

}  // namespace zarn::app::shell
