// The ESP32 library relink evidence against the full Arduino CLI route, on 8 libraries of 200 files
// (library.properties, 60 sources and 139 headers each: the manifest holds at most 512 library units) and the fixture esp32c6 Core with stand-in tools: only the route's own work
// counts, since the stand-ins do no real compiling. Full route: a clean Release compile of a sketch that
// includes all 8 libraries through `run_compile_pipeline` and our arduino-cli. Evidence: capture, library
// replay and final refresh seal over a build folder of the same libraries laid out as that compile
// leaves one, with the sealed link group the fixture Core's recipe does not write. Goal: at most 0.5x.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "bench/quiet_compile.hpp"
#include "engine/native_relink/esp32/library_capture.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/esp32_fixture_core.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn;
using namespace zarn::engine;
namespace esp32 = engine::native_relink::esp32;

constexpr int k_libraries = 8;
// The unit count is bounded: 8 libraries of 60 sources make 480 units, under the 512 the manifest
// holds. Raising either constant has to keep the product within that limit.
constexpr int k_sources = 60;
constexpr int k_headers = 139;

// Creates the missing parent folders and replaces an existing file. The temporary stream closes at
// the end of the statement, so the text is on disk when the function returns.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Lays out the libraries as real folders and returns their roots in index order, the order in
// which both routes receive them.
std::vector<fs::path> write_libraries(const fs::path& folder) {
    std::vector<fs::path> roots;
    for (int library = 0; library < k_libraries; ++library) {
        const std::string name = fmt::format("Lib{}", library);
        const fs::path root = folder / name;
        write(root / "library.properties", fmt::format("name={}\nversion=1.0.0\n", name));
        // The main header stands for header 0 and declares function 0, the one the sketch calls in
        // Lib0.
        write(root / "src" / (name + ".h"), fmt::format("int {}_0();\n", name));
        // Starts at 1 because the main header is already written: 1 + 138 gives the 139 headers.
        for (int file = 1; file < k_headers; ++file) {
            write(root / "src" / fmt::format("{}_{}.h", name, file), fmt::format("int {}_{}();\n", name, file));
        }
        // Each source defines one function named after its index, so no two objects define the
        // same symbol: Lib3_7.cpp defines Lib3_7, which returns 7. It includes only the main
        // header, and that is the dependency its depfile lists in the evidence build.
        for (int file = 0; file < k_sources; ++file) {
            write(root / "src" / fmt::format("{}_{}.cpp", name, file),
                  fmt::format("#include \"{}.h\"\nint {}_{}() {{ return {}; }}\n", name, name, file, file));
        }
        // canonical needs an existing path, so it runs after the files are written. It also
        // resolves links, so later paths are built from the resolved root.
        roots.push_back(fs::canonical(root));
    }
    return roots;
}

// The run number ends up in the delay call, so each run has a different sketch text while the
// includes stay the same. Run 2 gives delay(2).
std::string sketch_code(int run) {
    std::string code;
    for (int library = 0; library < k_libraries; ++library) {
        code += fmt::format("#include <Lib{}.h>\n", library);
    }
    return code + fmt::format("void setup() {{ Lib0_0(); }}\nvoid loop() {{ delay({}); }}\n", run);
}

struct EvidenceBuild {
    fs::path root;
    esp32::Esp32LibraryCaptureIdentity identity;
};

