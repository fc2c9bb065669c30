#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

// A file written in pieces by a thread of its own, the way a slow copy, a network share or a recording
// program writes one: the first piece before the constructor returns, each other one after a pause.
class SlowCopy {
public:
    struct Plan {
        std::vector<std::uint64_t> pieceEnds = {};  // where each piece ends; the last one at the end of the bytes
        std::chrono::milliseconds pause{0};         // before each piece after the first
        bool closesBetweenPieces = false;           // else the file stays open for writing until the last piece
        // Each piece's times set this far back, as a copy that keeps the source's times or a file server
        // whose clock runs behind.
        std::optional<std::chrono::seconds> stampedBehind = {};
    };

    SlowCopy(std::string bytes, std::filesystem::path destination, Plan plan);
    ~SlowCopy();  // waits until all is written
    SlowCopy(const SlowCopy&) = delete;
    SlowCopy& operator=(const SlowCopy&) = delete;

private:
    void writePiece(int& descriptor, std::size_t index);

    std::string bytes_;
    std::filesystem::path destination_;
    Plan plan_;
    std::thread writer_;
};

}  // namespace quorvel::testing
