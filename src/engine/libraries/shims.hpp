#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error/error.hpp"
#include "base/hash/sha256.hpp"
#include "engine/libraries/library_fs.hpp"

// Library shims: rearranged copies of libraries whose layout the builder cannot compile as it is.
// A shim is named after what it is made from (`ShimKey`), built under a temporary name and renamed
// into place, so an existing shim is always complete and never stale.
namespace zarn::engine::libraries {

// Receives one decision line ("[LibShim] ...").
using LineSink = std::function<void(std::string_view)>;

// Writes a line and a line feed to standard output, or to standard error.
void print_line(std::string_view line);
void print_error_line(std::string_view line);

// "ZARN_LibShim" below the given private temporary folder.
std::filesystem::path library_shim_root_below(const std::filesystem::path& temp_root);

// "ZARN_LibShim" below the private temporary folder (created with it when missing).
Result<std::filesystem::path> library_shim_root();

struct ShimSettings {
    std::filesystem::path shim_root;  // "ZARN_LibShim" below the private temporary folder
    LineSink output = print_line;
};

// The folder to compile in place of `library`: itself, its "src" folder, its parent or a shim.
// `header` is the include that chose the library, when there is one. Never fails.
std::filesystem::path prepare_library_shim(const ShimSettings& settings, const std::filesystem::path& library,
                                           const std::optional<std::string>& header);

// On AVR, a copy of an Adafruit NeoPixel library without its sources for other processors, with
// the number of files left out; nothing when it does not apply or leaves out nothing.
std::optional<std::pair<std::filesystem::path, std::uint64_t>> apply_neopixel_arch_prune_shim(
    const ShimSettings& settings, const std::filesystem::path& library, std::string_view architecture);

// Copies a tree; links are not followed and not copied. Ends with the first error.
std::error_code copy_directory_recursive(const std::filesystem::path& source,
                                         const std::filesystem::path& destination);


// A compilable source lies at most `limit` levels below the folder.
bool dir_has_source_within_depth(const std::filesystem::path& folder, std::size_t limit);
// folder / name or folder / "src" / name is an ordinary file.
bool library_has_file(const std::filesystem::path& folder, std::string_view name);
bool is_compilable_source_file(const std::filesystem::path& path);
bool is_skipped_shim_dir_name(std::string_view name);

// The name part of a shim: the paths and versions of every entry it copies and of every file it reads
// besides, as the file layer looks at them, so a change anywhere in them names a new shim.
class ShimKey {
public:
    // The entries `copy_library_tree(source, destination, leave_out)` takes.
    void copied_tree(const std::filesystem::path& source, const LeaveOut& leave_out = {});
    // A file read through its links.
    void read_file(const std::filesystem::path& file);
    // Sixteen hexadecimal digits of the key; ends it.
    std::string finish();

private:
    void add_text(std::string_view text);

    hash::Sha256 m_hash;
};

// Builds a shim folder under a temporary name with `build` and renames it to `shim`. An existing
// `shim` (also one another process finished first) is kept. Gives the error of `build` or the rename.
std::error_code build_shim_atomically(
    const std::filesystem::path& shim,
    const std::function<std::error_code(const std::filesystem::path&)>& build);

// Writes the shim's library.properties: "name=<prefix><library name>", version, author and all
// architectures. A failure leaves the shim without one.
void write_shim_description(const std::filesystem::path& shim, std::string_view name_prefix,
                            std::string_view name);

// Name part of a shim: the library's name with blanks as "_".
std::string shim_library_name(std::string_view name);

}  // namespace zarn::engine::libraries
