#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/block_package_manifest.hpp"
#include "base/json/value.hpp"

// List-like members of library manifests and the board compatibility of block packages.
namespace zarn::app::quality {

// The distinct trimmed texts of `first` and then each of `further` (a text split at ',' and ';', or an
// array's texts); none when there are none.
std::optional<std::vector<std::string>> collect_json_list_field(
    const json::Object& object, std::string_view first, std::initializer_list<std::string_view> further);

// Appends the trimmed, lower-cased, non-empty comma-separated pieces of `text` not yet in `items`.
void push_unique_csv_items(std::vector<std::string>& items, std::string_view text);

// Whether a block package's compatibility admits the board: an architecture entry of "*" or equal to
// `architecture` (ASCII case ignored), and a board pattern ("*", a prefix ending in '*', or the whole
// `board_base`, the decoded board's "package:architecture:board", ASCII case ignored). Empty lists and
// absent inputs admit.
bool is_architecture_listed(const records::BlockPackageCompatibility& compatibility,
                            const std::optional<std::string_view>& board_base,
                            const std::optional<std::string_view>& architecture);

}  // namespace zarn::app::quality
