/*
 * Checks which refusal `sign_avr_release_baseline` reports when the unsigned half has already
 * failed. Each case starts from one request with a complete identity, changes its signature and
 * include fingerprint, and hands over the same unsigned refusal. A broken identity must win over
 * that refusal; an intact one must let it through unchanged.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/native_relink/avr/baseline_capture.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

using Code = NativeRelinkGateCode;

// Fills the identity fields that signing checks and leaves paths and recipes empty, since these
// cases refuse before a manifest is needed. A case that expects a later refusal relies on this
// identity being accepted.
AvrReleaseBaselineRequest complete_identity() {
    AvrReleaseBaselineRequest request;
    request.board = fqbn::BoardTarget::decode("arduino:avr:uno").value();
    request.build_signature = "build";
    request.cli_version = "1.2.0";
    request.toolchain_key = "toolchain";
    request.access_mode = "qualification-probe";
    request.authorization_key = hash::sha256_hex("access");
    request.dependency_content_signature = hash::sha256_hex("dependencies");
    request.include_analysis = {{"arduino.h"}, "fingerprint", true};
    return request;
}

// Signing refuses as the capture taken in one go would: the identity, checked with the signature the
// unsigned half never saw, before whatever that half refused.
TEST(BaselineSigning, TheIdentityRefusalComesBeforeTheUnsignedHalfs) {
    // Its code and text differ from both identity refusals, so the result shows which check
    // answered.
    const NativeRelinkGateError unsigned_refusal{Code::CcdbAmbiguous,
                                                 "library depfile repeats its CCDB source"};
    struct Case {
        std::string signature;
        std::string include_fingerprint;
        NativeRelinkGateError expected;
    };
    // The empty signature and the blank fingerprint each break one part of the identity; the last
    // case breaks neither.
    for (const Case& each : {
             Case{"",
                  "fingerprint",
                  {Code::InvalidManifest, "baseline identity is incomplete or not an Arduino AVR target"}},
             Case{hash::sha256_hex("dependencies"),
                  " ",
                  {Code::TranslationUnsupported,
                   "baseline include/preprocessor contract is not an admitted NativeRelink subset"}},
             Case{hash::sha256_hex("dependencies"), "fingerprint", unsigned_refusal},
         }) {
        SCOPED_TRACE(each.expected.detail);
        AvrReleaseBaselineRequest request = complete_identity();
        // Both fields are overwritten in every case, so nothing carries over from the helper's
        // values.
        request.dependency_content_signature = each.signature;
        request.include_analysis.preprocessor_fingerprint = each.include_fingerprint;
        const auto signed_baseline = sign_avr_release_baseline(request, std::unexpected(unsigned_refusal));
        ASSERT_FALSE(signed_baseline);
        EXPECT_EQ(signed_baseline.error().code, each.expected.code);
        EXPECT_EQ(signed_baseline.error().detail, each.expected.detail);
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
