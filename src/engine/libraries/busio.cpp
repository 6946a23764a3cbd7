/*
 * Reduces a list of library folders so that competing copies of the BusIO sources do not all reach
 * one build. Each folder is scanned for BusIO and other sources, the providers are scored, and the
 * best one stays. The others are dropped or replaced by a filtered copy, depending on their names,
 * their other sources and the sketch's includes. Scans and the latest result are cached in
 * LibraryContext, each under its own mutex, with tree signatures showing when they are out of
 * date.
 */
#include "engine/libraries/busio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/libraries/path_keys.hpp"
#include "engine/libraries/search_roots.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

constexpr std::array k_busio_base_names = {"adafruit_i2cdevice", "adafruit_spidevice",
                                           "adafruit_genericdevice", "adafruit_busio_register"};
constexpr std::size_t k_busio_scan_levels = 8;

bool name_is_busio_base_with(const stdfs::path& path, std::initializer_list<std::string_view> suffixes) {
    const std::string name = text::to_ascii_lowercase(path.filename().native());
    for (const std::string_view base : k_busio_base_names) {
        for (const std::string_view suffix : suffixes) {
            // With the length fixed, the prefix and suffix tests cover the whole name, so this is
            // an exact match without joining strings: "adafruit_i2cdevice" and ".h" need 20
            // characters, and a longer name fails.
            if (name.size() == base.size() + suffix.size() && name.starts_with(base) &&
                name.ends_with(suffix)) {
                return true;
            }
        }
    }
    return false;
}

bool is_busio_header_file(const stdfs::path& path) {
    return platform::fs::disk::is_file(path, platform::fs::disk::Links::own) &&
           name_is_busio_base_with(path, {".h", ".hpp"});
}

// What a provider's copy without BusIO leaves out.
bool is_busio_file(const platform::fs::EntryIdentity& entry) {
    return is_busio_source_file(entry.path) || is_busio_header_file(entry.path);
}

std::string folder_name_key(const stdfs::path& folder) {
    const std::string name = folder.filename().native();
    // A name that is not valid UTF-8 gets an empty key, which equals none of the names it is
    // compared with.
    return text::is_valid_utf8(name) ? lowercase_path_key(name) : std::string();
}

BusioScan scan_folder(const stdfs::path& folder) {
    BusioScan scan;
    platform::fs::walk_tree(folder, library_walk_rules(k_busio_scan_levels, DotFolders::walk),
                            [&](const platform::fs::EntryIdentity& entry) {
                                if (is_plain_file_entry(entry)) {
                                    const stdfs::path path = entry.path;
                                    // A BusIO source is counted and never sets other_sources. That
                                    // flag therefore means the folder has code of its own, which
                                    // decides later whether it may be dropped.
                                    if (is_busio_source_file(path)) {
                                        ++scan.busio_sources;
                                    } else if (is_compilable_source_file(path)) {
                                        scan.other_sources = true;
                                    }
                                }
                                return library_walk_step(entry);
                            });
    return scan;
}

// Folder order is part of the key, because it breaks ties between providers. The tree signatures
// make a changed library miss the cached result even when the paths stay the same.
std::uint64_t request_key(const std::vector<stdfs::path>& folders, const std::vector<std::string>& includes) {
    KeyHasher hasher;
    for (const stdfs::path& folder : folders) {
        hasher.text(path_key(folder));
        hasher.u128(library_tree_signature(folder));
    }
    for (const std::string& include : includes) {
        hasher.text(text::trim_white_space(include));
    }
    return hasher.finish();
}

// `position` is the index in the caller's folder list, not in the provider list.
struct Provider {
    std::size_t position = 0;
    BusioScan scan;
};

// A folder named "busio" under sketchbook/libraries with 4 BusIO sources scores 100 + 60 + 10 + 20
// = 190. One named "i2cdevice" elsewhere with 1 source scores -80 + 10 + 5 = -65, so scores can be
// negative.
int provider_score(const stdfs::path& folder, const BusioScan& scan) {
    int score = is_busio_named_folder(folder) ? 100 : 0;
    if (is_busio_device_named_folder(folder)) {
        score -= 80;
    }
    if (path_key(folder).find("/sketchbook/libraries/") != std::string::npos) {
        score += 60;
    }
    const std::string name = folder.filename().native();
    if (!text::is_valid_utf8(name) ||
        text::to_ascii_lowercase(name).find("_recursive_") == std::string::npos) {
        score += 10;
    }
    // The cap keeps the source part at 5,000,000 or less, well inside an int.
    return score + 5 * static_cast<int>(std::min<std::uint64_t>(scan.busio_sources, 1'000'000));
}

