#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

// The finding record of the block package validators and the small rules they share.
namespace zarn::app::quality {

// One finding of a block package validator; `status` is "info", "warning" or "error".
struct BlockPackageFinding {
    std::string code;
    std::string status;
    std::string message;

    friend bool operator==(const BlockPackageFinding&, const BlockPackageFinding&) = default;
};

using BlockFindings = std::vector<BlockPackageFinding>;

// Appends the schema 2 finding "invalid-v2-metadata" (error) worded `context: text`.
void push_quality_finding(BlockFindings& findings, std::string_view context, std::string_view text);

// Appends one "unknown fields: a, b" finding for the members of `object` outside `allowed`, named
// in byte order; nothing when there are none.
void join_validation_messages(const json::Object& object, std::initializer_list<std::string_view> allowed,
                              std::string_view context, BlockFindings& findings);

// An array of non-blank strings that stay distinct once trimmed (an empty array is one); false for
// an absent value or any other value.
bool is_unique_text_list(const json::Value* value);

// An ASCII letter or '_', then ASCII letters, digits or '_'.
bool is_c_identifier(std::string_view text);

// An ASCII letter, then ASCII letters, digits or '_'.
bool is_valid_block_type(std::string_view text);

// Empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);

// A JSON string that is not blank.
bool is_non_blank_text(const json::Value* value);

// The member names of `object` in ascending byte order.
std::vector<std::string_view> sorted_keys(const json::Object& object);

// Checks one dependency record of a schema 2 manifest and answers the header names it declares
// (untrimmed, repeats kept).
std::vector<std::string> validate_dependency_record(const json::Value& record, std::string_view context,
                                                    BlockFindings& findings);

// A SemVer version, a version requirement ("^1.2", ">=1.0, <2.0", "*"), or white-space separated
// comparators that form one (">=1.0 <2.0").
bool is_version_selector(std::string_view text);

}  // namespace zarn::app::quality