// A build folder as the Release compile of the libraries leaves it: rows, objects, depfiles, the Core
// and the link outputs.
EvidenceBuild write_evidence_build(const fs::path& root, const std::vector<fs::path>& libraries) {
    const fs::path tools = root / "tools";
    const fs::path b = root / "build";
    write(tools / "standin-g++", "#!/bin/sh\n");
    write(tools / "standin-ld", "#!/bin/sh\n");
    write(root / "platform/cores/esp32/Arduino.h", "// arduino\n");
    write(root / "platform/cores/esp32/main.cpp", "int main() {}\n");
    std::string rows = "[";
    std::vector<fs::path> ordered;
    // Adds one compile unit: the object, a depfile beside it and a row in the database text. It
    // appends to rows by reference, so the calls must all come before the closing bracket is
    // written.
    const auto unit = [&](const fs::path& source, const fs::path& object, const std::vector<fs::path>& reads) {
        write(object, "object of " + source.string() + "\n");
        // The depfile is a make rule with the object as target and the files read as
        // prerequisites, parted by single spaces with no escaping, so the paths must not contain
        // spaces.
        std::string depfile = object.string() + ":";
        for (const fs::path& read : reads) {
            depfile += " " + read.string();
        }
        // Only the last extension is replaced: s.ino.cpp.o becomes s.ino.cpp.d.
        fs::path d = object;
        write(d.replace_extension("d"), depfile + "\n");
        // rows starts as a lone bracket of length 1, so the first row gets no comma and each later
        // one does.
        rows += fmt::format("{}{{\"directory\":\"{}\",\"arguments\":[\"{}\",\"-c\",\"{}\",\"-o\",\"{}\"],\"file\":\"{}\"}}",
                            rows.size() > 1 ? "," : "", b.string(), (tools / "standin-g++").string(), source.string(),
                            object.string(), source.string());
    };
    // This is the text of run 0. The timed runs write the text of run + 1, so the first of them
    // already changes the sketch.
    write(b / "sketch/s.ino.cpp", sketch_code(0));
    std::vector<fs::path> sketch_reads{b / "sketch/s.ino.cpp", root / "platform/cores/esp32/Arduino.h"};
    // The sketch depends on the main header of every library, matching its includes, so its
    // depfile names 8 library headers besides its own source and Arduino.h.
    for (const fs::path& library : libraries) {
        sketch_reads.push_back(library / "src" / (library.filename().string() + ".h"));
    }
    unit(b / "sketch/s.ino.cpp", b / "sketch/s.ino.cpp.o", sketch_reads);
    // ordered fixes the link order: the sketch object first, then the library objects, 1 + 480 in
    // total. The Core object below is left out because the Core enters the link as an archive.
    ordered.push_back(b / "sketch/s.ino.cpp.o");
    for (const fs::path& library : libraries) {
        const std::string name = library.filename().string();
        for (int file = 0; file < k_sources; ++file) {
            const fs::path source = library / "src" / fmt::format("{}_{}.cpp", name, file);
            const fs::path object = b / "libraries" / name / fmt::format("{}_{}.cpp.o", name, file);
            unit(source, object, {source, library / "src" / (name + ".h")});
            ordered.push_back(object);
        }
    }
    unit(root / "platform/cores/esp32/main.cpp", b / "core/main.cpp.o",
         {root / "platform/cores/esp32/main.cpp", root / "platform/cores/esp32/Arduino.h"});
    write(b / "compile_commands.json", rows + "]");
    write(b / "core/core.a", "!<arch>\n");
    // The octal escape stops after three digits, so the E stays a letter; a hexadecimal escape
    // would take it in as a further digit.
    write(b / "s.elf", "\177ELF\n");
    write(b / "s.map", "map\n");
    // The group opened here must enclose all objects and the Core archive, so the closing flag is
    // appended last, after the loop.
    std::vector<std::string> argv{(tools / "standin-ld").string(), "-o", (b / "s.elf").string(),
                                  "-Wl,--Map=" + (b / "s.map").string(), "-Wl,--start-group"};
    for (const fs::path& object : ordered) {
        argv.push_back(object.string());
    }
    argv.insert(argv.end(), {(b / "core/core.a").string(), "-Wl,--end-group"});
    // The identity is filled by position, so its values must follow the order of its fields, and a
    // swap of two paths would still compile.
    return {root,
            {*zarn::engine::fqbn::BoardTarget::decode("esp32:esp32:esp32c6"), "signature", "toolchain", std::string(64, 'c'), b, "s", b / "compile_commands.json",
             b / "core/core.a", libraries, {tools}, {b}, {b, root / "platform"}, {b}, b, argv, ordered}};
}

