/*
 * Reads and writes the passport of a board folder and reads the board.json beside it. Both files
 * come in through one bounded, link-refusing, UTF-8-checked reader. Evidence objects are put in
 * sorted order after reading and before rendering, so the same evidence gives the same text
 * however its members were inserted. Writing renders the full text first, fills a temporary file
 * and then renames it over the old passport.
 */
#include "app/boards/passport/passport_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::boards::passport {

namespace {

namespace stdfs = std::filesystem;
using records::BoardPassport;

// Passports are a few KiB; board.json files rarely reach 100 KiB.
constexpr std::size_t k_max_passport_bytes = 16u << 20;
// 16 << 20 is 16,777,216 bytes, a bound on what is read into memory rather than a rule of the
// format.
constexpr std::size_t k_max_board_manifest_bytes = 16u << 20;

// The whole ordinary file at `path` (no final link), or the system's reason.
Result<std::string> read_ordinary_file(const stdfs::path& path, std::size_t max_bytes) {
    auto file = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::refuse);
    if (!file) {
        return fail(platform::fs::open_error_text(file.error()));
    }
    auto text = platform::fs::read_bounded(*file, max_bytes, path);
    // Checked here so that both parsers start from valid UTF-8. A failed read skips the test and
    // is returned with its own error.
    if (text && !text::is_valid_utf8(*text)) {
        return fail("stream did not contain valid UTF-8");
    }
    return text;
}

// Works recursively and rebuilds the value: objects are sorted by key at each depth, arrays keep
// their order. For example, {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
json::Value sorted_members(const json::Value& value) {
    if (value.kind() == json::Kind::array) {
        json::Array items;
        for (const json::Value& item : value.as_array()) {
            items.push_back(sorted_members(item));
        }
        return items;
    }
    if (value.kind() != json::Kind::object) {
        return value;
    }
    // Sorting pointers avoids copying whole subtrees; they point into the input, which stays
    // unchanged until the new object is built.
    std::vector<const json::Member*> members;
    for (const json::Member& member : value.as_object()) {
        members.push_back(&member);
    }
    std::ranges::sort(members, {}, &json::Member::key);
    json::Object object;
    for (const json::Member* member : members) {
        object.set(member->key, sorted_members(member->value));
    }
    return object;
}

// Evidence is a free-form value that keeps its objects' members in ascending order.
void sort_evidence(BoardPassport& passport) {
    for (records::BoardPassportProfile& profile : passport.profiles) {
        if (profile.evidence) {
            profile.evidence = sorted_members(*profile.evidence);
        }
    }
}

// Sorts a copy because the caller's passport is const. Only evidence is reordered; the record's
// own members keep the order that serialize gives them.
std::string render(const BoardPassport& passport, json::Layout layout) {
    BoardPassport copy = passport;
    sort_evidence(copy);
    return json::serialize(copy, layout);
}

}  // namespace

// Plain range tests work for every char value, whereas std::isxdigit is undefined for negative
// ones.
bool is_hex_sha256(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<BoardPassport> read_board_passport(const stdfs::path& folder) {
    const stdfs::path path = folder / k_board_passport_file;
    const Result<std::string> text = read_ordinary_file(path, k_max_passport_bytes);
    if (!text) {
        return fail("Cannot read board passport {}: {}", path.string(), text.error().message);
    }
    Result<BoardPassport> passport = json::read_document<BoardPassport>(*text);
    if (!passport) {
        return fail("Invalid board passport {}: {}", path.string(), passport.error().message);
    }
    // Tested only after the text has parsed as a passport, so a document that does not fit the
    // record is reported as invalid, whatever schema it names.
    if (passport->schema_version != 1) {
        return fail("Unsupported board passport schema {} (expected 1).", passport->schema_version);
    }
    // A cut or empty hash stops here as a broken file instead of later looking like changed
    // content.
    for (const std::string* identity : {&passport->source_package_sha256, &passport->source_content_sha256,
                                        &passport->installed_content_sha256, &passport->menu_schema_sha256}) {
        if (!is_hex_sha256(*identity)) {
            return fail("Board passport contains an invalid SHA-256 identity");
        }
    }
    sort_evidence(*passport);
    return passport;
}

Result<void> write_board_passport(const stdfs::path& folder, const BoardPassport& passport) {
    const std::string text = board_passport_to_text(passport);
    const stdfs::path target = folder / k_board_passport_file;
    auto uuid = uuid::random_uuid_v4();
    if (!uuid) {
        return fail("Cannot encode board passport: {}", uuid.error().message);
    }
    // The random part keeps two writers in the same folder from using the same temporary name.
    const std::string temp_name = ".zarn-lock-" + uuid::to_hyphenated_text(*uuid) + ".tmp";
    const auto temp_failure = [&](const std::string& reason) {
        return fail("Cannot write temporary board passport {}: {}", (folder / temp_name).string(), reason);
    };
    // Created in the target folder because a rename cannot cross file systems.
    auto temp = platform::fs::TempFile::create(folder, temp_name, 0644);
    if (!temp) {
        return temp_failure(temp.error().text());
    }
    // The full text must be written before the move; on an error the function returns here and the
    // old passport stays in place.
    if (auto written = platform::fs::write_all(temp->file(), text); !written) {
        return temp_failure(written.error().text());
    }
    // The rename replaces the old passport in one step: there is never a moment without one.
    if (auto moved =
            temp->move_into_place(std::string(k_board_passport_file), platform::fs::ExistingFile::replace);
        !moved) {
        return fail("Cannot install board passport {}: {}", target.string(), moved.error().text());
    }
    return {};
}

std::string board_passport_to_text(const BoardPassport& passport) {
    return render(passport, json::Layout::pretty);
}

void board_passport_to_compact_json(const BoardPassport& passport, std::string& out) {
    out += render(passport, json::Layout::compact);
}

// Sorts the whole record, not just the evidence, so its member order can differ from that of the
// file's text.
json::Value board_passport_to_value(const BoardPassport& passport) {
    return sorted_members(json::to_value(passport));
}

Result<json::Value> read_installed_board_manifest(const stdfs::path& folder) {
    const stdfs::path path = folder / "board.json";
    const Result<std::string> text = read_ordinary_file(path, k_max_board_manifest_bytes);
    if (!text) {
        return fail("Cannot read {}: {}", path.string(), text.error().message);
    }
    std::string_view rest = *text;
    // JSON text may not start with a byte-order mark. Each mark is three bytes, and the loop drops
    // repeated ones too. The view points into text, which must live until parsing is done.
    while (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    }
    Result<json::Value> value = json::parse(rest);
    if (!value) {
        return fail("Invalid board.json at {}: {}", path.string(), value.error().message);
    }
    return value;
}

}  // namespace zarn::app::boards::passport
