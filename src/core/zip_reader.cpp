/*
 * Walks a ZIP in memory through libarchive's streaming reader. open() creates the handle, points
 * it at the bytes and loads the first header; callers then use current(), read_current() and
 * advance() in turn until current() is empty. Handle and entry description sit together in State,
 * which a move hands over whole, so a moved-from reader may only be assigned to or destroyed.
 */
#include "core/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <sys/stat.h>

namespace qv {
namespace {

struct ArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveDeleter>;

// libarchive may have no message for a failure; the fallback keeps the error text from being
// empty.
std::string error_of(archive* handle, std::string_view fallback) {
  const char* text = archive_error_string(handle);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

}  // namespace

struct ZipReader::State {
  ArchiveHandle handle;
  std::optional<ZipEntry> current;
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(std::string_view bytes) {
  auto state = std::make_unique<State>();
  state->handle.reset(archive_read_new());
  if (!state->handle) return fail("the archive reader could not be created");
  archive* handle = state->handle.get();
  // ZIP alone: an archive of another kind is not what any caller downloaded.
  if (archive_read_support_format_zip(handle) != ARCHIVE_OK) return fail(error_of(handle, "ZIP is not supported"));
  if (archive_read_open_memory(handle, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(error_of(handle, "the archive cannot be opened"));
  }
  ZipReader reader(std::move(state));
  if (auto first = reader.advance(); !first) return fail(first.error());
  return reader;
}

const std::optional<ZipEntry>& ZipReader::current() const { return state_->current; }

Status ZipReader::advance() {
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(state_->handle.get(), &entry);
  if (result == ARCHIVE_EOF) {
    state_->current.reset();
    return {};
  }
  // Clearing the entry makes a later read_current() fail instead of reading under the previous
  // entry's name.
  if (result != ARCHIVE_OK) {
    state_->current.reset();
    return fail(error_of(state_->handle.get(), "unreadable entry header"));
  }
  const char* name = archive_entry_pathname(entry);
  state_->current = ZipEntry{.name = name != nullptr ? name : "",
                             .regular_file = archive_entry_filetype(entry) == AE_IFREG};
  return {};
}

Result<std::string> ZipReader::read_current(std::uint64_t max_bytes) {
  if (!state_->current) return fail("no entry to read");
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const la_ssize_t count = archive_read_data(state_->handle.get(), buffer.data(), buffer.size());
    if (count == 0) return bytes;
    // Warnings included: the reader reports a bad CRC or a wrong size as one.
    if (count < 0) return fail(error_of(state_->handle.get(), "the entry cannot be read"));
    // `bytes` never exceeds the limit, so the subtraction cannot wrap. With a limit of 100000, a
    // first block of 65536 leaves room for 34464; an entry of exactly the limit passes.
    if (static_cast<std::uint64_t>(count) > max_bytes - bytes.size()) {
      return fail("the entry is larger than the limit of " + std::to_string(max_bytes) + " bytes");
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace qv
