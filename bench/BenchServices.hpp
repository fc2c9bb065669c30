#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/tasks/VdirReminderStore.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/capture/AudioPlayer.hpp"

namespace quorvel::bench {

// Both choosers answer as though the user had cancelled: an empty list for imports, no value for a
// save location.
class NoDesktop final : public DesktopServices {
public:
    std::vector<std::filesystem::path> chooseFilesToImport() override { return {}; }
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string&, const std::string&,
                                                            const std::string&) override {
        return std::nullopt;
    }
    void revealFile(const std::filesystem::path&) override {}
    void openFolder(const std::filesystem::path&) override {}
    void openWebPage(const std::string&) override {}
};

// Stands in for the audio: decoding is the player's own business, not the screen's.
class SilentPlayer final : public AudioPlayer {
public:
    explicit SilentPlayer(double duration) : duration_(duration) {}
    void play(float) override {}
    void pause() override {}
    void setRate(float) override {}
    void seek(double) override {}
    double duration() const override { return duration_; }

private:
    double duration_;
};

// Loading finds no key and saving reports failure, so no key can come into being during a run;
// removal reports success because there is nothing to remove.
class NoKeys final : public APIKeyStore {
public:
    std::optional<std::string> load() const override { return std::nullopt; }
    bool save(const std::optional<std::string>&) const override { return false; }
    bool remove() const override { return true; }
};

// The model's services for a benchmark: the library under `dataHome`, no key, no desktop, no downloads.
inline AppModel::Services services(const std::filesystem::path& dataHome, const std::string& program) {
    AppModel::Services services;
    services.isTesting = true;
    // The lookup replaces the process environment: both folder variables lead to dataHome and any
    // other name counts as unset. AppModelBench builds its library in the "Quorvel" folder below
    // dataHome to match. The path is captured by value, so the lookup doesn't depend on the
    // caller's object.
    services.folders = LibraryFolders::forRun(
        false,
        [dataHome](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_DATA_HOME") return dataHome.string();
            if (name == "HOME") return dataHome.string();
            return std::nullopt;
        },
        getpid());
    services.defaultsFile = dataHome / "defaults.json";
    services.keys = std::make_shared<NoKeys>();
    services.desktop = std::make_shared<NoDesktop>();
    services.reminderStore = std::make_unique<platform::VdirReminderStore>(dataHome / "calendars");
    services.bundledSample = [] { return std::nullopt; };
    services.launchArguments = std::vector<std::string>{program};
    // With a delay this long the debounce doesn't fire during a run, so a benchmark must call
    // performSearch itself after setting the text.
    services.searchDelay = std::chrono::hours(1);                              // searches are started by hand here
    services.speech = SpeechEngine::Backends::onDevice("http://127.0.0.1:9");  // no model downloads
    return services;
}

}  // namespace quorvel::bench
