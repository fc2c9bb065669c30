/*
 * Keeps reminders on disk as one calendar file each, inside a folder per list, and makes a batch
 * of them appear together. Data goes from a draft through libical into text, then into a synced
 * temporary file whose path pair joins the staged vector; the later commit renames each pair and
 * empties the vector. The staged vector is the state shared by saving, committing and discarding,
 * so saved reminders stay invisible until a commit and are dropped when the store is destroyed.
 * Lists are read from disk on each call, so folders added by other programs show up.
 */
#include "Platform/tasks/VdirReminderStore.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <libical/ical.h>
#include <unistd.h>

#include "Platform/tasks/ReminderStoreError.hpp"

namespace quorvel::platform {
namespace {

constexpr std::size_t displayNameLimit = 4096;
constexpr std::string_view calendarSuffix = ".ics";

// Accepts 36 characters grouped 8-4-4-4-12, hex digits of either case. The identifier becomes a
// file name, and this shape leaves no room for a slash or a dot in it.
bool isUuidShaped(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// A list's identifier is the name of its folder: one plain name component, never a way out of the root.
bool isListName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string systemText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string trimmed(std::string text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
    // The reverse search stops at the last character that is not a space, and base() points just
    // past it. Text of spaces alone is already empty after the first erase, so this one removes
    // nothing.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
    return text;
}

// Uses the first line within the first 4096 bytes as the title. A missing, empty or
// blank-first-line file falls back to the folder's name.
std::string displayName(const std::filesystem::path& folder) {
    std::ifstream file(folder / "displayname", std::ios::binary);
    std::string text(displayNameLimit, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(file.gcount()));
    text = trimmed(text.substr(0, text.find('\n')));
    return text.empty() ? folder.filename().string() : text;
}

void writeWhole(const std::filesystem::path& path, const std::string& text) {
    // O_EXCL makes an existing name an error instead of overwriting it. That failure throws before
    // the cleanup below, so the file already there is left untouched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw ReminderStoreError("Couldn't save the reminder: " + systemText(errno) + ".");
    std::size_t written = 0;
    int error = 0;
    // A write may take only part of the text: if 200 of 300 bytes go out, the next round starts at
    // byte 200 with 100 left.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of zero sets no errno, so EIO stands in for it.
            error = n < 0 ? errno : EIO;
            break;
        }
        written += std::size_t(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Close runs even after a failure so the descriptor isn't leaked, but the first error is the
    // one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        throw ReminderStoreError("Couldn't save the reminder: " + systemText(error) + ".");
    }
}

// Makes new or renamed directory entries durable, which syncing the file itself doesn't promise.
// Best effort: a failure here is not reported.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

struct ComponentDeleter {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};

}  // namespace

VdirReminderStore::VdirReminderStore(std::filesystem::path root) : root_(std::move(root)) {}

VdirReminderStore::~VdirReminderStore() { discardStaged(); }

std::filesystem::path VdirReminderStore::defaultRoot() {
    // A relative or empty XDG_DATA_HOME is passed over in favour of HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        return std::filesystem::path(data) / "calendars";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".local" / "share" / "calendars";
}

ReminderAccess VdirReminderStore::access() const {
    std::error_code error;
    const auto status = std::filesystem::status(root_, error);
    // No root yet: nothing forbids writing, there are just no lists.
    if (status.type() == std::filesystem::file_type::not_found) return ReminderAccess::fullAccess;
    if (status.type() != std::filesystem::file_type::directory) return ReminderAccess::denied;
    // Creating and renaming entries in a folder needs both write and search permission on it.
    return ::access(root_.c_str(), W_OK | X_OK) == 0 ? ReminderAccess::fullAccess : ReminderAccess::denied;
}

bool VdirReminderStore::requestAccess() { return access() == ReminderAccess::fullAccess; }

std::optional<ReminderList> VdirReminderStore::defaultList() {
    const auto lists = this->lists();
    for (const ReminderList& list : lists)
        if (list.identifier == defaultListName) return list;
    // Other lists exist but none has the default name, so the choice is left to the caller and
    // nothing is created.
    if (!lists.empty()) return std::nullopt;
    // The first use of a reminders folder without a list: one to add to, as todoman and khal read it.
    std::error_code error;
    std::filesystem::create_directories(root_ / defaultListName, error);
    if (error) throw ReminderStoreError("Couldn't make the reminders list: " + systemText(error.value()) + ".");
    writeWhole(root_ / defaultListName / "displayname", std::string(defaultListTitle) + "\n");
    syncFolder(root_ / defaultListName);
    return ReminderList{defaultListName, defaultListTitle};
}

std::vector<ReminderList> VdirReminderStore::lists() const {
    std::vector<ReminderList> found;
    std::error_code error;
    // With the error code, a root that can't be opened yields an empty range, so a missing root
    // means no lists.
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (!isListName(name) || !entry.is_directory(typeError)) continue;
        found.push_back({name, displayName(entry.path())});
    }
    // Directory order is unspecified; sorting by folder name keeps the result stable between
    // calls.
    std::sort(found.begin(), found.end(),
              [](const ReminderList& a, const ReminderList& b) { return a.identifier < b.identifier; });
    return found;
}

