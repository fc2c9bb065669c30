#pragma once

#include <optional>
#include <vector>

#include "QuorvelKit/library/Bytes.hpp"

// Embedding vectors as blobs: the floats' raw bytes in native order, no header.
namespace quorvel::VectorCoding {

Bytes encode(const std::vector<float>& vector);

// Absent for no bytes, empty bytes, or a byte count that is not a multiple of 4.
std::optional<std::vector<float>> decode(const std::optional<Bytes>& bytes);

}  // namespace quorvel::VectorCoding
