#include "Platform/hub/ModelHubClient.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>

#include "Platform/http/Url.hpp"
#include "Platform/hub/HubPaths.hpp"
#include "Platform/hub/ModelFolders.hpp"
#include "Platform/hub/ModelHubError.hpp"
#include "Platform/hub/Sha256.hpp"

namespace quorvel::platform {

namespace {

using Kind = ModelHubError::Kind;

constexpr double progressStep = 0.001;
// A size question that takes longer than this is a broken connection, not a slow file.
constexpr std::chrono::seconds headTimeout{60};

// `answered`: the hub's reply had begun, so the transfer broke off rather than never started.
[[noreturn]] void rethrowAsHubError(const HttpError& error, bool answered) {
    switch (error.kind()) {
        case HttpError::Kind::cancelled:
            throw ModelHubError(Kind::cancelled);
        case HttpError::Kind::fileFailed:
            throw ModelHubError(Kind::fileFailed);
        case HttpError::Kind::certificatesMissing:
            throw ModelHubError(Kind::certificatesMissing);
        default:
            throw ModelHubError(answered ? Kind::interrupted : Kind::unreachable);
    }
}

// What a reply's status says about the file, when it is not a success.
[[noreturn]] void refuseStatus(long status) {
    if (status == 404) throw ModelHubError(Kind::fileNotFound);
    if (status == 401 || status == 403) throw ModelHubError(Kind::accessRefused);
    throw ModelHubError(Kind::unexpectedResponse);
}

// The hub names a large file's SHA-256 as the quoted ETag of the file it links to.
std::optional<std::string> linkedSha256(const std::optional<std::string>& etag) {
    if (!etag || etag->size() != 66 || etag->front() != '"' || etag->back() != '"') return std::nullopt;
    std::string digest = etag->substr(1, 64);
    for (char& c : digest) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return digest;
}

constexpr std::size_t maxValidatorBytes = 1024;

// Only a strong validator may decide that a range still belongs to the same file.
bool isStrongValidator(const std::string& etag) {
    return etag.size() >= 2 && etag.size() <= maxValidatorBytes && etag.front() == '"' && etag.back() == '"' &&
           std::ranges::all_of(etag, [](char c) { return c > 0x20 && c < 0x7f; });
}

std::optional<std::string> storedValidator(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) > maxValidatorBytes || error) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string etag;
    if (!file || !std::getline(file, etag) || !isStrongValidator(etag)) return std::nullopt;
    return etag;
}

// Keeps the validator of the bytes being written beside them, or none when the reply has none.
void keepValidator(const std::filesystem::path& path, const std::optional<std::string>& etag) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (!etag || !isStrongValidator(*etag)) return;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << *etag;
    file.close();
    if (!file) throw ModelHubError(Kind::fileFailed);
}

// Anything but a plain file this client wrote under `path` goes.
void removeUnlessPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_symlink(path, error) || std::filesystem::is_directory(path, error))
        std::filesystem::remove_all(path, error);
}

std::optional<std::uint64_t> parsedSize(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::uint64_t size = 0;
    const char* end = text->data() + text->size();
    const auto [last, error] = std::from_chars(text->data(), end, size);
    if (error != std::errc() || last != end) return std::nullopt;
    return size;
}

void makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) throw ModelHubError(Kind::fileFailed);
}

// Makes the folders of `relative` inside `root` (a canonical path) one level at a time, so a
// folder that is a link to somewhere else is found before anything is made through it.
std::filesystem::path makeFolderInside(const std::filesystem::path& root, const std::filesystem::path& relative) {
    std::filesystem::path folder = root;
    for (const auto& part : relative) {
        folder /= part;
        std::error_code error;
        if (std::filesystem::is_symlink(folder, error)) throw ModelHubError(Kind::unsafePath);
        std::filesystem::create_directory(folder, error);
        if (error || !std::filesystem::is_directory(folder, error)) throw ModelHubError(Kind::fileFailed);
    }
    return folder;
}

