/*
 * Judges an installed Arduino core against the requirement a board package declares.
 * check_core_requirement() takes the last installed version and hands it to judge(), whose checks
 * run in a fixed order until one settles the status, whether the core is usable and whether it
 * needs revalidation. describe_known_incompatible() asks less of a version its caller names: just
 * the minimum and the list of known incompatibilities. Both compare versions in the normalised
 * form from parse_core_version() and share the selector matching.
 */
#include "app/boards/passport/core_compatibility.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/boards/passport/core_requirement.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_requirement.hpp"
#include "engine/libraries/search_roots.hpp"

namespace zarn::app::boards::passport {

namespace {

using records::ArduinoCoreRequirement;
using records::CoreCompatibilityReport;
using records::CoreIncompatibleSelector;

// An installed version: its text as named on disk and its normalised core version.
struct Installed {
    // A view, so the string behind it must outlive this struct. The normalised version beside it
    // is an own copy and is the one used for ordering.
    std::string_view text;
    std::string version;
};

// False also when either text does not parse. A caller that must tell a broken range from one that
// does not match has to parse the range itself first, as judge() does.
bool requirement_matches(std::string_view requirement_text, const std::string& version) {
    const auto requirement = text::parse_version_requirement(requirement_text);
    const auto parsed = text::parse_semantic_version(version);
    return requirement && parsed && text::version_requirement_matches(*requirement, *parsed);
}

// Tries three readings in turn: the same text ignoring case and outer spaces, an exact version,
// then a version requirement. A selector that parses as a version is settled by equality and is
// not tried as a range.
bool version_selector_matches(std::string_view selector, const Installed& installed) {
    const std::string_view trimmed = text::trim_white_space(selector);
    if (text::to_ascii_lowercase(trimmed) ==
        text::to_ascii_lowercase(text::trim_white_space(installed.text))) {
        return true;
    }
    if (const std::optional<std::string> version = parse_core_version(selector)) {
        return *version == installed.version;
    }
    return requirement_matches(trimmed, installed.version);
}

// Strict: a version equal to the bound is not below it. Callers get "at most" by swapping the
// arguments and negating.
bool is_below(const std::string& version, const std::string& bound) {
    return text::compare_versions(version, bound) < 0;
}

// The exact version, the range and the pair of bounds are alternatives, and one match is enough.
// The two bounds belong together, so a version must satisfy both.
bool selector_matches_version(const CoreIncompatibleSelector& selector, const Installed& installed) {
    if (selector.version && version_selector_matches(*selector.version, installed)) {
        return true;
    }
    if (selector.version_range && requirement_matches(*selector.version_range, installed.version)) {
        return true;
    }
    // Without this exit a selector with neither bound would reach the last return, where absent
    // bounds count as met, and would match each installed version.
    if (!selector.minimum && !selector.maximum_exclusive) {
        return false;
    }
    const auto minimum = selector.minimum ? parse_core_version(*selector.minimum) : std::nullopt;
    const auto maximum =
        selector.maximum_exclusive ? parse_core_version(*selector.maximum_exclusive) : std::nullopt;
    // The lower bound is included and the upper one is not: with minimum 2.0.0 and
    // maximum_exclusive 2.1.0, versions 2.0.0 and 2.0.9 match while 2.1.0 does not.
    return (!minimum || !is_below(installed.version, *minimum)) &&
           (!maximum || is_below(installed.version, *maximum));
}

// The first match in declaration order wins, which decides whose reason is shown. The pointer
// leads into the requirement's own list and is valid only as long as that list is unchanged.
const CoreIncompatibleSelector* matching_selector(const ArduinoCoreRequirement& requirement,
                                                  const Installed& installed) {
    const auto found = std::ranges::find_if(
        requirement.known_incompatible,
        [&](const CoreIncompatibleSelector& s) { return selector_matches_version(s, installed); });
    return found == requirement.known_incompatible.end() ? nullptr : &*found;
}

// Three combinations occur: neither flag for a core that is refused, usable alone for one accepted
// outright, and both for one that may be used but must be revalidated. The last also becomes a
// warning in the report.
struct Verdict {
    std::string status;
    bool usable = false;
    bool requires_revalidation = false;
    std::string message;
};

Verdict revalidate(std::string status, std::string message) {
    return {std::move(status), true, true, std::move(message)};
}

// The recommended version and the incompatibility list are not counted. judge() tests the
// recommendation beside this call, and a package that lists only incompatible versions still
// counts as having no policy.
bool declares_policy(const ArduinoCoreRequirement& r) {
    return r.min_version || r.max_version || r.maximum_exclusive || r.version_range ||
           !r.tested_versions.empty();
}

// Reached once no declared bound or range has objected, so the core is allowed and only the status
// is still open. With 2.0.14 recommended, 3.0.1 tested and no upper limit, installed 3.0.7 is
// "newer_untested"; with a max_version of 3.1.0 it is "compatible_untested", because the package
// has already allowed for versions up to there.
Verdict untested(const ArduinoCoreRequirement& r, const Installed& installed, const std::string& pv) {
    std::optional<std::string> highest;
    const auto consider = [&](const std::string& text) {
        // Versions that do not parse are passed over. If none parses, `highest` stays empty and
        // the core is not called newer.
        if (auto version = parse_core_version(text); version && (!highest || is_below(*highest, *version))) {
            highest = std::move(version);
        }
    };
    if (r.recommended_version) {
        consider(*r.recommended_version);
    }
    std::ranges::for_each(r.tested_versions, consider);
    const bool newer = highest && is_below(*highest, installed.version) && !r.version_range &&
                       !r.maximum_exclusive && !r.max_version;
    return revalidate(newer ? "newer_untested" : "compatible_untested",
                      fmt::format("Installed core {} is allowed, but this exact version needs automatic "
                                  "revalidation.",
                                  pv));
}

// The checks of an installed version that parses, from known incompatibilities to the tested set.
Verdict judge(const ArduinoCoreRequirement& r, const Installed& installed, const std::string& pv) {
    // Comes before all other checks so that a version listed as incompatible is refused even when
    // it is also recommended or tested.
    if (const CoreIncompatibleSelector* selector = matching_selector(r, installed)) {
        return {"known_incompatible", false, false,
                fmt::format("Installed core {} is explicitly marked incompatible: {}", pv,
                            selector->reason.value_or("no reason supplied"))};
    }
    // A declaration that cannot be read does not block the core; it stays usable but needs
    // revalidation. The first such member ends the checks, so later limits are not looked at.
    const auto invalid = [](std::string_view member, const std::string& text) {
        return revalidate("invalid_requirement", fmt::format("Invalid {} '{}'.", member, text));
    };
    if (r.min_version) {
        const auto minimum = parse_core_version(*r.min_version);
        if (!minimum) {
            return invalid("min_version", *r.min_version);
        }
        // The minimum is the one limit that refuses a core; passing an upper limit or leaving the
        // range only asks for revalidation. With a minimum of 2.0.0, 1.8.6 is refused and 2.0.0
        // goes on.
        if (is_below(installed.version, *minimum)) {
            return {"below_minimum", false, false,
                    fmt::format("Installed core {} is below the supported minimum {}.", pv, *r.min_version)};
        }
    }
    if (r.max_version) {
        const auto maximum = parse_core_version(*r.max_version);
        if (!maximum) {
            return invalid("max_version", *r.max_version);
        }
        // The arguments are swapped to make the limit inclusive: with max_version 3.0.0, installed
        // 3.0.0 passes and 3.0.1 does not. Under maximum_exclusive 3.0.0 below, 3.0.0 itself is
        // already outside.
        if (is_below(*maximum, installed.version)) {
            return revalidate(
                "above_maximum",
                fmt::format("Installed core {} is above the package's tested maximum {}; automatic "
                            "revalidation is required.",
                            pv, *r.max_version));
        }
    }
    if (r.maximum_exclusive) {
        const auto maximum = parse_core_version(*r.maximum_exclusive);
        if (!maximum) {
            return invalid("maximum_exclusive", *r.maximum_exclusive);
        }
        if (!is_below(installed.version, *maximum)) {
            return revalidate(
                "above_tested_range",
                fmt::format("Installed core {} is outside the package's tested upper range (< {}); "
                            "automatic revalidation is required.",
                            pv, *r.maximum_exclusive));
        }
    }
    if (r.version_range) {
        // Parsed here first because requirement_matches() is false for an unreadable range too,
        // which would then be reported as a core outside the range.
        if (!text::parse_version_requirement(*r.version_range)) {
            return invalid("version_range", *r.version_range);
        }
        if (!requirement_matches(*r.version_range, installed.version)) {
            return revalidate("outside_compatible_range",
                              fmt::format("Installed core {} is outside declared tested range {}; automatic "
                                          "revalidation is required.",
                                          pv, *r.version_range));
        }
    }
    // Tested and recommended versions count only after the limits above, so a recommended version
    // beyond max_version still ends as "above_maximum".
    const bool tested = std::ranges::any_of(
        r.tested_versions, [&](const std::string& t) { return version_selector_matches(t, installed); });
    const bool recommended =
        r.recommended_version && version_selector_matches(*r.recommended_version, installed);
    if (recommended) {
        return {"recommended", true, false, fmt::format("Installed core {} is the recommended version.", pv)};
    }
    if (tested) {
        // Being tested is enough only when nothing is recommended. Otherwise a tested version that
        // differs from the recommended one must be revalidated.
        if (!r.recommended_version) {
            return {"tested_compatible", true, false,
                    fmt::format("Installed core {} is in the board package tested set.", pv)};
        }
        return revalidate(
            "tested_non_recommended",
            fmt::format("Installed core {} is publisher-tested but differs from recommended {}; "
                        "automatic local revalidation is required.",
                        pv, *r.recommended_version));
    }
    if (!r.recommended_version && !declares_policy(r)) {
        return revalidate("unverified_compatibility",
                          fmt::format("Arduino core {} is installed, but the board package declares no "
                                      "compatibility policy; automatic revalidation is required.",
                                      pv));
    }
    return untested(r, installed, pv);
}

// Looks at all installed versions, not just the one being judged, so a report can say that the
// recommended core is present although another is in use. When either side does not parse, the
// texts must be equal as written.
bool recommended_installed(const ArduinoCoreRequirement& r, const std::vector<std::string>& versions) {
    if (!r.recommended_version) {
        return false;
    }
    const auto recommended = parse_core_version(*r.recommended_version);
    return std::ranges::any_of(versions, [&](const std::string& text) {
        const auto version = parse_core_version(text);
        return recommended && version ? *recommended == *version : text == *r.recommended_version;
    });
}

}  // namespace

CoreCompatibilityReport check_core_requirement(const std::filesystem::path& toolchain_root,
                                               const ArduinoCoreRequirement& requirement) {
    CoreCompatibilityReport report;
    report.package = requirement.package;
    report.recommended_version = requirement.recommended_version;
    report.installed_versions =
        engine::libraries::list_installed_core_versions(toolchain_root, requirement.package);
    report.recommended_version_installed = recommended_installed(requirement, report.installed_versions);
    Verdict verdict;
    std::optional<std::string> warning;
    // Checked first because back() on an empty vector is undefined.
    if (report.installed_versions.empty()) {
        verdict = {"missing", false, false,
                   fmt::format("Arduino core '{}' is not installed.", requirement.package)};
    } else {
        // Refers into the report's own list, which must not change while this reference and the
        // view made from it in Installed are in use.
        const std::string& text = report.installed_versions.back();
        report.installed_version = text;
        const std::string pv = requirement.package + "@" + text;
        if (std::optional<std::string> version = parse_core_version(text)) {
            verdict = judge(requirement, Installed{text, std::move(*version)}, pv);
        } else {
            verdict = revalidate("unparseable_installed_version",
                                 fmt::format("Installed core version '{}' is not valid SemVer and cannot be "
                                             "certified.",
                                             text));
            // The one verdict with its own warning text; other warnings repeat the message.
            warning = fmt::format(
                "Installed version '{}' cannot be compared as SemVer; automatic revalidation "
                "is required.",
                text);
        }
    }
    report.status = std::move(verdict.status);
    report.usable = verdict.usable;
    report.requires_revalidation = verdict.requires_revalidation;
    report.message = std::move(verdict.message);
    // Reads the report and not the verdict, whose strings have just been moved out. Refused cores
    // get no warning, since their status already says so.
    if (report.usable && report.requires_revalidation) {
        report.warnings.push_back({report.status, warning.value_or(report.message)});
    }
    return report;
}

// No text means either that nothing speaks against the version or that it could not be parsed, and
// the caller cannot tell which.
std::optional<std::string> describe_known_incompatible(const ArduinoCoreRequirement& requirement,
                                                       std::string_view version) {
    std::optional<std::string> parsed = parse_core_version(version);
    if (!parsed) {
        return std::nullopt;
    }
    // Runs before the selectors, the reverse of judge(): a version both below the minimum and
    // listed as incompatible is described by the minimum here. A minimum that does not parse is
    // skipped instead of being reported.
    if (requirement.min_version) {
        if (const auto minimum = parse_core_version(*requirement.min_version);
            minimum && is_below(*parsed, *minimum)) {
            return fmt::format("version {} is below minimum {}", version, *requirement.min_version);
        }
    }
    if (const CoreIncompatibleSelector* selector =
            matching_selector(requirement, Installed{version, *parsed})) {
        return selector->reason.value_or("known incompatible");
    }
    return std::nullopt;
}

}  // namespace zarn::app::boards::passport
