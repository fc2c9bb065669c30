/*
 * Writes the first piece on the constructing thread, then hands the descriptor to a thread that
 * sleeps and appends the others. writePiece takes the descriptor by reference: it opens the file
 * when it gets -1 and sets it back to -1 after closing, so both plans share one path.
 */
#include "support/SlowCopy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace quorvel::testing {

SlowCopy::SlowCopy(std::string bytes, std::filesystem::path destination, Plan plan)
    : bytes_(std::move(bytes)), destination_(std::move(destination)), plan_(std::move(plan)) {
    if (plan_.pieceEnds.empty() || plan_.pieceEnds.back() != bytes_.size())
        throw std::invalid_argument("the pieces must end at the end of the bytes");
    int descriptor = -1;
    writePiece(descriptor, 0);
    // Started last, once the members it reads are set; mutable lets it update its own copy of the
    // descriptor.
    writer_ = std::thread([this, descriptor]() mutable {
        for (std::size_t index = 1; index < plan_.pieceEnds.size(); ++index) {
            std::this_thread::sleep_for(plan_.pause);
            writePiece(descriptor, index);
        }
    });
}

SlowCopy::~SlowCopy() { writer_.join(); }

void SlowCopy::writePiece(int& descriptor, std::size_t index) {
    // O_APPEND makes a reopened file go on where the previous piece ended.
    if (descriptor < 0) descriptor = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "open " + destination_.string());
    // Ends are offsets, not lengths: {3, 10} writes bytes 0 to 2, then 3 to 9.
    const std::uint64_t from = index == 0 ? 0 : plan_.pieceEnds[index - 1];
    const std::uint64_t to = plan_.pieceEnds[index];
    for (std::uint64_t offset = from; offset < to;) {
        // write may take fewer bytes than asked, hence the loop.
        const ssize_t written = ::write(descriptor, bytes_.data() + offset, to - offset);
        if (written < 0) throw std::system_error(errno, std::generic_category(), "write " + destination_.string());
        offset += static_cast<std::uint64_t>(written);
    }
    // Comes after the write, which would itself move the modification time to now.
    if (plan_.stampedBehind) {
        const auto behind = std::chrono::system_clock::now() - *plan_.stampedBehind;
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(behind.time_since_epoch()).count();
        const timespec stamp{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
        const timespec times[2] = {stamp, stamp};
        ::futimens(descriptor, times);
    }
    if (plan_.closesBetweenPieces || index + 1 == plan_.pieceEnds.size()) {
        ::close(descriptor);
        descriptor = -1;
    }
}

}  // namespace quorvel::testing
