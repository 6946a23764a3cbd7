// Build step: compresses every file of the built web UI into one blob and writes the C++ source
// of the asset table that points into it.
//   zarn_asset_pack <dist folder> <output .cpp> <output blob>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <fmt/format.h>

#include "app/shell/asset_table.hpp"
#include "base/hash/sha256.hpp"
#include "platform/fs/tree_walk.hpp"

namespace {

constexpr int k_quality = 9;
constexpr int k_window_bits = 22;

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compress(const std::string& bytes, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    out.assign(size == 0 ? bytes.size() + 1024 : size, '\0');
    if (BrotliEncoderCompress(k_quality, k_window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
        return false;
    }
    out.resize(size);
    return true;
}

// Replaces the file only when its content changes, so that an unchanged web UI rebuilds and relinks nothing.
bool write_if_changed(const std::filesystem::path& path, const std::string& bytes) {
    namespace disk = zarn::platform::fs::disk;
    const disk::Entry written = disk::entry(path, disk::Links::follow);
    if (written.kind == disk::Kind::file && written.size == bytes.size() && read_bytes(path) == bytes) {
        return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return out.good();
}

// Escapes a key for a C++ string literal.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: zarn_asset_pack <dist folder> <output .cpp> <output blob> [name=value ...]\n", stderr);
        return 2;
    }
    // The build's settings for the page, written into /index.html.
    std::vector<zarn::app::shell::PageSetting> settings;
    for (int index = 4; index < argc; ++index) {
        const std::string_view setting = argv[index];
        const std::size_t equals = setting.find('=');
        if (equals == std::string_view::npos) {
            std::fprintf(stderr, "zarn_asset_pack: a page setting is name=value: %s\n", argv[index]);
            return 2;
        }
        settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
    }
    const std::filesystem::path dist = argv[1];
    namespace pfs = zarn::platform::fs;
    // A link to a file packs the file; a link to a folder is not entered.
    const std::vector<pfs::EntryIdentity> walked =
        pfs::walk_tree(dist, {.links = pfs::WalkLinks::follow}, [](const pfs::EntryIdentity& entry) {
            return entry.link ? pfs::WalkStep::stay_out : pfs::WalkStep::enter;
        });
    std::vector<std::string> keys;
    for (const pfs::EntryIdentity& entry : walked) {
        if (entry.unlisted) {
            std::fprintf(stderr, "zarn_asset_pack: cannot list %s\n", entry.path.c_str());
            return 1;
        }
        if (entry.level > 0 && entry.kind == pfs::WalkKind::file) {
            keys.push_back("/" + std::string(entry.relative_to(dist.native())));
        }
    }
    std::ranges::sort(keys);

    std::string blob;
    std::map<std::string, std::pair<std::size_t, std::size_t>> stored;  // identical files stored once
    std::string entries;
    std::string hashes;
    for (const std::string& key : keys) {
        const std::string file_bytes = read_bytes(dist / key.substr(1));
        const std::string bytes = key == "/index.html" ? zarn::app::shell::with_page_settings(file_bytes, settings) : file_bytes;
        auto [place, added] = stored.try_emplace(bytes);
        if (added) {
            std::string compressed;
            if (!compress(bytes, compressed)) {
                std::fprintf(stderr, "zarn_asset_pack: cannot compress %s\n", key.c_str());
                return 1;
            }
            place->second = {blob.size(), compressed.size()};
            blob += compressed;
        }
        // The entity tag: a quoted digest of the file's bytes.
        const std::string etag = fmt::format("\"{}\"", zarn::hash::sha256_hex(bytes).substr(0, 32));
        entries += fmt::format("    {{{}, {{k_blob + {}, {}}}, {}}},\n", literal(key), place->second.first,
                               place->second.second, literal(etag));
        if (key.ends_with(".js") || key.ends_with(".mjs")) {
            hashes += fmt::format("    {},\n", literal(zarn::app::shell::script_hash_text(bytes)));
        }
    }
    if (hashes.empty()) {
        hashes = "    \"\",\n";  // a zero-length array is not valid C++; the empty text is dropped below
    }

    // The blob's hash is part of the source so that a compiler cache never reuses an object
    // built from other bytes.
    const std::string source = fmt::format(R"(// Generated by zarn_asset_pack from the web UI; do not edit.
// blob sha256 {}
#include "app/shell/asset_table.hpp"

__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global zarn_asset_blob\n"
        ".hidden zarn_asset_blob\n"
        ".type zarn_asset_blob, @object\n"
        "zarn_asset_blob:\n"
        ".incbin \"{}\"\n"
        ".byte 0\n"
        ".previous\n");
extern "C" const unsigned char zarn_asset_blob[];

namespace zarn::app::shell {{

namespace {{

const unsigned char* const k_blob = zarn_asset_blob;

const AssetEntry k_entries[] = {{
{}}};

constexpr std::string_view k_script_hashes[] = {{
{}}};

}}  // namespace

const AssetTable& embedded_asset_table() {{
    static const AssetTable table(k_entries, std::span(k_script_hashes).first(
        k_script_hashes[0].empty() ? 0 : std::size(k_script_hashes)));
    return table;
}}

}}  // namespace zarn::app::shell
)",
                                           zarn::hash::sha256_hex(blob),
                                           std::filesystem::absolute(argv[3]).string(), entries, hashes);
    // The blob first: the source names it, and a source newer than its blob would be rebuilt again.
    return write_if_changed(argv[3], blob) && write_if_changed(argv[2], source) ? 0 : 1;
}
