/*
 * Runs one blocking curl transfer per call and turns its outcome into a reply in memory or a file
 * on disk. makeEasy configures a handle and perform drives it on the calling thread, while
 * onHeader and onBody fill a Transfer shared with the caller. The caller's consume function
 * decides where body bytes go. What it throws is parked in the Transfer and rethrown by perform
 * once curl has returned. The Transfer and the header list must outlive the handle, which holds
 * plain pointers to both.
 */
#include "Platform/http/HttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

namespace quorvel::platform {

namespace {

using Kind = HttpError::Kind;

// Counts only when redirects are followed: the eleventh one ends the transfer with
// tooManyRedirects.
constexpr long maxRedirects = 10;
// An error reply of a download is kept for its message only.
constexpr std::size_t maxErrorBodyBytes = 1 << 20;

// unique_ptr skips its deleter for null, so a failed init needs no special case, and a throw
// halfway through the setup still frees what was made.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks fill in while a transfer runs.
struct Transfer {
    // Belongs to the latest response alone: onHeader empties it at each status line.
    HttpHeaders headers;
    // Must be set before perform runs, as onBody calls it without a test. It may throw to end the
    // transfer.
    std::function<void(std::string_view)> consume;
    // The exception that made onBody stop curl, or null when the callback did not fail.
    std::exception_ptr failure;
    // Starts at construction, so the stall limit also covers resolving and connecting, before the
    // first byte arrives.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

// The cast matters: isalnum is undefined for the negative values a plain char can hold.
bool isTokenCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::ranges::all_of(text, isTokenCharacter); }

// A value with a line break or another control character would let a caller's data add
// header lines of its own.
bool isHeaderValue(std::string_view text) {
    return std::ranges::none_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The comparison is done on the unsigned byte so that UTF-8 text passes: 0xC3 is negative
        // as a signed char and would look smaller than 0x20.
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

// Returns a view into `text`, so the result is valid only as long as the characters it was given.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // For "  a b \r\n", first is 2 and last is 4, which gives the three characters "a b".
    return text.substr(first, last - first + 1);
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// curl hands over one complete header line per call, line break included. "Content-Length: 12\r\n"
// is stored as "content-length" and "12"; the blank line that ends the block has no colon and is
// skipped. The split is at the first colon, so a value may contain more of them.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastActivity = std::chrono::steady_clock::now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();  // a new response after a redirect or a 100 Continue
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.headers.emplace_back(lowercased(trimmed(line.substr(0, colon))),
                                      std::string(trimmed(line.substr(colon + 1))));
    }
    // Any other count would tell curl that the data was not handled and end the transfer.
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastActivity = std::chrono::steady_clock::now();
    // An exception must not unwind through curl's C frames, so it is kept here and perform throws
    // it again.
    try {
        transfer.consume(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;  // makes curl stop with a write error
    }
}

// Reached only when no callback exception is stored, since perform rethrows that first. Codes not
// listed, such as running out of memory, become the general `failed`.
Kind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return Kind::cannotConnect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
            return Kind::connectionLost;
        // Kept apart from the other TLS codes: here the local bundle could not be read, which says
        // nothing about the server.
        case CURLE_SSL_CACERT_BADFILE:
            return Kind::certificatesMissing;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return Kind::secureConnectionFailed;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Kind::invalidRequest;
        case CURLE_TOO_MANY_REDIRECTS:
            return Kind::tooManyRedirects;
        case CURLE_WRITE_ERROR:
            return Kind::fileFailed;
        case CURLE_ABORTED_BY_CALLBACK:
            return Kind::cancelled;
        case CURLE_FILESIZE_EXCEEDED:
            return Kind::tooLarge;
        default:
            return Kind::failed;
    }
}

// The value goes through a C variadic call unconverted, so its type must be exactly what the
// option expects: 1L rather than 1 for a long option, curl_off_t for a _LARGE one.
template <typename Value>
void set(CURL* easy, CURLoption option, Value value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw HttpError(Kind::invalidRequest);
}

