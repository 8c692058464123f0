#include "platform/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace qv::platform {

DeleteAttempt delete_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return {.deleted = true};
  const int error = errno;
  return {.deleted = false, .in_use = error == EBUSY || error == ETXTBSY, .error_text = system_error_text(error)};
}

HeadRead read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return {HeadReadStage::open, system_error_text(errno)};
  std::vector<char> buffer(max_bytes, '\0');
  ssize_t count;
  do {
    count = ::read(file.get(), buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) return {HeadReadStage::read, system_error_text(errno)};
  return {};
}

}  // namespace qv::platform
