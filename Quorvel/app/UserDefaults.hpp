#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Quorvel/app/Environment.hpp"

namespace quorvel {

// The user's defaults: one JSON object in a file, keys to typed values. The file is read once at
// construction. A change is read back at once, and the file is rewritten whole, atomically (flushed to
// the disk before it takes the old one's place), on a thread of its own, so that no change waits for
// the disk: a power cut leaves either the old or the new file, and changes made while a rewrite is
// under way are written together after it. Until its rewrite is over, a change is also in a hidden
// copy beside the file, written at once and not flushed, which the next start reads in the file's
// place, so that a change survives a kill at once. A file that is missing, unreadable, corrupt or not
// an object reads as empty; one
// that is there is left as it is until the first change, which first moves it aside, to its name with
// ".unreadable" added. Safe to use from several threads.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    // Waits for the rewrite still to come.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Returns once the changes made so far are in the file, or their rewrite has failed.
    void waitForWrites();

    // $XDG_CONFIG_HOME/Quorvel/defaults.json (else under ~/.config).
    static std::filesystem::path standardFile(const Environment& environment = processEnvironment());
    // The test runs' own file beside the standard one.
    static std::filesystem::path testingFile(const Environment& environment = processEnvironment());

    // The test runs' file in a test run, else the standard one.
    static std::filesystem::path fileForRun(bool isTesting, const Environment& environment = processEnvironment());

    const std::filesystem::path& file() const { return file_; }

    // The stored value as it is, of any kind.
    std::optional<nlohmann::json> value(const std::string& key) const;
    // The value when it is a Boolean; a number equal to 0 or 1 counts as one, anything else does not.
    std::optional<bool> storedBoolean(const std::string& key) const;
    // The plain Boolean reading: a Boolean as it is, a number when it is not zero, anything else false.
    bool boolean(const std::string& key) const;
    // The value when it is a text.
    std::optional<std::string> string(const std::string& key) const;

    void setBoolean(const std::string& key, bool value);
    void setString(const std::string& key, const std::string& value);
    // Removing a key that is not there changes nothing, not even the file.
    void remove(const std::string& key);

    // Moves a file that was there but could not be read aside now, rather than at the first change, and
    // says where it is kept: nothing when there was none, or it has gone since. One that cannot be moved
    // stays where it is, and that place is said; the next change tries again.
    std::optional<std::filesystem::path> setUnreadableFileAside();

    // A file of up to this size, whoever wrote it, is read and takes every value the program writes
    // itself (its settings, the model folders' paths) beside what it holds.
    static constexpr std::uintmax_t largestForeignFile = 4 * 1024 * 1024;
    // Files larger than this are not read (they read as empty), and none is written: what the program
    // adds to the largest foreign file fits in the room above it.
    static constexpr std::uintmax_t maximumFileSize = largestForeignFile + 64 * 1024;

private:
    void set(const std::string& key, nlohmann::json value);
    // With the lock held: hands the values to the writing thread.
    void write();
    void writeInTurn();
    // False when the file has gone since it was read.
    bool keepUnreadableFile();
    std::filesystem::path unreadableCopy() const;
    // The newest values, from a change on until the file has them.
    std::filesystem::path unsavedCopy() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_;
    // The file was there but could not be read, and has not been moved aside yet.
    bool keepsUnreadableFile_ = false;
    std::optional<std::string> unwrittenText_;  // the next rewrite's
    bool isWriting_ = false;
    bool stopping_ = false;
    std::condition_variable writesChanged_;
    std::thread writer_;  // last: it starts once everything above is in place
};

}  // namespace quorvel
