#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/compile_database.hpp"
#include "engine/native_relink/avr/path_guards.hpp"

// The rules a Release compile command or recipe must keep before NativeRelink reuses or runs it.
namespace zarn::engine::native_relink::avr {

using Arguments = std::vector<std::string>;
using documents::NativeCompileCommand;

// The row's explicit argument list, unchanged, once it holds no response file, placeholder or shell
// syntax and carries no `command` beside it.
GateResult<Arguments> require_phase1_arguments(const NativeCompileCommand& row);

// "&&", "||", "|", ">", "<", a line feed or a carriage return.
bool contains_shell_token(std::string_view token);

enum class LtoSwitch { on, off, unspecified };

// The last exact "-flto" or "-fno-lto".
LtoSwitch last_lto_switch(const Arguments& arguments);

// The last exact "-O", "-Ofast" or "-O" with one of 0 1 2 3 s g z.
std::optional<std::string> effective_optimization_flag(const Arguments& arguments);

// "-Os" and "-flto" in effect.
bool keeps_avr_release_contract(const Arguments& arguments);

// SHA-256 over the label, a zero byte, then each token as its length (64-bit little-endian) and bytes.
std::string recipe_contract_id(std::string_view label, const Arguments& tokens);

// The token without its surrounding quotes and apostrophes, joined to `base` when relative.
std::filesystem::path unquote_absolute_path(std::string_view token, const std::filesystem::path& base);

// The path after the single exact "-o" argument, resolved against `base`.
GateResult<std::filesystem::path> find_single_output_option(const Arguments& arguments,
                                                            const std::filesystem::path& base);

// The output's canonical folder inside the build folder joined with its name; an existing output
// must be an ordinary file that stays inside.
GateResult<std::filesystem::path> resolve_output_within_build(const std::filesystem::path& output,
                                                              const std::filesystem::path& build_folder);

// The same for a build folder already normalized (`build`) and resolved (`canonical_build`) once for
// the many outputs one operation resolves inside it.
GateResult<std::filesystem::path> resolve_output_within_build(const std::filesystem::path& output,
                                                              const std::filesystem::path& build,
                                                              const std::filesystem::path& canonical_build);

// The absolute tool program inside the managed tool roots.
GateResult<std::filesystem::path> resolve_direct_tool_executable(std::string_view token,
                                                                 const ManagedRoots& tool_roots);

// A path's text without the Windows verbatim prefix ("\\?\UNC\" becomes "\\").
std::string strip_verbatim_path_prefix(std::string_view text);

}  // namespace zarn::engine::native_relink::avr