std::uint64_t sizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// A plain file (not a link) of `size` bytes, or of any size but zero when none is given.
bool isInPlace(const std::filesystem::path& path, std::optional<std::uint64_t> size) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || std::filesystem::is_symlink(path, error)) return false;
    const std::uint64_t actual = sizeOrZero(path);
    return size ? actual == *size : actual > 0;
}

// Sums the bytes in place over all files and passes on changes of at least `progressStep`.
class ProgressSum {
public:
    ProgressSum(const ModelHubClient::Progress& progress, std::uint64_t total) : progress_(progress), total_(total) {}

    // `bytes` of the current file are in place.
    void current(std::uint64_t bytes) {
        if (!progress_ || total_ == 0) return;
        const double fraction = std::min(1.0, static_cast<double>(finished_ + bytes) / static_cast<double>(total_));
        if (fraction >= reported_ + progressStep && fraction < 1.0) {
            reported_ = fraction;
            progress_(fraction);
        }
    }
    void finish(std::uint64_t bytes) {
        finished_ += bytes;
        current(0);
    }
    void end() {
        if (progress_) progress_(1.0);
    }

private:
    const ModelHubClient::Progress& progress_;
    std::uint64_t total_;
    std::uint64_t finished_ = 0;
    double reported_ = 0;
};

}  // namespace

struct ModelHubClient::Remote {
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;  // listed for large files only
};

struct ModelHubClient::Plan {
    std::string url;
    std::filesystem::path destination;
    Remote remote;
};

ModelHubClient::ModelHubClient(std::string baseUrl, HttpClient http) : baseUrl_(std::move(baseUrl)), http_(http) {
    while (baseUrl_.ends_with('/')) baseUrl_.pop_back();
}

std::string ModelHubClient::fileUrl(std::string_view repository, std::string_view revision,
                                    std::string_view path) const {
    return baseUrl_ + "/" + percentEncoded(repository, true) + "/resolve/" + percentEncoded(revision) + "/" +
           percentEncoded(path, true);
}

// The hub answers a stored-elsewhere file with a redirect that names its size; the address it
// redirects to may be signed for GET alone, so it is only asked when the redirect names none.
ModelHubClient::Remote ModelHubClient::remoteFile(const std::string& url, std::stop_token stop) const {
    try {
        const HttpResponse reply = http_.send({.method = "HEAD", .url = url, .timeout = headTimeout}, stop);
        if (reply.status >= 200 && reply.status <= 299)
            return {parsedSize(reply.header("content-length")), std::nullopt};
        if (reply.status < 300 || reply.status > 399) refuseStatus(reply.status);
        const auto sha256 = linkedSha256(reply.header("x-linked-etag"));
        if (auto linked = parsedSize(reply.header("x-linked-size"))) return {linked, sha256};
        const HttpResponse followed =
            http_.send({.method = "HEAD", .url = url, .timeout = headTimeout, .followRedirects = true}, stop);
        if (followed.status < 200 || followed.status > 299) refuseStatus(followed.status);
        return {parsedSize(followed.header("content-length")), sha256};
    } catch (const HttpError& error) {
        rethrowAsHubError(error, false);
    }
}

