#pragma once

#include <exception>

namespace quorvel {

// A library read whose failure shows as nothing: an empty list, an empty value.
template <class Read>
auto readOrEmpty(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace quorvel