bool sketch_needs(LibraryContext& context, const stdfs::path& folder,
                  const std::vector<std::string>& includes) {
    const std::set<std::string> headers = context.library_header_files_cached(folder);
    if (headers.empty()) {
        return false;
    }
    // With a src layout the include must match the header's whole relative key. Otherwise the
    // final name is enough, so an include of "lib/Foo.h" is looked up as "Foo.h".
    if (platform::fs::disk::is_folder(folder / "src") || file_name_is(folder, "src")) {
        for (const std::string& include : includes) {
            const std::optional<std::string> include_key = normalize_include_key(include);
            for (const std::string& header : headers) {
                // The first test matters: two empty optionals compare equal, so an include without
                // a key would otherwise match a header without one.
                if (include_key && normalize_include_key(header) == include_key) {
                    return true;
                }
            }
        }
        return false;
    }
    std::set<std::string> basenames;
    for (const std::string& include : includes) {
        basenames.insert(header_basename_key(include));
    }
    for (const std::string& header : headers) {
        for (const std::string& key : path_text::path_match_keys(header)) {
            if (basenames.contains(key)) {
                return true;
            }
        }
    }
    return false;
}

// The provider's copy without BusIO files, or none when the copy fails.
std::optional<stdfs::path> no_busio_shim(const LibraryContext& context, const stdfs::path& folder) {
    const std::string raw_name = folder.filename().native();
    const std::string name = shim_library_name(text::is_valid_utf8(raw_name) ? raw_name : "lib");
    ShimKey key;
    // The key is taken with the same filter as the copy below and becomes part of the folder name,
    // so a different key leads to a different shim folder.
    key.copied_tree(folder, is_busio_file);
    const stdfs::path shim = context.shims.shim_root / (name + "_nobusio_" + key.finish());
    // An existing shim is reused without looking inside, so a half-filled folder must not appear
    // under this name. The copy is therefore written to a staging folder first.
    if (platform::fs::disk::is_folder(shim)) {
        return shim;
    }
    const std::error_code error = build_shim_atomically(shim, [&](const stdfs::path& staging) {
        std::error_code copied = copy_library_tree_without_busio(folder, staging);
        // A description is written only when the copied library did not bring its own
        // library.properties.
        if (!copied && !platform::fs::disk::exists(staging / "library.properties")) {
            write_shim_description(staging, "zarn-nobusio-shim-", name);
        }
        return copied;
    });
    if (error) {
        return std::nullopt;
    }
    return shim;
}

}  // namespace

bool is_busio_source_file(const stdfs::path& path) {
    // Asks about the entry itself, so a link to a BusIO source does not count. has_busio_file_name
    // looks at the name alone and never touches the disk.
    return platform::fs::disk::is_file(path, platform::fs::disk::Links::own) &&
           is_compilable_source_file(path) && name_is_busio_base_with(path, {".c", ".cc", ".cpp", ".cxx"});
}

bool has_busio_file_name(const stdfs::path& path) {
    return name_is_busio_base_with(path, {".h", ".hpp", ".c", ".cc", ".cpp", ".cxx"});
}

bool is_busio_named_folder(const stdfs::path& folder) {
    const std::string key = folder_name_key(folder);
    return key == "busio" || key == "adafruitbusio";
}

bool is_busio_device_named_folder(const stdfs::path& folder) {
    static constexpr std::array k_device_keys = {"adafruiti2cdevice", "adafruitspidevice", "genericdevice",
                                                 "i2cdevice", "spidevice"};
    const std::string key = folder_name_key(folder);
    return std::find(k_device_keys.begin(), k_device_keys.end(), key) != k_device_keys.end();
}

std::string header_basename_key(std::string_view include) {
    std::string slashed(text::trim_white_space(include));
    // Backslashes become slashes first, so both "dir\Foo.h" and "dir/Foo.h" give "Foo.h". A target
    // that ends in a slash gives an empty key.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::size_t slash = slashed.rfind('/');
    const std::string_view base =
        slash == std::string::npos ? std::string_view(slashed) : std::string_view(slashed).substr(slash + 1);
    return std::string(text::trim_white_space(base));
}

BusioScan library_provides_busio_cached(LibraryContext& context, const stdfs::path& folder) {
    if (!platform::fs::disk::is_folder(folder)) {
        return {};
    }
    const std::string key = path_key(folder);
    // Taken before the scan: if the tree changes meanwhile, the result is stored under the older
    // signature and the next call can notice the difference.
    const std::uint64_t signature = library_tree_signature(folder);
    // Held while scanning so that concurrent builds do not walk the same folder twice.
    std::lock_guard lock(context.busio_provider_mutex);
    const auto found = context.busio_providers.find(key);
    if (found != context.busio_providers.end() && found->second.first == signature) {
        return found->second.second;
    }
    const BusioScan scan = scan_folder(folder);
    // Overwrites the entry with the old signature, so the cache holds one scan per folder key.
    context.busio_providers[key] = {signature, scan};
    return scan;
}

std::vector<stdfs::path> detect_busio_conflicts(const stdfs::path& toolchain_root) {
    std::vector<stdfs::path> providers;
    std::set<std::string> seen;
    for (const stdfs::path& root : user_sketchbook_libraries_root(toolchain_root)) {
        if (!platform::fs::disk::is_folder(root)) {
            continue;
        }
        for (const stdfs::path& entry : list_directory(root)) {
            if (!platform::fs::disk::is_folder(entry)) {
                continue;
            }
            // A matching folder name is enough by itself; under another name the folder must have
            // both headers, since one alone could be a partial copy.
            const bool qualifies =
                is_busio_named_folder(entry) || (library_has_file(entry, "Adafruit_I2CDevice.h") &&
                                                 library_has_file(entry, "Adafruit_BusIO_Register.h"));
            if (qualifies && platform::fs::disk::is_folder(entry) && seen.insert(path_key(entry)).second) {
                providers.push_back(entry);
            }
        }
    }
    return providers;
}

