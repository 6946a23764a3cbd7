// Reading and writing a 16 MiB compilation database ("compile_commands.json") through the record
// codec, and parsing it into the generic value type.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json/codec.hpp"
#include "engine/documents/compile_database.hpp"

namespace {

using zarn::engine::documents::CompileCommandEntry;

// Measured on the compact form of the rows; the text the benchmarks read is indented and so
// somewhat larger.
constexpr std::size_t k_target_bytes = 16 * 1024 * 1024;

// Rows shaped like an AVR build's: a long argument vector with include folders and defines.
std::vector<CompileCommandEntry> make_rows() {
    std::vector<CompileCommandEntry> rows;
    std::size_t bytes = 0;
    // The loop ends by size, not by a row count, so a change to the arguments below changes the
    // number of rows and not the size of the database.
    for (int i = 0; bytes < k_target_bytes; ++i) {
        CompileCommandEntry row;
        row.directory = "/home/user/.cache/zarn/builds/0123456789abcdef/sketch";
        // The remainder spreads the files over 97 library folders while the index keeps every path
        // distinct: row 100 is Library3/src/file100.cpp.
        std::string source = "/home/user/Arduino/libraries/Library" + std::to_string(i % 97) + "/src/file" +
                             std::to_string(i) + ".cpp";
        row.arguments = {"/opt/zarn/packages/arduino/tools/avr-gcc/7.3.0/bin/avr-g++",
                         "-c",
                         "-g",
                         "-Os",
                         "-w",
                         "-std=gnu++11",
                         "-fpermissive",
                         "-fno-exceptions",
                         "-ffunction-sections",
                         "-fdata-sections",
                         "-fno-threadsafe-statics",
                         "-Wno-error=narrowing",
                         "-MMD",
                         "-flto",
                         "-mmcu=atmega328p",
                         "-DF_CPU=16000000L",
                         "-DARDUINO=10607",
                         "-DARDUINO_AVR_UNO",
                         "-DARDUINO_ARCH_AVR",
                         "-I/opt/zarn/packages/arduino/hardware/avr/1.8.6/cores/arduino",
                         "-I/opt/zarn/packages/arduino/hardware/avr/1.8.6/variants/standard",
                         source,
                         "-o",
                         source + ".o"};
        row.file = source;
        row.output = source + ".o";
        // The extra byte stands for the separator between rows. The row has to be serialized
        // before the next line moves it away.
        bytes += zarn::json::serialize(row).size() + 1;
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::string& database_text() {
    // Built on the first call and then shared by the three benchmarks. The library may call a
    // benchmark function several times to settle its iteration count, and the static spares it
    // from building the rows again each time.
    static const std::string text = zarn::json::serialize(make_rows(), zarn::json::Layout::pretty);
    return text;
}

void read_compile_database(benchmark::State& state) {
    // Fetched before the loop, so building the text is not timed.
    const std::string& text = database_text();
    for (auto _ : state) {
        auto rows = zarn::engine::documents::read_compile_database<CompileCommandEntry>(text);
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(rows);
    }
    // Text size times iterations lets the library report bytes per second as well as the time per
    // pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Uses the same text as read_compile_database but stops at the generic value, so comparing the two
// shows how the typed path fares against plain parsing.
void parse_compile_database_value(benchmark::State& state) {
    const std::string& text = database_text();
    for (auto _ : state) {
        auto value = zarn::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write_compile_database(benchmark::State& state) {
    const std::string& text = database_text();
    // The rows are read once, ahead of the timed loop. They are written in the same layout as the
    // text they came from, so its size serves as the byte count below.
    auto rows = zarn::engine::documents::read_compile_database<CompileCommandEntry>(text).value();
    for (auto _ : state) {
        std::string written = zarn::json::serialize(rows, zarn::json::Layout::pretty);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(read_compile_database)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_compile_database_value)->Unit(benchmark::kMillisecond);
BENCHMARK(write_compile_database)->Unit(benchmark::kMillisecond);
