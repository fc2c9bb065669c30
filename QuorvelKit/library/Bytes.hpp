#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

// A buffer of raw bytes, as blobs are stored and read.
using Bytes = std::vector<std::uint8_t>;

}  // namespace quorvel
