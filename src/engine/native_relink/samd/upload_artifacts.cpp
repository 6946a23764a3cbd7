/*
 * Applies the SAMD naming rule to the shared upload-only sweep and words its failures for the SAMD
 * route. Removal and recheck pass the same rule to the sweep, so what one deletes is what the
 * other looks for; each then maps a SweepRefusal to an error kind and message.
 */
#include "engine/native_relink/samd/upload_artifacts.hpp"

#include <string>

#include "base/text/utf8.hpp"
#include "engine/native_relink/upload_only_sweep.hpp"

namespace zarn::engine::native_relink::samd {

namespace fs = std::filesystem;
using Kind = SamdNativeRelinkErrorKind;
using native_relink::SweepFailure;
using native_relink::SweepRefusal;
using native_relink::SweepResult;

bool is_upload_only_artifact(std::string_view file_name) {
    // Lowercasing first makes the comparisons ignore ASCII case, so
    // "Blink.ino.WITH_BootLoader.Hex" matches. Images are matched by suffix but the two JSON files
    // by whole name: "old-upload-manifest.json" and "Blink.ino.uf2.map" do not match.
    const std::string name = text::to_ascii_lowercase(file_name);
    return name.ends_with(".with_bootloader.bin") || name.ends_with(".with_bootloader.hex") ||
           name.ends_with(".uf2") || name == "upload-manifest.json" || name == ".zarn-upload-artifacts.json";
}

namespace {

// The sweep's and recheck's failures in the SAMD route's texts.
std::unexpected<SamdNativeRelinkError> sweep_refusal(const SweepRefusal& refusal) {
    // Without a default label, a compiler that warns about unhandled enumerators points here when
    // a failure is added. The survived case leaves the switch for the return below, which also
    // gives the function a result on each path.
    switch (refusal.failure) {
        case SweepFailure::listing:
            return refuse(Kind::DirtyBuild, "cannot enumerate build outputs: " + refusal.detail);
        case SweepFailure::entry:
            return refuse(Kind::DirtyBuild, "cannot inspect build output entry: " + refusal.detail);
        case SweepFailure::inspect:
            return refuse(Kind::DirtyBuild, "cannot inspect stale upload artifact: " + refusal.detail);
        case SweepFailure::not_ordinary:
            return refuse(Kind::UnsafeFilesystemEntry, "stale upload artifact is not ordinary: " + refusal.detail);
        case SweepFailure::remove:
            return refuse(Kind::DirtyBuild, "cannot remove stale upload artifact: " + refusal.detail);
        case SweepFailure::survived:
            break;
    }
    return refuse(Kind::DirtyBuild, "upload-only artifact survived compile-only commit: " + refusal.detail);
}

// Only the two listing steps are worded differently in a recheck. The rest goes to sweep_refusal,
// which supplies the text for a survivor, the third failure a recheck can produce.
std::unexpected<SamdNativeRelinkError> recheck_refusal(const SweepRefusal& refusal) {
    switch (refusal.failure) {
        case SweepFailure::listing:
            return refuse(Kind::DirtyBuild, "cannot recheck build outputs: " + refusal.detail);
        case SweepFailure::entry:
            return refuse(Kind::DirtyBuild, "cannot recheck build output entry: " + refusal.detail);
        default:
            return sweep_refusal(refusal);
    }
}

}  // namespace

SamdResult<void> remove_stale_upload_artifacts(const fs::path& build_folder) {
    if (SweepResult<void> swept = sweep_upload_only_entries(build_folder, is_upload_only_artifact); !swept) {
        return sweep_refusal(swept.error());
    }
    return {};
}

// Deletes nothing, so it can confirm the state of the folder after remove_stale_upload_artifacts.
// Here an upload-only name counts whatever kind of entry bears it, a folder or link included.
SamdResult<void> check_no_upload_only_artifacts(const fs::path& build_folder) {
    if (SweepResult<void> absent = recheck_upload_only_entries_absent(build_folder, is_upload_only_artifact); !absent) {
        return recheck_refusal(absent.error());
    }
    return {};
}

}  // namespace zarn::engine::native_relink::samd
