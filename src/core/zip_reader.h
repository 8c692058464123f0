#pragma once
// A ZIP archive held in memory, read one entry after another (libarchive): stored, Deflate, XZ,
// bzip2 and Zstandard entries. An entry is read whole into memory against a size cap, and any
// answer of the reader other than a clean one counts as a failure, so a bad CRC or a short entry
// never passes as data.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv {

struct ZipEntry {
  std::string name;  // as stored in the archive
  bool regular_file = false;
};

class ZipReader {
 public:
  /// Opens the bytes (which must outlive the reader) and reads the first entry's header, so a
  /// text that is no archive fails here. The error is the reader's own text.
  static Result<ZipReader> open(std::string_view bytes);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  /// The entry the reader stands on, or none past the last one.
  const std::optional<ZipEntry>& current() const;
  /// Moves to the next entry; the error is the reader's text for a header it cannot read.
  Status advance();
  /// The current entry's bytes, decompressed and checked. Fails with the reader's text, or when
  /// the entry holds more than `max_bytes`.
  Result<std::string> read_current(std::uint64_t max_bytes);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv
