#include "tests/integration/uploader/uno_sketches.hpp"

#include <fmt/format.h>

#include "tests/support/virtual_uno.hpp"

namespace zarn::testing {

namespace fs = std::filesystem;

TempDir& UnoSketches::folder() {
    static TempDir folder;
    return folder;
}

fs::path UnoSketches::build(const std::string& name, const std::string& code) {
    const fs::path build_folder = folder() / ("build-" + name);
    const fs::path hex = build_folder / (name + ".ino.hex");
    if (!fs::exists(hex)) {
        fs::create_directories(folder() / name);
        write_file(folder() / name / (name + ".ino"), code);
        compile_uno_sketch(ZARN_ARDUINO_CLI, folder() / name, build_folder);
    }
    return hex;
}

fs::path UnoSketches::echo_hex(std::uint32_t baud) {
    return build(fmt::format("echo{}", baud),
                 fmt::format("void setup() {{\n"
                             "  Serial.begin({0});\n"
                             "  Serial.println(\"vuno says hello at {0}\");\n"
                             "}}\n"
                             "void loop() {{\n"
                             "  while (Serial.available() > 0) Serial.write(Serial.read());\n"
                             "}}\n",
                             baud));
}

fs::path UnoSketches::sized_hex(int kilobytes) {
    // A table in flash the sketch sums up, so the linker keeps all of it.
    return build(
        fmt::format("sized{}", kilobytes),
        fmt::format("const unsigned char table[{}] PROGMEM = {{1}};\n"
                    "void setup() {{\n"
                    "  Serial.begin(115200);\n"
                    "  unsigned sum = 0;\n"
                    "  for (unsigned i = 0; i < sizeof table; ++i) sum += pgm_read_byte(&table[i]);\n"
                    "  Serial.print(\"big sketch \");\n"
                    "  Serial.println(sum);\n"
                    "}}\n"
                    "void loop() {{}}\n",
                    kilobytes > 2 ? (kilobytes - 2) * 1024 : 16));
}

}  // namespace zarn::testing
