#pragma once
// What the processor offers this process.
#include <cstdint>
#include <optional>

namespace qv::platform {

/// The number of processors this process may run on (its affinity mask), at least 1; none when
/// the system does not say.
std::optional<std::uint32_t> available_parallelism();

}  // namespace qv::platform