// The options every request shares. `headerList` must outlive the transfer.
Easy makeEasy(const std::string& url, const HttpHeaders& headers, bool followRedirects,
              std::chrono::milliseconds connectTimeout, const std::optional<std::filesystem::path>& authorities,
              Transfer& transfer, List& headerList) {
    // curl reads the URL up to its first NUL: what follows would be dropped without a word.
    if (url.find('\0') != std::string::npos) throw HttpError(Kind::invalidRequest);
    Easy easy(curl_easy_init());
    if (!easy) throw HttpError(Kind::failed);
    CURL* handle = easy.get();
    set(handle, CURLOPT_URL, url.c_str());
    set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(handle, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    set(handle, CURLOPT_MAXREDIRS, maxRedirects);
    set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Clearing the directory as well keeps curl's built-in one from adding authorities to the
    // bundle. Without a bundle, curl's defaults stay in force.
    if (authorities) {
        set(handle, CURLOPT_CAINFO, authorities->c_str());
        set(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(handle, CURLOPT_VERBOSE, 0L);  // verbose output would print the request headers
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_NOPROGRESS, 1L);
    set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    set(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    set(handle, CURLOPT_HEADERDATA, &transfer);
    set(handle, CURLOPT_WRITEFUNCTION, &onBody);
    set(handle, CURLOPT_WRITEDATA, &transfer);

    // curl_slist_append returns the head of the list, usually the pointer already owned. Without
    // release, reset would free the very list it is about to keep. On null the old list is
    // untouched and still owned, so the throw leaks nothing.
    const auto append = [&headerList](const std::string& line) {
        curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
        if (!extended) throw HttpError(Kind::failed);
        headerList.release();
        headerList.reset(extended);
    };
    for (const auto& [name, value] : headers) {
        // Checked before the line is built: an empty name, a name such as "a b" or a value with a
        // line break stops the request before anything is sent.
        if (!isToken(name) || !isHeaderValue(value)) throw HttpError(Kind::invalidRequest);
        // Blanks around a value are not part of it on the wire, and curl would drop a header whose
        // value is only blanks: "Name;" is its way to send one with an empty value.
        append(trimmed(value).empty() ? name + ";" : name + ": " + value);
    }
    // Keeps curl from waiting for a 100 Continue before sending a large body.
    append("Expect:");
    set(handle, CURLOPT_HTTPHEADER, headerList.get());
    // The handle now points at `transfer` and at the list, so callers declare both before it and
    // destruction in reverse order frees the handle first.
    return easy;
}

// Runs the transfer on this thread, waking up at once when `stop` is requested. With a stall
// limit it also ends when nothing arrives for that long.
void perform(CURL* easy, const Transfer& transfer, std::stop_token stop,
             std::optional<std::chrono::milliseconds> stallLimit = std::nullopt) {
    // A stop requested before the call ends it without opening a connection.
    if (stop.stop_requested()) throw HttpError(Kind::cancelled);
    Multi multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) throw HttpError(Kind::failed);
    bool cancelled = false;
    bool broken = false;
    bool stalled = false;
    // A quarter of the stall limit, kept between 1 and 1000 ms, so a stall is noticed soon after
    // it is due: 2000 ms polls every 500, 10000 ms every 1000, and 3 ms every 1 instead of
    // spinning at 0.
    const int pollMilliseconds =
        stallLimit ? static_cast<int>(std::clamp<std::int64_t>(stallLimit->count() / 4, 1, 1000)) : 1000;
    {
        // Lives in its own block so that it is gone before the multi handle is: its destructor
        // waits for a running callback, so no wakeup can reach a freed handle. If the stop has
        // already come, it runs at once and the next poll returns immediately.
        std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
        int running = 1;
        while (true) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                broken = true;
                break;
            }
            // Tested before the stop request, so a transfer that has just completed is still
            // delivered.
            if (running == 0) break;
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            // onHeader and onBody move lastActivity during curl_multi_perform on this same thread,
            // so it needs no lock.
            if (stallLimit && std::chrono::steady_clock::now() - transfer.lastActivity > *stallLimit) {
                stalled = true;
                break;
            }
            // Returns on socket activity, on a wakeup or after the interval, whichever comes
            // first.
            if (curl_multi_poll(multi.get(), nullptr, 0, pollMilliseconds, nullptr) != CURLM_OK) {
                broken = true;
                break;
            }
        }
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    // The result is copied out before the handle is removed, because removal invalidates the
    // message.
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), easy);
    if (cancelled) throw HttpError(Kind::cancelled);
    if (stalled) throw HttpError(Kind::timedOut);
    if (broken) throw HttpError(Kind::failed);
    // Must come before the result is looked at: onBody's refusal gives CURLE_WRITE_ERROR, which
    // kindOf would report as fileFailed whatever the callback really threw.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (result != CURLE_OK) throw HttpError(kindOf(result));
}

