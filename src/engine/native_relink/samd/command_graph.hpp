#pragma once

#include <string>
#include <vector>

#include "engine/native_relink/samd/release_inputs.hpp"
#include "engine/native_relink/samd/samd_error.hpp"

// The one Release build shape SAMD NativeRelink relinks: one non-LTO sketch object, linked with the
// fixed variant object, the linker script, the CMSIS math group and core.a, then imaged and sized.
namespace zarn::engine::native_relink::samd {

// The five command identities in role order when the planned commands have exactly the Phase 1 shape.
// Each command's program must lie inside a tool root and its working directory inside a working root; no
// token may be empty, a response file or an unresolved placeholder.
SamdResult<std::vector<documents::SamdCommandIdentity>> check_samd_link_graph(
    const SamdReleaseInputs& inputs);

// Digest over the roles and argv digests of the identities, in order.
std::string samd_command_graph_sha256(const std::vector<documents::SamdCommandIdentity>& commands);

}  // namespace zarn::engine::native_relink::samd