std::pair<std::vector<stdfs::path>, std::vector<std::string>> prune_and_dedupe_busio(
    LibraryContext& context, std::vector<stdfs::path> folders, const std::vector<std::string>& includes) {
    // Computed before `folders` can be moved from, and used both to look up the slot and to fill
    // it at the end.
    const std::uint64_t key = request_key(folders, includes);
    {
        std::lock_guard lock(context.busio_dedupe_mutex);
        const auto& slot = context.busio_dedupe_slot;
        // The slot holds one request, the latest one stored. Its folders may include shims that
        // have since been deleted, so all of them must still exist before it is reused.
        if (slot && slot->key == key &&
            std::all_of(slot->folders.begin(), slot->folders.end(),
                        [](const stdfs::path& f) { return platform::fs::disk::exists(f); })) {
            return {slot->folders, slot->actions};
        }
    }
    // One folder cannot conflict. This return and the one for fewer than two providers give the
    // list back as it came, duplicates included, and leave the slot alone.
    if (folders.size() < 2) {
        return {std::move(folders), {}};
    }
    std::vector<Provider> providers;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const BusioScan scan = library_provides_busio_cached(context, folders[i]);
        // Only compiled sources make a provider; a folder with just the BusIO headers is left as
        // it is.
        if (scan.busio_sources > 0) {
            providers.push_back({i, scan});
        }
    }
    if (providers.size() < 2) {
        return {std::move(folders), {}};
    }
    std::size_t winner = 0;
    // Starts from a real score instead of 0, because all of them may be negative: with -65 and
    // -60, a start at 0 would wrongly keep the first. On a tie the earlier folder wins.
    int best = provider_score(folders[providers[0].position], providers[0].scan);
    for (std::size_t p = 1; p < providers.size(); ++p) {
        const int score = provider_score(folders[providers[p].position], providers[p].scan);
        if (score > best) {
            best = score;
            winner = p;
        }
    }
    std::vector<std::string> actions;
    actions.push_back("BusIO provider selected: " + display_text(folders[providers[winner].position]));
    std::vector<stdfs::path> kept;
    std::size_t next_provider = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const stdfs::path& folder = folders[i];
        // Providers were collected in folder order, so one cursor is enough. It must advance once
        // for each provider, winner or not, or later ones would pass as ordinary folders.
        const bool is_provider = next_provider < providers.size() && providers[next_provider].position == i;
        if (!is_provider) {
            kept.push_back(folder);
            continue;
        }
        const Provider& provider = providers[next_provider];
        const bool is_winner = next_provider == winner;
        ++next_provider;
        if (is_winner) {
            kept.push_back(folder);
            continue;
        }
        const std::string shown = display_text(folder);
        // The order of these tests decides the outcome. A folder that is BusIO by name goes even
        // if it has other sources; one recognised by its register header goes only without them. A
        // driver library with its own code that bundles Adafruit_I2CDevice.cpp passes both drop
        // tests and is shimmed, so its code stays in the build.
        if (is_busio_named_folder(folder) || is_busio_device_named_folder(folder) ||
            (library_has_file(folder, "Adafruit_BusIO_Register.h") && !provider.scan.other_sources)) {
            actions.push_back("BusIO conflict dropped provider-like path: " + shown);
        } else if (!provider.scan.other_sources && !sketch_needs(context, folder, includes)) {
            actions.push_back("BusIO conflict dropped path: " + shown);
        } else if (const std::optional<stdfs::path> shim = no_busio_shim(context, folder)) {
            actions.push_back(fmt::format("BusIO conflict shimmed: {} -> {}", shown, display_text(*shim)));
            kept.push_back(*shim);
        } else {
            // When the copy fails, the original stays in the list so that the library itself is
            // not lost, and the action text records it.
            actions.push_back("BusIO conflict shim failed, keeping original path: " + shown);
            kept.push_back(folder);
        }
    }
    std::vector<stdfs::path> unique;
    std::set<std::string> seen;
    for (stdfs::path& folder : kept) {
        // Applies to all kept folders, not just providers; the first of equal path keys keeps its
        // place in the order.
        if (seen.insert(path_key(folder)).second) {
            unique.push_back(std::move(folder));
        }
    }
    {
        std::lock_guard lock(context.busio_dedupe_mutex);
        // Stores copies, so this must come before the return below moves both values out.
        context.busio_dedupe_slot = LibraryContext::BusioDedupeSlot{key, unique, actions};
    }
    return {std::move(unique), std::move(actions)};
}

std::error_code copy_library_tree_without_busio(const stdfs::path& source, const stdfs::path& destination) {
    // Uses the same filter as the shim key, so the key and the copied files agree on what is left
    // out.
    return copy_library_tree(source, destination, is_busio_file);
}

}  // namespace zarn::engine::libraries