void ModelHubClient::fetch(const Plan& plan, const std::function<void(std::uint64_t)>& received,
                           std::stop_token stop) const {
    std::filesystem::path partial = plan.destination;
    partial += ".incomplete";
    std::filesystem::path validator = partial;
    validator += ".etag";
    removeUnlessPlainFile(partial);
    removeUnlessPlainFile(validator);
    const std::optional<std::uint64_t>& expectedSize = plan.remote.size;
    std::uint64_t offset = sizeOrZero(partial);
    const std::optional<std::string> etag = storedValidator(validator);
    // Bytes of an unknown version are not built on: the file at the revision may have changed.
    if (!etag || (expectedSize && offset > *expectedSize)) offset = 0;

    if (!expectedSize || offset < *expectedSize || *expectedSize == 0) {
        for (int attempt = 0;; ++attempt) {
            DownloadResult result;
            bool answered = false;
            try {
                result = http_.download(
                    {.url = plan.url,
                     .destination = partial,
                     .resumeOffset = offset > 0 ? std::optional(offset) : std::nullopt,
                     .ifRange = offset > 0 ? etag : std::nullopt,
                     .followRedirects = true,
                     .started =
                         [&validator, &answered](const HttpResponse& head) {
                             answered = true;
                             if (head.status >= 200 && head.status <= 299)
                                 keepValidator(validator, head.header("etag"));
                         }},
                    [&](std::uint64_t bytes, std::optional<std::uint64_t>) { received(bytes); }, stop);
            } catch (const HttpError& failure) {
                rethrowAsHubError(failure, answered);
            }
            // A range the server cannot serve means the partial file is not a prefix of the
            // current one: start over once.
            if (result.status == 416 && attempt == 0 && offset > 0) {
                offset = 0;
                continue;
            }
            if (result.status < 200 || result.status > 299) refuseStatus(result.status);
            break;
        }
    }

    std::error_code error;
    const std::uint64_t size = sizeOrZero(partial);
    const auto discard = [&] {
        std::filesystem::remove(partial, error);
        std::filesystem::remove(validator, error);
    };
    if (expectedSize && size != *expectedSize) {
        if (size > *expectedSize) {
            discard();
            throw ModelHubError(Kind::unexpectedResponse);
        }
        throw ModelHubError(Kind::interrupted);  // cut short; kept for the next attempt
    }
    // A server that ignored If-Range could still have joined two versions.
    if (plan.remote.sha256 && Sha256::ofFile(partial) != plan.remote.sha256) {
        discard();
        throw ModelHubError(Kind::unexpectedResponse);
    }
    std::filesystem::rename(partial, plan.destination, error);
    if (error) throw ModelHubError(Kind::fileFailed);
    std::filesystem::remove(validator, error);
}

void ModelHubClient::download(std::string_view repository, std::string_view revision,
                              const std::vector<std::string>& files, const std::filesystem::path& folder,
                              const Progress& progress, std::stop_token stop, PresentFiles present) const {
    HubPaths::checkedRepository(repository);
    HubPaths::checkedRevision(revision);
    for (const std::string& file : files) HubPaths::checkedFilePath(file);

    makeFolder(folder);
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error) throw ModelHubError(Kind::fileFailed);

    // Files not in place are all asked about before any is fetched, so one the hub lacks fails first.
    std::vector<Plan> plans;
    std::uint64_t total = 0;
    for (const std::string& file : files) {
        const auto relative = HubPaths::inside(root, file).lexically_relative(root);
        Plan plan{fileUrl(repository, revision, file),
                  makeFolderInside(root, relative.parent_path()) / relative.filename(),
                  {}};
        if (present == PresentFiles::kept && isInPlace(plan.destination, std::nullopt)) continue;
        plan.remote = remoteFile(plan.url, stop);
        total += plan.remote.size.value_or(0);
        plans.push_back(std::move(plan));
    }

    ProgressSum sum(progress, total);
    for (const Plan& plan : plans) {
        if (stop.stop_requested()) throw ModelHubError(Kind::cancelled);
        if (!plan.remote.size || !isInPlace(plan.destination, plan.remote.size))
            fetch(
                plan, [&](std::uint64_t bytes) { sum.current(bytes); }, stop);
        sum.finish(plan.remote.size.value_or(0));
    }
    sum.end();
}

std::filesystem::path ModelHubClient::downloadRecognizerVariant(const std::filesystem::path& modelsFolder,
                                                                std::string_view repository, std::string_view variant,
                                                                const Progress& progress, std::stop_token stop,
                                                                PresentFiles present) const {
    const auto folder = ModelFolders::variantFolder(modelsFolder, repository, variant);
    const std::vector<std::string> files(ModelFolders::recognizerFiles.begin(), ModelFolders::recognizerFiles.end());
    download(repository, "main", files, folder, progress, stop, present);
    return folder;
}

}  // namespace quorvel::platform
