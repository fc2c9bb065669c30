#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/http/HttpClient.hpp"

namespace quorvel::platform {

// Fetches files of a model-hub repository at a revision into a local folder, over HTTP(S):
// each file comes from <base>/<owner>/<name>/resolve/<revision>/<path>, redirects followed.
// A file is written as "<name>.incomplete" and renamed once whole, so a present file is always
// complete and the hub is not asked about it again; an interrupted file is resumed where it
// stopped on the next call, with the reply's ETag kept beside it ("<name>.incomplete.etag") as
// If-Range, so a file changed in between comes whole. A large file must match the SHA-256 the hub
// lists before it is renamed. Every failure throws ModelHubError.
class ModelHubClient {
public:
    static constexpr std::string_view defaultBaseUrl = "https://huggingface.co";

    // The fraction (0…1) of all the files' bytes that are in place, never decreasing; called on
    // the downloading thread, thinned out to changes of at least a thousandth, ending with 1.
    using Progress = std::function<void(double fraction)>;

    // What becomes of a file that is already in the folder (a non-empty plain file).
    enum class PresentFiles {
        kept,      // used as it is, without a request
        compared,  // its size is compared with the hub's and a file that differs is fetched again
    };

    explicit ModelHubClient(std::string baseUrl = std::string(defaultBaseUrl), HttpClient http = {});

    // Makes `folder` (and its parents) when missing and puts each of `files` (paths inside the
    // repository) there; when every file is present, nothing is requested. Names are checked
    // before anything is requested: a repository, revision or path that could reach outside
    // `folder` throws unsafePath. A stop request throws cancelled.
    void download(std::string_view repository, std::string_view revision, const std::vector<std::string>& files,
                  const std::filesystem::path& folder, const Progress& progress = {}, std::stop_token stop = {},
                  PresentFiles present = PresentFiles::kept) const;

    // The recognizer files of `variant` from `repository` at "main" into its folder under
    // `modelsFolder` (see ModelFolders); returns that folder.
    std::filesystem::path downloadRecognizerVariant(const std::filesystem::path& modelsFolder,
                                                    std::string_view repository, std::string_view variant,
                                                    const Progress& progress = {}, std::stop_token stop = {},
                                                    PresentFiles present = PresentFiles::kept) const;

private:
    struct Remote;
    struct Plan;

    std::string fileUrl(std::string_view repository, std::string_view revision, std::string_view path) const;
    Remote remoteFile(const std::string& url, std::stop_token stop) const;
    void fetch(const Plan& plan, const std::function<void(std::uint64_t)>& received, std::stop_token stop) const;

    std::string baseUrl_;
    HttpClient http_;
};

}  // namespace quorvel::platform
