#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// The Arduino CLI's library index ("library_index.json") as the library catalogue reads it.
namespace library_index {

// One published version of a library; every other member of the index is skipped.
struct Release {
    std::string name;
    std::string version;
    std::string author;
    std::string sentence;
    std::string paragraph;
    std::vector<std::string> provides_includes;

    friend bool operator==(const Release&, const Release&) = default;
};

struct Index {
    std::vector<Release> libraries;

    friend bool operator==(const Index&, const Index&) = default;
};

const json::Record<Release>& json_record(json::Tag<Release>);
const json::Record<Index>& json_record(json::Tag<Index>);

}  // namespace library_index

}  // namespace zarn::app::records
