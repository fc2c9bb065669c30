#pragma once

#include <filesystem>
#include <vector>

#include "Platform/tasks/ReminderStore.hpp"

namespace quorvel::platform {

// Reminders as a vdir: the root holds one folder per list (its title in a `displayname` file) and
// each reminder is one iCalendar VTODO file named after its UID, as todoman and vdirsyncer read them.
// A save writes a hidden file in the list's folder; commit renames them into place. The default list
// is the folder "reminders", made with the title "Reminders" where the root holds no list yet.
class VdirReminderStore final : public ReminderStore {
public:
    explicit VdirReminderStore(std::filesystem::path root);
    ~VdirReminderStore() override;
    VdirReminderStore(const VdirReminderStore&) = delete;
    VdirReminderStore& operator=(const VdirReminderStore&) = delete;

    // $XDG_DATA_HOME/calendars, else ~/.local/share/calendars.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return root_; }

    ReminderAccess access() const override;
    bool requestAccess() override;
    static constexpr const char* defaultListName = "reminders";
    static constexpr const char* defaultListTitle = "Reminders";

    std::optional<ReminderList> defaultList() override;
    std::vector<ReminderList> lists() const override;
    bool reminderExists(const std::string& identifier) const override;
    void save(const ReminderList& list, const ReminderDraft& reminder) override;
    void commit() override;
    void discardStaged() override;

    // The iCalendar text of one reminder, every field set through libical so that no text can
    // become a line of its own. A due day that libical cannot write (outside the years 0 to 3000) is left out.
    static std::string calendarText(const ReminderDraft& reminder);

private:
    struct Staged {
        std::filesystem::path temporary;
        std::filesystem::path final;
    };

    std::filesystem::path listFolder(const ReminderList& list) const;

    std::filesystem::path root_;
    std::vector<Staged> staged_;
};

}  // namespace quorvel::platform
