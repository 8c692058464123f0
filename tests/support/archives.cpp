#include "support/archives.h"

#include <stdexcept>

#include "core/json.h"
#include "core/sha256.h"
#include "platform/files.h"
#include "platform/process.h"

namespace qv::testing {

namespace {

// Reads the entries as JSON from standard input; data is Latin-1 so any byte survives.
constexpr const char* kWriter = R"py(
import io, json, sys, tarfile, zipfile
spec = json.load(sys.stdin)
entries = spec["entries"]
if spec["format"] == "zip":
    with zipfile.ZipFile(spec["path"], "w", zipfile.ZIP_DEFLATED) as archive:
        for e in entries:
            info = zipfile.ZipInfo(e["name"])
            mode = e["mode"]
            kinds = {"file": 0o100000, "folder": 0o040000, "symlink": 0o120000}
            if mode is None:
                info.create_system = 0
                info.external_attr = 0x10 if e["kind"] == "folder" else 0
            else:
                info.create_system = 3
                info.external_attr = (kinds[e["kind"]] | mode) << 16
            data = e["link"].encode("latin-1") if e["kind"] == "symlink" else e["data"].encode("latin-1") + bytes(e["zeros"])
            archive.writestr(info, data)
else:
    with tarfile.open(spec["path"], "w:gz") as archive:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.mode = e["mode"] if e["mode"] is not None else 0o644
            kind = e["kind"]
            data = e["data"].encode("latin-1") + bytes(e["zeros"])
            if kind == "folder":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, e["link"]
            elif kind == "hardlink":
                info.type, info.linkname = tarfile.LNKTYPE, e["link"]
            elif kind == "device":
                info.type, info.devmajor, info.devminor = tarfile.CHRTYPE, 1, 3
            if kind == "file":
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
            else:
                archive.addfile(info)
)py";

const char* kind_name(ArchiveEntry::Kind kind) {
  switch (kind) {
    case ArchiveEntry::Kind::file: return "file";
    case ArchiveEntry::Kind::folder: return "folder";
    case ArchiveEntry::Kind::symlink: return "symlink";
    case ArchiveEntry::Kind::hardlink: return "hardlink";
    case ArchiveEntry::Kind::device: return "device";
  }
  // Reached only by a value outside the enumerators; it keeps the function returning a string.
  return "file";
}

// Turns each byte into the character with the same number, encoded as UTF-8. This keeps the JSON
// valid for any data, and the script's latin-1 encoding restores the bytes exactly.
std::string latin1(const std::string& bytes) {
  std::string text;
  // Must be unsigned: as a signed char, a byte from 0x80 up would be negative and pass the test
  // for ASCII.
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else {
      // Two bytes cover everything up to 0xFF: 0xE9 becomes 0xC3 0xA9, from its top two bits and
      // its low six.
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

}  // namespace

std::filesystem::path make_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries,
                                   ArchiveFormat format) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    // Only the data goes through latin1; names and link targets are passed as they are. A null
    // mode makes a zip entry without Unix permissions and a tar entry with 0644. Zip entries with
    // a mode must be a file, folder or symlink, the kinds the script maps. Zeros travel as a
    // count, so a large entry keeps the JSON small.
    list.push_back(Json{{"name", entry.name},
                        {"data", latin1(entry.data)},
                        {"kind", kind_name(entry.kind)},
                        {"mode", entry.mode ? Json(*entry.mode) : Json(nullptr)},
                        {"link", entry.link_target},
                        {"zeros", entry.zeros}});
  }
  const Json spec{{"path", path.string()}, {"format", format == ArchiveFormat::zip ? "zip" : "tar.gz"}, {"entries", list}};
  // The entries go through standard input because a command line has a length limit.
  auto run = platform::run_to_end({.program = "python3", .args = {"-c", kWriter}, .stdin_data = to_compact_json(spec)});
  // Covers both a Python that could not be started and a script that ended with an error; the
  // message takes its detail from whichever happened.
  if (!run || !run->status.success()) {
    throw std::runtime_error("could not write the test archive " + path.string() + ": " +
                             (run ? run->stderr_text : run.error()));
  }
  return path;
}

// The marker sits in a shell comment, so it changes the file's bytes, and with them its digest,
// but not its behaviour. It must be a single line, or the rest would run as commands. Help goes to
// standard error with exit code 0; other arguments succeed silently.
std::string recogniser_script(const std::string& marker) {
  return "#!/bin/sh\n# " + marker +
         "\ncase \"$1\" in -h|--help) echo 'usage: whisper-cli [options] file0 file1 ...' >&2; exit 0;; esac\nexit 0\n";
}

// Reads the whole file into memory before hashing it.
std::string sha256_of_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file_bytes(path);
  if (!bytes) throw std::runtime_error("could not read " + path.string() + ": " + bytes.error());
  return sha256_hex(*bytes);
}

}  // namespace qv::testing
