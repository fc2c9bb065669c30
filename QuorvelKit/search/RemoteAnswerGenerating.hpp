#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "QuorvelKit/search/Evidence.hpp"
#include "QuorvelKit/search/RemoteClaim.hpp"

namespace quorvel {

// Answers a question from numbered evidence somewhere else than on this computer. May be used
// from several threads at once. An empty list means the evidence holds no answer; a thrown
// error makes the caller answer on the device.
class RemoteAnswerGenerating {
public:
    virtual ~RemoteAnswerGenerating() = default;

    // `question` is trimmed and `evidence` non-empty, in search order.
    virtual std::vector<RemoteClaim> answer(const std::string& question, const std::vector<Evidence>& evidence,
                                            std::stop_token stop = {}) const = 0;
};

}  // namespace quorvel
