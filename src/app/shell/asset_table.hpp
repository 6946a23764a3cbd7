#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error/error.hpp"

namespace zarn::app::shell {

// One file of the built web UI: its path with a leading "/" and its bytes as one brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

// A file ready to send.
struct ServedAsset {
    std::string_view key;  // the entry that answered ("/index.html" for unknown paths)
    std::string body;
    std::string_view media_type;
};

// The web UI's files, compiled into the program. Lookup is by exact key.
class AssetTable {
public:
    AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes);

    const AssetEntry* find(std::string_view key) const;

    // The decompressed file for a request path; the root path and paths without an entry get
    // "/index.html". Fails only when the table has no page or an entry is corrupt.
    Result<ServedAsset> serve(std::string_view path) const;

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

// The media type for a file name's extension; a generic byte stream for unknown ones.
std::string_view media_type_for(std::string_view path);

// Decompresses one brotli stream.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// "'sha256-" + standard base64 of the SHA-256 of `bytes` + "'".
std::string script_hash_text(std::string_view bytes);

}  // namespace zarn::app::shell
