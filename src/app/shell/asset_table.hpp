#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error/error.hpp"

namespace zarn::app::shell {

// One file of the built web UI: its path with a leading "/", its bytes as one brotli stream and
// its entity tag (a quoted digest of its bytes).
struct AssetEntry {
    std::string_view key;
    std::span<const unsigned char> compressed;
    std::string_view etag;
};

// How a body is sent: as the file's bytes, or as the stored brotli stream.
enum class ContentEncoding { identity, brotli };

// How long a browser may keep a file without asking again.
enum class Caching {
    revalidate,  // asks each time; an unchanged file costs a "not modified" answer
    immutable,   // the name carries the content's hash, so the file never changes under it
};

// A file ready to send.
struct ServedAsset {
    std::string_view key;  // the entry that answered ("/index.html" for unknown paths)
    std::string body;
    std::string_view media_type;
    ContentEncoding encoding = ContentEncoding::identity;
    std::string_view etag;
    Caching caching = Caching::revalidate;
};

// The web UI's files, compiled into the program. Lookup is by exact key.
class AssetTable {
public:
    AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes);

    const AssetEntry* find(std::string_view key) const;

    // The file for a request path: the stored brotli stream when the client takes `brotli`, else the
    // decompressed bytes. The root path and paths without an entry get "/index.html". Fails only
    // when the table has no page or an entry is corrupt.
    Result<ServedAsset> serve(std::string_view path,
                              ContentEncoding accepted = ContentEncoding::identity) const;

    // "'sha256-<base64>'" of each script file's exact bytes.
    std::span<const std::string_view> script_hashes() const { return m_script_hashes; }

    std::span<const AssetEntry> entries() const { return m_entries; }

private:
    std::span<const AssetEntry> m_entries;
    std::span<const std::string_view> m_script_hashes;
    std::unordered_map<std::string_view, const AssetEntry*> m_index;
};

// The table generated from the web UI at build time.
const AssetTable& embedded_asset_table();

// Vite names every file below "/assets/" after its content's hash.
Caching caching_for(std::string_view key);

// `brotli` when an Accept-Encoding value lists "br" without refusing it ("br;q=0").
ContentEncoding accepted_encoding(std::string_view accept_encoding);

// True when an If-None-Match value names `etag` (or is "*"); never for an empty tag.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// A setting of the build for the page (its name and value): the page reads it from its <meta> of that name.
using PageSetting = std::pair<std::string_view, std::string_view>;

// The page with one <meta name="..." content="..."> per setting right after its <head>, the value's
// markup characters escaped; the page unchanged when it has no <head>.
std::string with_page_settings(std::string page, std::span<const PageSetting> settings);

// The media type for a file name's extension; a generic byte stream for unknown ones.
std::string_view media_type_for(std::string_view path);

// Decompresses one brotli stream.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// "'sha256-" + standard base64 of the SHA-256 of `bytes` + "'".
std::string script_hash_text(std::string_view bytes);

}  // namespace zarn::app::shell
