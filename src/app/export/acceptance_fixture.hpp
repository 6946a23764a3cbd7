/*
 * Supplies a report that tests can take as valid, and a helper that changes one member of it. A
 * test calls valid_report, passes the result through `with` to break or vary a single rule, and
 * hands that to the code under test. Calls to `with` can be nested to change several members,
 * since it takes and returns a whole report.
 */
#pragma once

#include <string>
#include <string_view>

#include "base/json/reader.hpp"
#include "base/text/split.hpp"

namespace zarn::app::exports::testing {

// Sixty-four characters is the length of a SHA-256 digest in hex, and both letters are lowercase
// hex digits, so the two strings pass the format check while staying distinct from each other.
inline const std::string k_hash_a(64, 'a');
inline const std::string k_hash_b(64, 'b');

// A report as the UI builds it: a passed build with flash figures, a lock with one dependency, one
// checkpoint, and two health checks.
inline json::Value valid_report() {
    // The raw string is closed and reopened around each digest to splice it in. Some values are
    // there for edge cases: the project name has outer spaces to trim, and testRecords mixes three
    // kinds of line ending. Others depend on each other: the counts of one pass and one warning
    // match the two checks and the summary text, and checkpointCount 1 needs its timestamp.
    return json::parse(R"({
      "schemaVersion": 1, "kind": "zarn-project-acceptance-report", "generatedAt": "2026-12-18T13:00:00.000Z",
      "project": {"name": "  闪灯  ", "blockCount": 12, "workspaceSha256": ")" +
                       k_hash_a + R"(", "generatedCodeSha256": ")" + k_hash_b + R"(",
                  "structure": {"available": true, "topLevelFlowCount": 1, "blockTypes": []}, "pathIncluded": false},
      "target": {"boardName": "Arduino Uno", "boardId": "uno", "boardPackageId": "arduino-avr",
                 "fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6"},
      "build": {"state": "passed", "recordedAt": "2026-12-18T12:59:00Z", "profile": null, "durationMs": 900,
                "warningCount": 0, "flashUsedBytes": 924, "flashTotalBytes": 32256, "ramUsedBytes": 9,
                "ramTotalBytes": 2048,
                "resourceGrowth": {"status": "no-baseline", "flashDeltaBytes": null, "ramDeltaBytes": null,
                                   "summary": "无", "detail": null, "contributions": [], "evidenceKind": null}},
      "dependencies": {"lockAvailable": true, "lockSha256": ")" +
                       k_hash_a + R"(",
                       "entries": [{"name": "Servo", "version": "1.2.1", "contentSha256": ")" +
                       k_hash_b + R"("}],
                       "allVersioned": true},
      "hardware": {"state": "unsupported", "observedAt": null, "chip": null, "revision": null, "flashBytes": null,
                   "psramBytes": null, "identityIncluded": false},
      "history": {"checkpointCount": 1, "latestCheckpointAt": "2026-12-18T12:00:00Z", "modificationCount": null,
                  "note": "本地检查点"},
      "notes": {"circuitDescription": null, "testRecords": "a\r\nb\rc\nd"}, "limitations": ["编译通过不等于外设已验证"],
      "health": {"checks": [{"id": "a", "state": "pass", "title": "t", "detail": "d", "evidence": null},
                            {"id": "b", "state": "warning", "title": "t", "detail": "d", "evidence": null}],
                 "counts": {"pass": 1, "warning": 1, "error": 0, "info": 0}, "summary": "无确定错误，1 个警告"}
    })")
        .value();
}

// Sets the member at a dotted path ("build.state"); a null `value` with `remove` drops it.
inline json::Value with(json::Value report, std::string_view path, std::string_view value_json,
                        bool remove = false) {
    // `report` is a copy owned by this call, so the caller's value stays unchanged while this
    // pointer moves down inside the copy.
    json::Value* at = &report;
    const auto parts = text::split_all(path, '.');
    // The walk stops before the last part, which names the member to change. For "build.state" it
    // makes one step, into "build". The parts on the way must already exist and be objects,
    // because the found pointer is used unchecked.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at = at->as_object().find(parts[i]);
    }
    json::Object& object = at->as_object();
    if (remove) {
        // Removal rebuilds the object from the members to keep; removing a name that is not there
        // leaves the same members.
        json::Object kept;
        for (const auto& member : object) {
            if (member.key != parts.back()) {
                kept.set(member.key, member.value);
            }
        }
        // `object` refers into `report`, so this assignment changes the report itself.
        object = std::move(kept);
    } else {
        // The text is parsed as JSON, so a string value has to bring its own quotes, as in
        // "\"failed\"", and malformed text is a mistake in the test.
        object.set(std::string(parts.back()), json::parse(value_json).value());
    }
    return report;
}

}  // namespace zarn::app::exports::testing
