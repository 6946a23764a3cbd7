/*
 * Wraps libzip so that archives are built and read in memory, with its errors returned as text.
 * The builder writes into a buffer source that outlives the archive handle: add queues entries,
 * and finish closes the archive, which does the compressing, then reads that buffer back. The
 * reader keeps the ZIP's bytes beside the handle that reads them. Both keep their handles in a
 * heap-allocated State whose destructor releases what it still holds.
 */
#include "platform/archive/zip_memory.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

namespace zarn::platform::archive {

namespace {

std::string error_text(zip_error_t* error) {
    // The text belongs to the error object, so this copy must be made before the error, or the
    // archive or file that owns it, is released.
    return zip_error_strerror(error);
}

std::string archive_error_text(zip_t* archive) {
    return error_text(zip_get_error(archive));
}

// Reads chunks until `read` reports the end, stopping once more than `cap` bytes came; none when
// `read` fails.
template <class Read>
std::optional<std::string> read_chunks(Read read, std::uint64_t cap) {
    std::string bytes;
    std::string buffer(65536, '\0');
    // The cap is checked between chunks, so a result can pass it by up to one buffer of 65536
    // bytes. At exactly the cap one more read follows, to tell the end from further data.
    while (bytes.size() <= cap) {
        const zip_int64_t count = read(buffer.data(), buffer.size());
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, 0, static_cast<std::size_t>(count));
    }
    return bytes;
}

}  // namespace

DosStamp dos_stamp_utc(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    // The year has seven bits and counts from 1980, so tm_year may run from 80 to 207, the years
    // 1980 to 2107.
    if (!::gmtime_r(&seconds, &utc) || utc.tm_year < 80 || utc.tm_year > 80 + 127) {
        return {};
    }
    // One number packs hour, minute and half seconds, the other year, month and day. 13:07:31
    // gives 26863, whose low five bits hold 15 and read back as 30 seconds; 2024-02-29 gives
    // 22621.
    return {static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2)),
            static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday)};
}

struct ZipBuilder::State {
    zip_source_t* target = nullptr;
    zip_t* archive = nullptr;
    DosStamp stamp;
    std::uint32_t mode = 0;

    // An open archive has its own reference to the target, so both are released here. After finish
    // has taken the archive, the target alone is left.
    ~State() {
        if (archive) {
            zip_discard(archive);
        }
        if (target) {
            zip_source_free(target);
        }
    }
};

ZipBuilder::ZipBuilder(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defaulted here because unique_ptr needs the complete State to destroy it, and the header just
// declares it. A moved-from object has no State, so its other methods must not be called.
ZipBuilder::ZipBuilder(ZipBuilder&&) noexcept = default;
ZipBuilder& ZipBuilder::operator=(ZipBuilder&&) noexcept = default;
ZipBuilder::~ZipBuilder() = default;

Result<ZipBuilder> ZipBuilder::create(DosStamp stamp, std::uint32_t permissions) {
    auto state = std::make_unique<State>();
    state->stamp = stamp;
    state->mode = S_IFREG | permissions;
    zip_error_t error;
    zip_error_init(&error);
    state->target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!state->target) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    // The archive keeps the target alive past zip_close so its bytes can be read back.
    zip_source_keep(state->target);
    state->archive = zip_open_from_source(state->target, ZIP_TRUNCATE, &error);
    if (!state->archive) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    zip_error_fini(&error);
    return ZipBuilder(std::move(state));
}

Result<void> ZipBuilder::add(std::string_view name, std::string bytes) {
    zip_t* archive = m_state->archive;
    // libzip frees the copy once the archive is written or discarded.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!copy) {
        return fail("out of memory");
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    if (!source) {
        std::free(copy);
        return fail(archive_error_text(archive));
    }
    const std::string entry_name(name);
    // Success hands the source, with the copy inside it, to the archive. That is why a failure
    // here frees the source and a failure further down does not. Without the overwrite flag libzip
    // refuses a name the archive already has.
    const zip_int64_t index = zip_file_add(archive, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return fail(archive_error_text(archive));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // The Unix mode belongs in the upper half of the external attributes, so 0600 permissions are
    // stored as 0100600 << 16.
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, at, m_state->stamp.time, m_state->stamp.date, 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, m_state->mode << 16) != 0) {
        return fail(archive_error_text(archive));
    }
    return {};
}

Result<std::string> ZipBuilder::finish() {
    // Taken out of the State first, because zip_close or zip_discard frees the handle below and
    // the destructor must not free it again.
    zip_t* archive = std::exchange(m_state->archive, nullptr);
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive allocated, so its error is still readable until
        // the discard.
        auto text = archive_error_text(archive);
        zip_discard(archive);
        return fail(std::move(text));
    }
    zip_source_t* target = m_state->target;
    if (zip_source_open(target) != 0) {
        return fail(error_text(zip_source_error(target)));
    }
    auto bytes = read_chunks(
        [target](char* buffer, std::size_t size) { return zip_source_read(target, buffer, size); },
        UINT64_MAX);
    auto text = bytes ? std::string() : error_text(zip_source_error(target));
    zip_source_close(target);
    return bytes ? Result<std::string>(std::move(*bytes)) : fail(std::move(text));
}

// libzip reads straight from `bytes`, so the string must stay unchanged and in place while the
// archive is open. Living on the heap, it keeps its address when the reader is moved, and the
// destructor discards the archive before the string goes.
struct ZipMemoryReader::State {
    std::string bytes;
    zip_t* archive = nullptr;

    ~State() {
        if (archive) {
            zip_discard(archive);
        }
    }
};

ZipMemoryReader::ZipMemoryReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ZipMemoryReader::ZipMemoryReader(ZipMemoryReader&&) noexcept = default;
ZipMemoryReader& ZipMemoryReader::operator=(ZipMemoryReader&&) noexcept = default;
ZipMemoryReader::~ZipMemoryReader() = default;

Result<ZipMemoryReader> ZipMemoryReader::open(std::string bytes) {
    auto state = std::make_unique<State>();
    state->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // The pointer is taken after the string has moved into the State, since a short string's
    // characters move with the object. The 0 tells libzip not to free them.
    zip_source_t* source = zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
    if (source) {
        state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!state->archive) {
            // A failed open does not take over the source, so it is freed here; after a successful
            // one the archive owns it.
            zip_source_free(source);
        }
    }
    if (!state->archive) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    zip_error_fini(&error);
    return ZipMemoryReader(std::move(state));
}

std::uint64_t ZipMemoryReader::entry_count() const {
    return static_cast<std::uint64_t>(zip_get_num_entries(m_state->archive, 0));
}

Result<std::string> ZipMemoryReader::read(std::uint64_t index, std::uint64_t max_bytes) const {
    // An index past the last entry fails here and comes back as an error.
    zip_file_t* file = zip_fopen_index(m_state->archive, index, 0);
    if (!file) {
        return fail(archive_error_text(m_state->archive));
    }
    auto bytes = read_chunks([file](char* buffer, std::size_t size) { return zip_fread(file, buffer, size); },
                             max_bytes);
    auto text = bytes ? std::string() : error_text(zip_file_get_error(file));
    zip_fclose(file);
    if (!bytes) {
        return fail(std::move(text));
    }
    return std::move(*bytes);
}

}  // namespace zarn::platform::archive
