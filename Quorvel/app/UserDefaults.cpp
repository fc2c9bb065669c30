#include "Quorvel/app/UserDefaults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QtGlobal>

#include "Platform/json/BoundedJson.hpp"
#include "Platform/json/JsonReadError.hpp"
#include "Platform/json/JsonText.hpp"
#include "Quorvel/app/ApplicationIdentity.hpp"

namespace quorvel {
namespace {

constexpr const char* folderName = "Quorvel";

// The stored values; nothing when a file is there but cannot be read as them.
std::optional<nlohmann::json> readObject(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return nlohmann::json::object();
        qWarning("The defaults file %s cannot be opened; it is ignored", file.c_str());
        return std::nullopt;
    }
    std::string text;
    text.resize(UserDefaults::maximumFileSize + 1);
    input.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (static_cast<std::uintmax_t>(input.gcount()) > UserDefaults::maximumFileSize) {
        qWarning("The defaults file %s is too large to read; it is ignored", file.c_str());
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(input.gcount()));
    try {
        auto parsed = platform::BoundedJson::parse(text);
        if (parsed.is_object()) return parsed;
        qWarning("The defaults file %s is not a JSON object; it is ignored", file.c_str());
    } catch (const platform::JsonReadError& error) {
        qWarning("The defaults file %s cannot be read (%s); it is ignored", file.c_str(), error.what());
    }
    return std::nullopt;
}

// Indented, with numbers in plain decimals, for people to read, unless the text would then grow past
// what the reader takes: an indent adds at most a line break and two spaces a level for each byte, and a
// decimal may be longer than the text it was read from. Compact, no value is written longer than it was
// read, so the values of any file that was read can be written back with the program's own beside them.
std::string fileText(const nlohmann::json& values) {
    using platform::JsonText::Numbers;
    constexpr auto indentedBytes = UserDefaults::maximumFileSize / (2 * platform::BoundedJson::maximumDepth + 2);
    auto text = platform::JsonText::dump(values, -1, Numbers::readable);
    if (text.size() < indentedBytes) text = platform::JsonText::dump(values, 2, Numbers::readable);
    if (text.size() > UserDefaults::maximumFileSize) text = platform::JsonText::dump(values, -1, Numbers::shortest);
    if (text.size() > UserDefaults::maximumFileSize) throw std::length_error("they are too large to be read back");
    // The closing line break only where it fits.
    if (text.size() < UserDefaults::maximumFileSize) text += '\n';
    return text;
}

void throwErrno(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void writeAll(int descriptor, const std::string& text, const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) throwErrno("write", path);
        written += static_cast<std::size_t>(result);
    }
}

// A temporary file in the same folder, flushed to disk and renamed over the old one; then the folder is
// flushed, so that the rename itself survives a power cut.
void replaceFile(const std::filesystem::path& file, const std::string& text) {
    const auto folder = file.parent_path();
    std::filesystem::create_directories(folder);
    // Appended, not "." + …: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
    std::string hidden = ".";
    hidden += file.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (folder / hidden).string();
    int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) throwErrno("mkostemp", temporary);
    try {
        writeAll(descriptor, text, temporary);
        if (fsync(descriptor) != 0) throwErrno("fsync", temporary);
        if (close(std::exchange(descriptor, -1)) != 0) throwErrno("close", temporary);
        std::filesystem::rename(temporary, file);
    } catch (...) {
        if (descriptor >= 0) close(descriptor);
        unlink(temporary.c_str());
        throw;
    }
    int folderDescriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        fsync(folderDescriptor);
        close(folderDescriptor);
    }
}

// Not flushed: it only has to outlive the program, not the system.
void writeUnsynced(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) throwErrno("open", file);
    try {
        writeAll(descriptor, text, file);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    if (::close(descriptor) != 0) throwErrno("close", file);
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    auto read = readObject(file_);
    keepsUnreadableFile_ = !read;
    values_ = read ? std::move(*read) : nlohmann::json::object();
    // Changes a kill cut off from the file: they are the newest, and they go to the file now.
    std::error_code error;
    if (std::filesystem::exists(unsavedCopy(), error)) {
        if (auto unsaved = readObject(unsavedCopy())) {
            values_ = std::move(*unsaved);
            write();
        }
    }
    writer_ = std::thread([this] { writeInTurn(); });
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    writesChanged_.notify_all();
    writer_.join();
}

