#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// A claim as a remote answer generator wrote it, with the evidence ids it names.
struct RemoteClaim {
    std::string text;
    std::vector<std::string> evidenceIDs;

    bool operator==(const RemoteClaim&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::RemoteClaim> {
    std::size_t operator()(const quorvel::RemoteClaim& claim) const noexcept {
        return quorvel::hashFields(claim.text, claim.evidenceIDs);
    }
};