long statusOf(CURL* easy) {
    // Stays 0 when there is no response code, which isSuccess counts as a failure.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The first byte position of a "bytes first-last/size" range.
std::optional<std::uint64_t> rangeStart(const std::optional<std::string>& contentRange) {
    if (!contentRange) return std::nullopt;
    std::string_view text = trimmed(*contentRange);
    if (!text.starts_with("bytes ")) return std::nullopt;
    // "bytes 500-999/1000" leaves "500-999/1000"; the parse stops at '-' and gives 500.
    text = trimmed(text.substr(6));
    std::uint64_t first = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), first);
    if (error != std::errc() || end == text.data() + text.size() || *end != '-') return std::nullopt;
    return first;
}

// A missing or unreadable file counts as 0 bytes, which makes download drop a resume offset.
std::uint64_t sizeOf(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

// Delegates first, so curl is initialised before the bundle is stored.
HttpClient::HttpClient(std::filesystem::path certificateAuthorities) : HttpClient() {
    certificateAuthorities_ = std::move(certificateAuthorities);
}

HttpClient::HttpClient() {
    // The static runs once per process, and other threads constructing a client meanwhile wait for
    // it. A failure is remembered too: later constructors throw as well.
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialized) throw HttpError(Kind::failed);
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    if (!isToken(request.method)) throw HttpError(Kind::invalidRequest);
    HttpResponse response;
    Transfer transfer;
    // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 2 fits and one of 3 throws before anything is appended.
    transfer.consume = [&response, limit = request.maxBodyBytes](std::string_view chunk) {
        if (chunk.size() > limit - response.body.size()) throw HttpError(Kind::tooLarge);
        response.body.append(chunk);
    };
    List headerList;
    Easy easy =
        makeEasy(request.url, request.headers, request.followRedirects, request.connectTimeout, certificateAuthorities_,
                 transfer, headerList);
    CURL* handle = easy.get();
    // curl refuses an announced length past this before the body starts.
    if (request.method != "HEAD")
        set(handle, CURLOPT_MAXFILESIZE_LARGE,
            static_cast<curl_off_t>(std::min<std::uint64_t>(request.maxBodyBytes, INT64_MAX)));
    // HEAD needs NOBODY rather than a custom method name, or curl would wait for a body that never
    // comes. A body given with GET or HEAD is not sent.
    if (request.method == "GET") {
        set(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST") {
            set(handle, CURLOPT_POST, 1L);
        } else {
            set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // An empty POST sets its fields too, otherwise curl would ask its read callback for the
        // body. The explicit size lets a body contain NUL bytes. curl does not copy the data, so
        // `request` must stay alive until perform returns.
        if (request.method == "POST" || !request.body.empty()) {
            set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            set(handle, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    // curl takes 0 as no limit at all, so a zero or negative timeout becomes 1 ms.
    if (request.timeout) set(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(request.timeout->count())));

    perform(handle, transfer, stop);
    response.status = statusOf(handle);
    response.headers = std::move(transfer.headers);
    return response;
}

DownloadResult HttpClient::download(const DownloadRequest& request, const DownloadProgress& progress,
                                    std::stop_token stop) const {
    // Resuming needs the bytes it builds on; without them the whole file is fetched again.
    std::uint64_t offset = request.resumeOffset.value_or(0);
    // A longer file is fine, since start cuts it back: for offset 500, a file of 700 bytes is cut
    // to 500, while one of 300 is fetched from the beginning.
    if (offset > 0 && sizeOf(request.destination) < offset) offset = 0;

    HttpHeaders headers = request.headers;
    if (offset > 0) {
        headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        // Asks the server for the whole file with status 200 if it has changed since; start then
        // truncates instead of appending.
        if (request.ifRange) headers.emplace_back("If-Range", *request.ifRange);
    }

    DownloadResult result;
    Transfer transfer;
    std::ofstream file;
    bool started = false;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> expected;
    // Filled in after makeEasy, which itself needs `transfer`. The lambdas capture the variable by
    // reference and first run once it is set.
    CURL* handle = nullptr;

    // Called once the final response's headers are in: decides where its body goes.
    const auto start = [&] {
        started = true;
        result.status = statusOf(handle);
        const HttpResponse head{result.status, transfer.headers, {}};
        // Runs for error statuses too, and before the destination is touched. An exception from it
        // ends the download.
        if (request.started) request.started(head);
        // An error reply leaves the existing file as it was.
        if (!isSuccess(result.status)) return;
        result.resumed = offset > 0 && result.status == 206;
        if (result.resumed) {
            // A missing or unreadable Content-Range also differs from the offset. Appending at
            // another position would silently corrupt the file.
            if (rangeStart(head.header("content-range")) != offset) throw HttpError(Kind::failed);
            std::error_code error;
            std::filesystem::resize_file(request.destination, offset, error);
            if (error) throw HttpError(Kind::fileFailed);
            file.open(request.destination, std::ios::binary | std::ios::app);
            received = offset;
        } else {
            file.open(request.destination, std::ios::binary | std::ios::trunc);
        }
        if (!file) throw HttpError(Kind::fileFailed);
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A 206 announces just the remaining part: with 500 bytes kept and a length of 500, the
        // expected size is 1000. A negative length means none was announced.
        if (length >= 0) expected = received + static_cast<std::uint64_t>(length);
    };
    transfer.consume = [&](std::string_view chunk) {
        if (!started) start();
        if (!isSuccess(result.status)) {
            // Bytes beyond the cap are dropped without ending the transfer, so the status and
            // headers are still returned.
            const auto room = maxErrorBodyBytes - std::min(maxErrorBodyBytes, result.errorBody.size());
            result.errorBody.append(chunk.substr(0, room));
            return;
        }
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!file) throw HttpError(Kind::fileFailed);
        received += chunk.size();
        if (progress) progress(received, expected);
    };

    List headerList;
    Easy easy = makeEasy(request.url, headers, request.followRedirects, request.connectTimeout, certificateAuthorities_,
                         transfer, headerList);
    handle = easy.get();
    set(handle, CURLOPT_HTTPGET, 1L);

    perform(handle, transfer, stop, request.stallTimeout);
    if (!started) start();  // an empty body still makes (or empties) the file
    if (file.is_open()) {
        // Buffered bytes may reach the disk only now, so a full disk can first show at this point.
        // The file is not open after an error reply.
        file.close();
        if (!file) throw HttpError(Kind::fileFailed);
    }
    result.headers = std::move(transfer.headers);
    // Measured on disk rather than taken from `received`; after an error reply it is the size of
    // whatever was there before, or 0.
    result.fileSize = sizeOf(request.destination);
    return result;
}

}  // namespace quorvel::platform
