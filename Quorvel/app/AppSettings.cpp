/*
 * Turns the stored values into typed settings, with a fallback where one is missing or unknown,
 * and sends every setter down one path: field first, then store, then signal. The Boolean setters
 * reach that path through assignBoolean, the speech model directly.
 */
#include "Quorvel/app/AppSettings.hpp"

#include <string>
#include <utility>

namespace quorvel {
namespace {

// True unless the stored value is a Boolean that says otherwise.
bool booleanDefaultingToTrue(const UserDefaults& defaults, const char* key) {
    return defaults.storedBoolean(key).value_or(true);
}

}  // namespace

// The settings are read through defaults_, so it has to stay declared before them in the class. A
// speech model that is missing or spelled in an unknown way becomes accurate, since just the exact
// name of compact selects compact.
AppSettings::AppSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      speechModel_(defaults_->string(speechModelKey) == std::string(caseName(SpeechModelChoice::compact))
                       ? SpeechModelChoice::compact
                       : SpeechModelChoice::accurate),
      recordSystemAudio_(booleanDefaultingToTrue(*defaults_, recordSystemAudioKey)),
      importFromICloud_(booleanDefaultingToTrue(*defaults_, importFromICloudKey)),
      hasSeenWelcome_(defaults_->boolean(hasSeenWelcomeKey)),
      useClaudeForAsk_(booleanDefaultingToTrue(*defaults_, useClaudeForAskKey)) {}

template <class T, class Write>
void AppSettings::assign(T& field, T value, Write write, void (AppSettings::*changed)()) {
    // Compared before the assignment below, which overwrites the old value.
    const bool differs = value != field;
    field = value;
    write();
    // Comes last, so that a slot reading the property back gets the new value.
    if (differs) emit(this->*changed)();
}

void AppSettings::assignBoolean(bool& field, bool value, const char* key, void (AppSettings::*changed)()) {
    assign(
        field, value, [&] { defaults_->setBoolean(key, value); }, changed);
}

void AppSettings::setSpeechModel(SpeechModelChoice value) {
    // Writes the same case name that the constructor compares with, so the choice survives a
    // restart.
    assign(
        speechModel_, value, [&] { defaults_->setString(speechModelKey, std::string(caseName(value))); },
        &AppSettings::speechModelChanged);
}

void AppSettings::setRecordSystemAudio(bool value) {
    assignBoolean(recordSystemAudio_, value, recordSystemAudioKey, &AppSettings::recordSystemAudioChanged);
}

void AppSettings::setImportFromICloud(bool value) {
    assignBoolean(importFromICloud_, value, importFromICloudKey, &AppSettings::importFromICloudChanged);
}

void AppSettings::setHasSeenWelcome(bool value) {
    assignBoolean(hasSeenWelcome_, value, hasSeenWelcomeKey, &AppSettings::hasSeenWelcomeChanged);
}

void AppSettings::setUseClaudeForAsk(bool value) {
    assignBoolean(useClaudeForAsk_, value, useClaudeForAskKey, &AppSettings::useClaudeForAskChanged);
}

}  // namespace quorvel