// Looks in every list, not just one. Staged reminders don't count, as their files still carry the
// temporary name.
bool VdirReminderStore::reminderExists(const std::string& identifier) const {
    if (!isUuidShaped(identifier)) return false;
    for (const ReminderList& list : lists()) {
        std::error_code error;
        if (std::filesystem::exists(root_ / list.identifier / (identifier + std::string(calendarSuffix)), error)) {
            return true;
        }
    }
    return false;
}

// Checks only the name. A folder that has since vanished passes here and fails when the file is
// opened in it.
std::filesystem::path VdirReminderStore::listFolder(const ReminderList& list) const {
    if (!isListName(list.identifier)) throw ReminderStoreError("That reminders list doesn't exist.");
    return root_ / list.identifier;
}

std::string VdirReminderStore::calendarText(const ReminderDraft& reminder) {
    std::unique_ptr<icalcomponent, ComponentDeleter> calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Quorvel//Quorvel//EN"));

    icalcomponent* todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
    icalcomponent_add_property(todo, icalproperty_new_uid(reminder.identifier.c_str()));
    icalcomponent_add_property(
        todo, icalproperty_new_dtstamp(icaltime_current_time_with_zone(icaltimezone_get_utc_timezone())));
    icalcomponent_add_property(todo, icalproperty_new_summary(reminder.title.c_str()));
    icalcomponent_add_property(todo, icalproperty_new_description(reminder.notes.c_str()));
    if (reminder.due) {
        // The null date carries the date-only type, so 9 March 2025 is written as 20250309 with no
        // time of day.
        icaltimetype due = icaltime_null_date();
        due.year = reminder.due->year;
        due.month = reminder.due->month;
        due.day = reminder.due->day;
        // libical writes a day outside its years (0 to 3000) as DUE:00000000T000000, and one it takes for
        // "no time" without its date type: such a day is no due date.
        if (icaltime_is_valid_time(due) && !icaltime_is_null_time(due))
            icalcomponent_add_property(todo, icalproperty_new_due(due));
    }
    icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
    icalcomponent_add_component(calendar.get(), todo);

    // The _r form hands the buffer to the caller, hence the copy and the free below.
    char* text = icalcomponent_as_ical_string_r(calendar.get());
    if (text == nullptr) throw ReminderStoreError("Couldn't save the reminder.");
    std::string result(text);
    std::free(text);
    return result;
}

void VdirReminderStore::save(const ReminderList& list, const ReminderDraft& reminder) {
    if (!isUuidShaped(reminder.identifier)) throw ReminderStoreError("Couldn't save the reminder.");
    const auto folder = listFolder(list);
    const std::string name = reminder.identifier + std::string(calendarSuffix);
    // The leading dot and the .tmp ending keep the file from looking like a finished reminder.
    // Both paths share a folder, so the commit is a plain rename within it.
    Staged staged{folder / ("." + name + ".tmp"), folder / name};
    // The text is built before the file is opened, and the pair is staged only after a full write,
    // so a failed save stages nothing. Saving the same identifier twice to one list before a
    // commit throws and leaves the first staged.
    writeWhole(staged.temporary, calendarText(reminder));
    staged_.push_back(std::move(staged));
}

void VdirReminderStore::commit() {
    std::vector<std::filesystem::path> committed;
    for (const Staged& staged : staged_) {
        // Never replace a reminder that is already there; a failure undoes this commit's renames, so
        // an export lands whole or not at all.
        if (::renameat2(AT_FDCWD, staged.temporary.c_str(), AT_FDCWD, staged.final.c_str(), RENAME_NOREPLACE) != 0) {
            // Saved first, because the unlinks below may overwrite errno.
            const int error = errno;
            for (const auto& path : committed) ::unlink(path.c_str());
            // If the third of three renames fails, the loop above removes the first two final
            // files and this removes the third's temporary; the first two temporaries are already
            // gone, so unlinking them does nothing. The batch is then empty and must be saved
            // again before another commit.
            discardStaged();
            throw ReminderStoreError("Couldn't save the reminders: " + systemText(error) + ".");
        }
        committed.push_back(staged.final);
    }
    // Folders are synced only after every rename has succeeded.
    for (const Staged& staged : staged_) syncFolder(staged.final.parent_path());
    staged_.clear();
}

void VdirReminderStore::discardStaged() {
    for (const Staged& staged : staged_) ::unlink(staged.temporary.c_str());
    staged_.clear();
}

}  // namespace quorvel::platform
