#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackServer.hpp"

namespace quorvel::testing {

// Plays the model hub: files under /<owner>/<name>/resolve/<revision>/<path>. A "stored" file
// is answered with a redirect to a content server that, like a signed address, serves GET only.
class FakeHub {
public:
    FakeHub();

    void host(const std::string& path, std::string content, bool stored = false);
    // The bytes of a local file, under /<repository>/resolve/main/<pathInRepository>.
    void hostFile(const std::string& repository, const std::string& pathInRepository, const std::filesystem::path& file,
                  bool stored = false);
    void refuse(const std::string& repositoryPrefix, int status);
    // The next GET of `path` (as requested) stops after `count` bytes of the file.
    void cutOnce(const std::string& path, std::size_t count);
    void slowDown(std::chrono::milliseconds pause);
    // Answers a range whatever its If-Range says, as a careless server would.
    void ignoreIfRange();

    std::vector<ReceivedRequest> requests(const std::string& method) const;

private:
    struct File {
        std::string content;
        bool stored;
    };

    ServedResponse answer(const ReceivedRequest& request);
    ServedResponse serve(const ReceivedRequest& request, const std::string& content);

    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::map<std::string, int> refused_;
    std::map<std::string, std::size_t> cuts_;
    std::chrono::milliseconds pause_{0};
    bool ignoreIfRange_ = false;

public:
    // Last, so that its threads stop before the files they serve are gone.
    LoopbackServer server;
};

}  // namespace quorvel::testing
