/*
 * Decides from the files on disk whether an installed board folder may serve a given board, as one
 * chain of checks in which the first failure returns false. The manifest is matched first, then
 * the quality report, then a second read of the manifest, which the core check and the passport
 * evaluation both use. Nothing is cached here, so each call judges the folder as it stands at that
 * moment.
 */
#include "app/quality/gate/certified_board_package.hpp"

#include <algorithm>

#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_evaluation.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
namespace passport = boards::passport;

bool is_text(const json::Value* value, std::string_view expected) {
    return value != nullptr && value->kind() == json::Kind::string && value->as_string() == expected;
}

// The order of the tests matters: the read must have succeeded before `->`, and the value must be
// an object before its members are looked up. A missing member reaches is_text as null and fails
// there, as does a number such as 7 for the id.
bool manifest_names(const Result<json::Value>& manifest, std::string_view package_id,
                    std::string_view fqbn_base) {
    return manifest && manifest->kind() == json::Kind::object &&
           is_text(manifest->as_object().find("id"), package_id) &&
           is_text(manifest->as_object().find("fqbn_base"), fqbn_base);
}

// Needs a manifest that manifest_names has accepted, because as_object() is called without a check
// of the kind.
bool core_is_usable(const json::Value& manifest, const stdfs::path& data_root) {
    const json::Value* core = manifest.as_object().find("arduino_core");
    if (core == nullptr) {
        return false;
    }
    const auto requirement = passport::parse_arduino_core_requirement(*core);
    return requirement && passport::check_core_requirement(data_root, *requirement).usable;
}

}  // namespace

bool is_certified_board_package(const BoardPackageRoots& roots, std::string_view package_id,
                                std::string_view fqbn_base) {
    // The id becomes a path: only a plain identifier may.
    if (!is_valid_package_identifier(package_id, true) || package_id.find("..") != std::string_view::npos) {
        return false;
    }
    const stdfs::path board_folder = roots.desktop_data_root / "Zarn" / "boards" / std::string(package_id);
    if (!manifest_names(passport::read_installed_board_manifest(board_folder), package_id, fqbn_base)) {
        return false;
    }
    const auto report = verify_installed_package_quality(board_folder);
    if (!report || report->package_kind != "board" || report->package_id != package_id ||
        !is_runtime_loader_validated(report, "board")) {
        return false;
    }
    // Read again: the manifest checked above may have been replaced meanwhile.
    const Result<json::Value> manifest = passport::read_installed_board_manifest(board_folder);
    if (!manifest_names(manifest, package_id, fqbn_base) || !core_is_usable(*manifest, roots.data_root)) {
        return false;
    }
    if (!disk::exists(board_folder / passport::k_board_passport_file, disk::Links::own)) {
        return true;
    }
    auto stored = passport::read_board_passport(board_folder);
    if (!stored) {
        return false;
    }
    // The stored passport is moved from and must not be used after this call. Only the reason
    // "installed_content_changed" refuses the package; another reason, such as one raised by a
    // newer core, leaves it certified.
    const auto evaluated = passport::evaluate_board_passport(
        std::move(*stored), *manifest, board_folder,
        roots.data_root / "board-package-libraries" / std::string(package_id), roots.data_root);
    return evaluated && std::ranges::find(evaluated->invalidated_reasons, "installed_content_changed") ==
                            evaluated->invalidated_reasons.end();
}

}  // namespace zarn::app::quality
