# Writes the worker scripts into a C++ source as text, with the compile-through helper's SHA-256 put
# into the worker script, so the program sends the scripts byte for byte as built.
# Inputs: HELPER (the built helper), SCRIPTS (this folder), OUTPUT (the source to write).
file(SHA256 "${HELPER}" helper_sha256)
file(READ "${SCRIPTS}/product_worker.py" product_worker)
string(REPLACE "@ZARN_COMPILE_THROUGH_SHA256@" "${helper_sha256}" product_worker "${product_worker}")
file(READ "${SCRIPTS}/process_tree.py" process_tree)
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [[
// Generated from the worker scripts; do not edit.
#include "engine/backends/linux_worker/worker_scripts.hpp"

namespace zarn::engine::backends::linux_worker {

std::string_view product_worker_script() {
    return R"zarnscript(@product_worker@)zarnscript";
}

std::string_view process_tree_script() {
    return R"zarnscript(@process_tree@)zarnscript";
}

}  // namespace zarn::engine::backends::linux_worker
]])
