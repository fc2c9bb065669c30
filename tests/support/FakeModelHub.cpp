/*
 * Turns a loopback server into a scripted hub: each request ends in `answer`, which chooses
 * between a refusal, a 404, a redirect and the bytes themselves. Bytes leave through `serve`,
 * which applies ranges, then a pending cut, then the pause. The setters may run while the server
 * is answering, since they and `answer` take the same mutex.
 */
#include "support/FakeModelHub.hpp"

#include <fstream>
#include <sstream>

#include "Platform/hub/Sha256.hpp"

namespace quorvel::testing {

FakeHub::FakeHub() {
    server.onAny([this](const ReceivedRequest& request) { return answer(request); });
}

void FakeHub::host(const std::string& path, std::string content, bool stored) {
    std::lock_guard lock(mutex_);
    files_[path] = {std::move(content), stored};
}

// Takes no lock itself: `host` does, and the mutex is not recursive.
void FakeHub::hostFile(const std::string& repository, const std::string& pathInRepository,
                       const std::filesystem::path& file, bool stored) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    host("/" + repository + "/resolve/main/" + pathInRepository, buffer.str(), stored);
}

void FakeHub::refuse(const std::string& repositoryPrefix, int status) {
    std::lock_guard lock(mutex_);
    refused_[repositoryPrefix] = status;
}

// The path must be the one that delivers bytes: for a stored file that is "/cdn" plus its path,
// because the redirect never reaches `serve`.
void FakeHub::cutOnce(const std::string& path, std::size_t count) {
    std::lock_guard lock(mutex_);
    cuts_[path] = count;
}

void FakeHub::slowDown(std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    pause_ = pause;
}

void FakeHub::ignoreIfRange() {
    std::lock_guard lock(mutex_);
    ignoreIfRange_ = true;
}

// Reads the server's own record under the server's lock, so `mutex_` is not needed. The method is
// compared as received: a HEAD does not count as a GET.
std::vector<ReceivedRequest> FakeHub::requests(const std::string& method) const {
    std::vector<ReceivedRequest> result;
    for (const auto& request : server.requests())
        if (request.method == method) result.push_back(request);
    return result;
}

ServedResponse FakeHub::answer(const ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    // Checked before the refusals, so a refused prefix does not block its content addresses.
    // "/cdn/o/n/resolve/main/f" is looked up as "/o/n/resolve/main/f".
    if (request.path.starts_with("/cdn")) {
        if (request.method == "HEAD") return {403, "signed for GET"};
        return serve(request, files_.at(request.path.substr(4)).content);
    }
    // The map is in key order, so of two prefixes that both match, the shorter decides the status.
    for (const auto& [prefix, status] : refused_)
        if (request.path.starts_with(prefix)) return {status, R"({"error":"Access denied"})"};
    const auto found = files_.find(request.path);
    if (found == files_.end())
        return {404, R"({"error":"Entry not found"})", "application/json", {{"X-Error-Code", "EntryNotFound"}}};
    if (found->second.stored) {
        return {302,
                "",
                "text/plain",
                {{"Location", "/cdn" + request.path},
                 {"X-Linked-Size", std::to_string(found->second.content.size())},
                 {"X-Linked-Etag", "\"" + platform::Sha256::ofText(found->second.content) + "\""}}};
    }
    return serve(request, found->second.content);
}

// Serves `content`, or for "Range: bytes=N-" its rest as 206 with the matching Content-Range
// unless If-Range names another version.
ServedResponse FakeHub::serve(const ReceivedRequest& request, const std::string& content) {
    // Appended, not "\"" + …: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
    std::string etag = "\"";
    etag += platform::Sha256::ofText(content).substr(0, 16);
    etag += '"';
    ServedResponse response{200, content, "application/octet-stream", {{"ETag", etag}}};
    const auto ifRange = request.header("if-range");
    const auto range = request.header("range");
    // For ten bytes of content, "bytes=5-" gives offset 5, the last five bytes and "bytes 5-9/10";
    // offset 10 gives 416. An If-Range with another tag keeps the whole 200 response.
    if (range && (!ifRange || *ifRange == etag || ignoreIfRange_)) {
        const std::size_t offset = std::stoul(range->substr(range->find('=') + 1));
        if (offset >= content.size()) return {416, ""};
        response = {206,
                    content.substr(offset),
                    "application/octet-stream",
                    {{"ETag", etag},
                     {"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(content.size() - 1) +
                                           "/" + std::to_string(content.size())}}};
    }
    // A HEAD leaves here, so it does not use up a cut meant for the GET after it.
    if (request.method != "GET") return response;
    if (const auto cut = cuts_.find(request.path); cut != cuts_.end()) {
        // Counted over this response's body: a cut of 50 on a range from 100 stops at byte 150 of
        // the file.
        response.closeAfter = cut->second;
        cuts_.erase(cut);
    }
    if (pause_.count() > 0) {
        response.pieceSize = 4096;
        response.pieceDelay = pause_;
    }
    return response;
}

}  // namespace quorvel::testing