void UserDefaults::waitForWrites() {
    std::unique_lock lock(mutex_);
    writesChanged_.wait(lock, [this] { return !unwrittenText_ && !isWriting_; });
}

void UserDefaults::writeInTurn() {
    std::unique_lock lock(mutex_);
    for (;;) {
        writesChanged_.wait(lock, [this] { return stopping_ || unwrittenText_; });
        // What is still to be written is written before the end.
        if (!unwrittenText_) return;
        const std::string text = std::move(*unwrittenText_);
        unwrittenText_.reset();
        isWriting_ = true;
        lock.unlock();
        bool saved = false;
        try {
            replaceFile(file_, text);
            saved = true;
        } catch (const std::exception& error) {
            qWarning("The defaults could not be saved to %s: %s", file_.c_str(), error.what());
        }
        lock.lock();
        // Unless a later change wrote it again meanwhile, the copy holds nothing the file lacks.
        if (saved && !unwrittenText_) {
            std::error_code ignored;
            std::filesystem::remove(unsavedCopy(), ignored);
        }
        isWriting_ = false;
        writesChanged_.notify_all();
    }
}

std::filesystem::path UserDefaults::standardFile(const Environment& environment) {
    return xdgBaseFolder(environment, "XDG_CONFIG_HOME", ".config") / folderName / "defaults.json";
}

std::filesystem::path UserDefaults::testingFile(const Environment& environment) {
    return standardFile(environment).parent_path() / (std::string(applicationId) + ".testing.json");
}

std::filesystem::path UserDefaults::fileForRun(bool isTesting, const Environment& environment) {
    return isTesting ? testingFile(environment) : standardFile(environment);
}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

std::optional<bool> UserDefaults::storedBoolean(const std::string& key) const {
    auto stored = value(key);
    if (!stored) return std::nullopt;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) {
        double number = stored->get<double>();
        if (number == 0) return false;
        if (number == 1) return true;
    }
    return std::nullopt;
}

bool UserDefaults::boolean(const std::string& key) const {
    auto stored = value(key);
    if (!stored) return false;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) return stored->get<double>() != 0;
    return false;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

void UserDefaults::setBoolean(const std::string& key, bool value) { set(key, value); }

void UserDefaults::setString(const std::string& key, const std::string& value) { set(key, value); }

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) == 0) return;
    write();
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    write();
}

// A failed write keeps the value in memory for this run and is tried again, whole, at the next change.
void UserDefaults::write() {
    try {
        auto text = fileText(values_);
        if (keepsUnreadableFile_) keepUnreadableFile();
        try {
            writeUnsynced(unsavedCopy(), text);
        } catch (const std::filesystem::filesystem_error&) {
            // Only a kill before the rewrite is over then loses the change; the rewrite says why it fails.
        }
        unwrittenText_ = std::move(text);
        writesChanged_.notify_all();
    } catch (const std::exception& error) {
        qWarning("The defaults could not be saved to %s: %s", file_.c_str(), error.what());
    }
}

std::optional<std::filesystem::path> UserDefaults::setUnreadableFileAside() {
    std::lock_guard lock(mutex_);
    if (!keepsUnreadableFile_) return std::nullopt;
    try {
        if (!keepUnreadableFile()) return std::nullopt;
        return unreadableCopy();
    } catch (const std::filesystem::filesystem_error& error) {
        qWarning("The defaults file %s could not be kept aside: %s", file_.c_str(), error.what());
        return file_;
    }
}

std::filesystem::path UserDefaults::unsavedCopy() const {
    std::string name = ".";
    name += file_.filename().string();
    name += ".unsaved";
    return file_.parent_path() / name;
}

std::filesystem::path UserDefaults::unreadableCopy() const {
    auto copy = file_;
    copy += ".unreadable";
    return copy;
}

// Whatever the user wrote stays beside until the next such file takes its place.
bool UserDefaults::keepUnreadableFile() {
    const auto copy = unreadableCopy();
    std::error_code error;
    std::filesystem::rename(file_, copy, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("rename", file_, copy, error);
    }
    keepsUnreadableFile_ = false;
    // Gone since it was read: nothing to keep.
    if (error) return false;
    qWarning("The defaults file %s could not be read; it is kept as %s", file_.c_str(), copy.c_str());
    return true;
}

}  // namespace quorvel
