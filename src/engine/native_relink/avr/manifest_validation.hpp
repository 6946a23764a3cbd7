#pragma once

#include <string>
#include <string_view>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/state_files.hpp"

// The contract every AVR NativeRelink baseline must meet before any of its members is trusted.
namespace zarn::engine::native_relink::avr {

// The text with every backslash as "/", the form relative paths of a manifest are compared in.
std::string slash_form(std::string_view text);

// A path text for comparison only: forward slashes, no Windows verbatim prefix ("//?/UNC/" becomes
// "//"). Letter case is kept, since Linux file systems keep it.
std::string native_relink_path_key(std::string_view path_text);

// Relative, not blank, without control characters, and every component a plain safe file name.
bool is_safe_relative_path(std::string_view text);

// Nothing, or the first violation of the AVR Release compile-only contract (header values,
// digests, paths, the library graph and the file identities).
GateResult<void> validate_native_relink_manifest(const documents::NativeRelinkManifest& manifest);

}  // namespace zarn::engine::native_relink::avr
