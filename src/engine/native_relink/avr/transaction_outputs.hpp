#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/direct_tool_step.hpp"

// What a NativeRelink transaction does with argument lists and the files it produces: one path argument
// or the "-o" value swapped for a transaction path, transaction files moved into place, and the proof
// that a next manifest differs from the previous one only where a sketch rebuild may change it.
namespace zarn::engine::native_relink::avr {

// The arguments with the one argument naming `target` (not an option; relative ones against `base`)
// replaced by `replacement`.
GateResult<Arguments> replace_exactly_one_path_token(const Arguments& arguments,
                                                     const std::filesystem::path& base,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& replacement);

// As above, with no argument naming `target` accepted too.
GateResult<Arguments> replace_optional_path_token(const Arguments& arguments,
                                                  const std::filesystem::path& base,
                                                  const std::filesystem::path& target,
                                                  const std::filesystem::path& replacement);

// The arguments with the value of their single "-o" replaced by `output`, a path in an ordinary folder.
GateResult<Arguments> replace_output_token(const Arguments& arguments, const std::filesystem::path& base,
                                           const std::filesystem::path& output);

// The link recipe reading the transaction's sketch object and writing the transaction ELF; refused
// unless exactly its output moved to that ELF.
GateResult<Arguments> rewrite_graph_link_command(const Arguments& link,
                                                 const std::filesystem::path& build_folder,
                                                 const std::filesystem::path& canonical_sketch_object,
                                                 const std::filesystem::path& transaction_sketch_object,
                                                 const std::filesystem::path& transaction_elf);

// Moves a non-empty transaction file of the build folder over its destination in the build folder.
GateResult<void> commit_transaction_output(const std::filesystem::path& transaction_file,
                                           const std::filesystem::path& destination,
                                           const std::filesystem::path& build_folder);

// Each committed file still has the size and digest of the identity at its position.
GateResult<void> check_transaction_content_binding(
    const std::vector<std::filesystem::path>& committed, const std::filesystem::path& build_folder,
    const std::vector<documents::NativeRelinkFileIdentity>& expected);

// The next manifest equals the previous one except in the members a sketch-only rebuild changes.
GateResult<void> check_immutable_release_identity(const documents::NativeRelinkManifest& previous,
                                                  const documents::NativeRelinkManifest& next);

// Appends a tool's standard output, then its standard error, to the transaction's log; beyond 2 MiB
// the log ends with one truncation marker and grows no more.
void append_tool_output_log(std::string& log, const DirectToolOutput& output);

}  // namespace zarn::engine::native_relink::avr