// Times capture, sketch change, replay and seal as one unit. The runs share one build folder, so
// each capture after the first starts from the sketch that the previous run left there.
double evidence_ms(const EvidenceBuild& build) {
    return bench::median_ms([&](int run) {
        auto committed = esp32::resolve_evidence_from_ccdb(build.identity);
        if (!committed) {
            bench::give_up(committed.error().text());
        }
        // Source and object are rewritten after the capture and before the replay, so the replay
        // meets a sketch that differs from the captured state. Doing this earlier would make the
        // change part of the capture.
        write(build.identity.build_dir / "sketch/s.ino.cpp", sketch_code(run + 1));
        write(build.identity.build_dir / "sketch/s.ino.cpp.o", fmt::format("object of run {}\n", run + 1));
        auto replay = esp32::replay_esp32_library_sketch(*committed, build.identity);
        if (!replay) {
            bench::give_up(replay.error().text());
        }
        // The replay result is moved into the seal, so it must not be used afterwards.
        if (auto sealed = esp32::seal_esp32_final_refresh(*std::move(replay)); !sealed) {
            bench::give_up(sealed.error().text());
        }
    });
}

}  // namespace

int main() {
    const fs::path temp = bench::work_folder("esp32-library-relink-bench");
    fs::create_directories(temp / "cli-temp");
    // Set before anything is launched, so that child processes which honour TMPDIR keep their
    // temporary files under the bench folder, which is removed at the end. The folder is created
    // first because the variable only names it.
    setenv("TMPDIR", (temp / "cli-temp").c_str(), 1);
    const std::vector<fs::path> libraries = write_libraries(temp / "libraries");
    const EvidenceBuild evidence = write_evidence_build(temp / "evidence", libraries);
    const double evidence_median = evidence_ms(evidence);

    auto sysroot = sysroot::initialize_sysroot(temp / "root", "");
    if (!sysroot) {
        bench::give_up(sysroot.error().message);
    }
    // copy_file throws if the target already exists, so this relies on the new sysroot having a
    // bin folder but no arduino-cli in it.
    fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli");
    const testing::Esp32FixtureCore core = testing::write_esp32_fixture_core(sysroot->root, temp / "calls.log");
    // One full compile by the route. The request is built anew each time, and the lease is started
    // inside the timed section, so its cost counts towards the full route.
    const auto full_ms = [&](int run) {
        orchestrator::CompileRequest request;
        request.board = *zarn::engine::fqbn::BoardTarget::decode("esp32:esp32:esp32c6");
        // Another signature each run: every compile is a clean full Release build.
        request.build_signature = hash::sha256_hex(fmt::format("esp32 library bench {}", run));
        request.jobs = 2;
        request.sysroot = *sysroot;
        request.libraries = libraries;
        request.code = sketch_code(run);
        request.toolchain_lease =
            *pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
        // A separate temporary folder for each run keeps leftovers of one compile away from the
        // next.
        const orchestrator::CompileHost host{temp / fmt::format("tmp-{}", run), nullptr, nullptr};
        bench::compile_quietly(request, host);
    };
    std::vector<double> full;
    // Three runs instead of the k_runs of the evidence side, so the two medians rest on different
    // sample counts.
    for (int run = 0; run < 3; ++run) {
        full.push_back(bench::elapsed_ms([&] { full_ms(run); }));
    }
    const double full_median = bench::median_of(full);
    std::printf("ESP32 library relink, %d libraries of %d files (fixture esp32c6, stand-in tools)\n", k_libraries,
                1 + k_sources + k_headers);
    std::printf("  full Arduino CLI route, median of 3:        %9.1f ms\n", full_median);
    std::printf("  capture + replay + seal, median of %d:       %9.1f ms\n", bench::k_runs, evidence_median);
    // With 200 ms of evidence against 1000 ms for the full route this prints 0.200.
    std::printf("  ratio: %.3f (goal: at most 0.5)\n", evidence_median / full_median);
    // This is the sum over the three full compiles, not a figure for one. The call log lies under
    // temp, so the folder is removed only after the count.
    std::printf("  stand-in compiler calls over the full routes: %zu\n", core.calls_of("standin-g++"));
    fs::remove_all(temp);
}
