/*
 * Copies float vectors into byte blobs and back, bit for bit.
 */
#include "QuorvelKit/library/VectorCoding.hpp"

#include <cstring>

namespace quorvel::VectorCoding {

Bytes encode(const std::vector<float>& vector) {
    Bytes bytes(vector.size() * sizeof(float));
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(bytes.data(), vector.data(), bytes.size());
    return bytes;
}

std::optional<std::vector<float>> decode(const std::optional<Bytes>& bytes) {
    if (!bytes || bytes->empty() || bytes->size() % sizeof(float) != 0) return std::nullopt;
    std::vector<float> vector(bytes->size() / sizeof(float));
    // Copied, not cast, so the blob needs no float alignment.
    std::memcpy(vector.data(), bytes->data(), bytes->size());
    return vector;
}

}  // namespace quorvel::VectorCoding
