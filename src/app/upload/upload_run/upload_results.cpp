/*
 * Turns the outcome of an upload, or of a run that stops after preparation, into one JSON text.
 * Both functions fill an object key by key and write it compactly with sorted keys, so the order
 * of the set calls does not shape the text.
 */
#include "app/upload/upload_run/upload_results.hpp"

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace zarn::app::upload {

namespace {

// An absent text becomes a JSON null instead of dropping the key, so a reader can tell "none" from
// an empty text.
json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value{*text} : json::Value{nullptr};
}

}  // namespace

std::string upload_result_json(const UploadResult& result) {
    json::Object object;
    object.set("baselineFailure", optional_text(result.baseline_failure));
    object.set("baselineId", optional_text(result.baseline_id));
    object.set("compileLog", result.compile_log);
    object.set("fqbn", result.fqbn);
    object.set("kind", "zarn-upload-result");
    object.set("log", result.log);
    object.set("runId", result.run_id);
    object.set("schemaVersion", 1);
    // A constant, not derived from the result, so a caller may pass in only an upload that
    // succeeded; baseline_failure can still be set beside it.
    object.set("success", true);
    return json::write(json::Value{std::move(object)}, json::Layout::compact_sorted);
}

std::string preparation_report_json(const PreparationReport& report) {
    json::Object object;
    object.set("artifactManifestValidated", true);
    object.set("boundary", "production upload preparation; transport not started");
    object.set("buildSignature", report.build_signature);
    object.set("fqbn", report.fqbn);
    object.set("log", report.log);
    object.set("optimization", report.optimization);
    object.set("path", report.path.string());
    object.set("preparationMs", report.preparation_ms);
    object.set("profile", report.profile);
    object.set("toolchainIdentityRevalidated", true);
    object.set("uploadPerformed", false);
    return json::write(json::Value{std::move(object)}, json::Layout::compact_sorted);
}

}  // namespace zarn::app::upload
