/*
 * Turns a free-form project name into a folder that holds one .zarn document. The name is reduced
 * to a file stem, numbered until it is free under the root, then validated, and only after that
 * does anything reach the disk. The sketch, board and creation time go into a JSON object, which
 * is checked and turned into text before an atomic write. Failures at each stage come back through
 * Result, and no state is kept between calls.
 */
#include "app/projects/creation/project_creation.hpp"

#include <chrono>

#include <fmt/format.h>

#include "app/projects/creation/project_names.hpp"
#include "app/projects/document/project_document.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Bounds the search in free_stem: with the bare stem included, at most 10,000 candidates are
// probed.
constexpr int k_max_numbered_candidates = 9999;

constexpr std::string_view k_empty_sketch =
    "void setup() {\n"
    "  // put your setup code here, to run once:\n"
    "\n"
    "}\n"
    "\n"
    "void loop() {\n"
    "  // put your main code here, to run repeatedly:\n"
    "\n"
    "}\n";

constexpr std::string_view k_blink_sketch =
    "void setup() {\n"
    "  pinMode(LED_BUILTIN, OUTPUT);\n"
    "}\n"
    "\n"
    "void loop() {\n"
    "  digitalWrite(LED_BUILTIN, HIGH);   // turn the LED on (HIGH is the voltage level)\n"
    "  delay(1000);                       // wait for a second\n"
    "  digitalWrite(LED_BUILTIN, LOW);    // turn the LED off by making the voltage LOW\n"
    "  delay(1000);                       // wait for a second\n"
    "}\n";

constexpr std::string_view k_servo_sketch =
    "#include <Servo.h>\n"
    "\n"
    "Servo myservo;  // create servo object to control a servo\n"
    "\n"
    "void setup() {\n"
    "  myservo.attach(9);  // attaches the servo on pin 9 to the servo object\n"
    "}\n"
    "\n"
    "void loop() {\n"
    "  myservo.write(0);\n"
    "  delay(1000);\n"
    "  myservo.write(90);\n"
    "  delay(1000);\n"
    "  myservo.write(180);\n"
    "  delay(1000);\n"
    "}\n";

// The history probe gets the full path the document would have, such as root/Lamp/Lamp.zarn. An
// empty kept_history is tested first because calling an empty std::function throws.
bool is_stem_taken(const fs::path& root, const std::string& stem, const KeptHistory& kept_history) {
    return is_project_name_taken(root, stem) || (kept_history && kept_history(root / stem / (stem + ".zarn")));
}

std::string free_stem(const fs::path& root, const std::string& stem, const KeptHistory& kept_history) {
    if (!is_stem_taken(root, stem, kept_history)) {
        return stem;
    }
    for (int number = 1; number <= k_max_numbered_candidates; ++number) {
        std::string candidate = fmt::format("{}_{}", stem, number);
        if (!is_stem_taken(root, candidate, kept_history)) {
            return candidate;
        }
    }
    // Reached only when the bare stem and all the numbers are taken; the clock's count of seconds
    // then becomes the suffix.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(disk::wall_now().time_since_epoch());
    return fmt::format("{}_{}", stem, seconds.count());
}

}  // namespace

// Matching is exact, so "Blink" gets the empty sketch, and an absent id equals neither string. The
// returned views point at constants with static storage, so they stay valid for the whole run.
std::string_view template_sketch(const std::optional<std::string>& template_id) {
    if (template_id == "blink") {
        return k_blink_sketch;
    }
    if (template_id == "servo") {
        return k_servo_sketch;
    }
    return k_empty_sketch;
}

// Decodes one character at a time, so a multi-byte letter is copied whole and a refused character
// becomes one underscore whatever its byte length. "My Project!" gives "My_Project_" and "con.txt"
// gives "con_txt".
std::string project_file_stem(std::string_view name) {
    std::string stem;
    for (std::size_t at = 0; at < name.size();) {
        const text::Utf8Step step = text::decode_utf8(name, at);
        if (step.valid && (step.code_point == U'_' || step.code_point == U'-' ||
                           text::is_letter_or_number(step.code_point))) {
            stem.append(name.substr(at, step.length));
        } else {
            stem.push_back('_');
        }
        // Invalid input advances by its step length too, so that length must be at least 1 for the
        // loop to end.
        at += step.length;
    }
    return stem;
}

Result<ProjectListEntry> create_project_files(const fs::path& root, std::string_view name,
                                              std::string_view board,
                                              const std::optional<std::string>& board_package_id,
                                              const std::optional<std::string>& template_id,
                                              const KeptHistory& kept_history) {
    const std::string stem = project_file_stem(name);
    if (stem.empty()) {
        return fail("Project name cannot be empty");
    }
    // Validation follows numbering because a suffix lengthens the stem and can push it past the
    // length limit. It comes before create_directory so that a refused name leaves no folder
    // behind.
    const std::string final_stem = ZARN_TRY(validate_project_name(free_stem(root, stem, kept_history)));
    const fs::path folder = root / final_stem;
    std::error_code error;
    // create_directory returns false without setting error when the folder already exists. Such a
    // folder is accepted only if is_empty_real_folder agrees; otherwise error has nothing to
    // report and the message falls back to file_exists.
    if (!fs::create_directory(folder, error) && (error || !is_empty_real_folder(folder))) {
        return fail("Failed to create project folder: {}",
                    error ? error.message() : std::make_error_code(std::errc::file_exists).message());
    }
    // Only an absent package id falls back to the board; one that is present but empty is kept as
    // it is.
    const std::string package = board_package_id.value_or(std::string(board));
    json::Object document;
    document.set("name", json::Value(final_stem));
    document.set("board", json::Value(board));
    document.set("board_package_id", json::Value(package));
    document.set("created_at",
                 json::Value(time::format_utc_rfc3339_offset(disk::wall_now())));
    document.set("xml", json::Value(""));
    document.set("code", json::Value(template_sketch(template_id)));
    // Yields the text to save as well as checking the fields. A failure here, such as a blank
    // board, returns after the folder was made and leaves it in place.
    const std::string text = ZARN_TRY(inspect_project_document(json::Value(std::move(document))));
    const fs::path file = folder / (final_stem + ".zarn");
    if (auto written = platform::fs::write_file_atomically(file, text); !written) {
        return fail("Failed to create project file: {}", written.error().message);
    }
    // Built from the values just written, without rereading the file; the block count is zero
    // because xml starts empty.
    return ProjectListEntry{
        .name = final_stem,
        .path = text::to_valid_utf8(file.string()),
        .board = std::string(board),
        .board_package_id = package,
        .last_modified = "Now",
        .block_count = 0,
    };
}

}  // namespace zarn::app::projects
