/*
 * Locates the block definitions, generator and toolbox files of a package folder and reports the
 * ones it cannot find. Discovery picks a candidate list according to whether there is a manifest,
 * and each slot is then resolved on its own by `find_package_entrypoint`. The extension rule in
 * `entrypoint_kind_of` is separate: discovery does not apply it, so a found path is not yet known
 * to be a loadable data file.
 */
#include "app/quality/block_packages/block_entrypoints.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/text/utf8.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

// The text after the file name's last '.'; empty when it has none or only a leading one.
std::string_view extension_of(std::string_view path) {
    // Both separators count, so a dot in a folder name is never taken for an extension:
    // "dir.json/blocks" gives none, and "gen.json.js" gives "js".
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// The order in these lists is the priority, since the first existing file wins. The legacy lists
// also name scripts, which lets an old layout be recognised although `entrypoint_kind_of` refuses
// such files.
constexpr std::array<std::string_view, 5> k_legacy_blocks{"block.json", "blocks.js", "block/blocks.js",
                                                          "blocks/blocks.json", "src/blocks.js"};
constexpr std::array<std::string_view, 4> k_legacy_generators{
    "generator.js", "generator/generator.js", "blocks/zarn-generator.json", "src/generator.js"};
constexpr std::array<std::string_view, 3> k_legacy_toolboxes{"toolbox.json", "toolbox.xml",
                                                             "blocks/toolbox.json"};
constexpr std::array<std::string_view, 2> k_blocks{"blocks/blocks.json", "block.json"};
constexpr std::array<std::string_view, 1> k_generators{"blocks/zarn-generator.json"};
constexpr std::array<std::string_view, 1> k_toolboxes{"blocks/toolbox.json"};

void push_missing(const std::optional<stdfs::path>& slot, std::string_view code, std::string_view label,
                  BlockFindings& findings) {
    if (!slot) {
        findings.push_back({std::string(code), "warning", "Missing " + std::string(label) + " entrypoint."});
    }
}

}  // namespace

bool entrypoint_kind_of(std::string_view name, std::string_view path) {
    // Only the extension is case-folded; the entrypoint name must match exactly, so "Blocks" is
    // refused whatever its path.
    const std::string extension = text::to_ascii_lowercase(extension_of(path));
    if (name == "blocks" || name == "generator") {
        return extension == "json";
    }
    if (name == "toolbox") {
        return extension == "xml" || extension == "json";
    }
    return false;
}

std::optional<stdfs::path> find_package_entrypoint(const stdfs::path& package_root,
                                                   const std::optional<std::string>& declared,
                                                   std::span<const std::string_view> defaults) {
    // A declared path never falls back to the defaults. If it cannot be normalised or is no file,
    // the slot stays empty and the missing warning appears, instead of another file being used
    // unnoticed.
    if (declared) {
        const std::optional<std::string> relative = engine::libraries::normalize_slashes(*declared);
        if (!relative || !disk::is_file(package_root / *relative)) {
            return std::nullopt;
        }
        return package_root / *relative;
    }
    for (const std::string_view candidate : defaults) {
        if (disk::is_file(package_root / candidate)) {
            return package_root / candidate;
        }
    }
    return std::nullopt;
}

std::string format_path_with_slashes(const stdfs::path& path) {
    // Invalid units are replaced before lower-casing. Only ASCII letters change, so a name with
    // "Ä" keeps that letter and differs from one with "ä".
    std::string text = text::to_ascii_lowercase(text::to_valid_utf8(path.string()));
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

DiscoveredBlockEntrypoints discover_block_entrypoints(const stdfs::path& package_root,
                                                      const records::BlockPackageManifest* manifest,
                                                      BlockFindings& findings) {
    DiscoveredBlockEntrypoints found;
    // A null manifest is what selects the legacy lists. An existing manifest that declares no path
    // for a slot still gets the current defaults, never the legacy ones.
    if (manifest != nullptr) {
        const records::BlockPackageEntrypoints& declared = manifest->entrypoints;
        found.blocks = find_package_entrypoint(package_root, declared.blocks, k_blocks);
        found.generator = find_package_entrypoint(package_root, declared.generator, k_generators);
        found.toolbox = find_package_entrypoint(package_root, declared.toolbox, k_toolboxes);
    } else {
        found.blocks = find_package_entrypoint(package_root, std::nullopt, k_legacy_blocks);
        found.generator = find_package_entrypoint(package_root, std::nullopt, k_legacy_generators);
        found.toolbox = find_package_entrypoint(package_root, std::nullopt, k_legacy_toolboxes);
        // Pushed once however many files were found, and ahead of the missing warnings. An empty
        // folder gets only the three warnings.
        if (found.blocks || found.generator || found.toolbox) {
            findings.push_back({"legacy-layout", "info",
                                "Legacy Blockly layout detected; migrate to zarn-blocks.json and blocks/."});
        }
    }
    push_missing(found.blocks, "missing-blocks", "block definitions", findings);
    push_missing(found.generator, "missing-generator", "Arduino generator", findings);
    push_missing(found.toolbox, "missing-toolbox", "toolbox category", findings);
    return found;
}

}  // namespace zarn::app::quality
