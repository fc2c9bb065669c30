#pragma once

#include <filesystem>
#include <memory>

#include "Platform/speech/SpeechRecognizer.hpp"
#include "Platform/speech/diarization/DiarizerModels.hpp"
#include "Quorvel/speech/Diarizer.hpp"

namespace quorvel {

// The loaders of the on-device recognizer and diarizer. They run on libtorch, which with what it
// links brings about 150 MB into the process the moment it is loaded, so they live in a module of
// their own that is loaded when the first model is.
struct OnDeviceModels {
    std::unique_ptr<platform::SpeechRecognizer> (*loadRecognizer)(const std::filesystem::path& folder);
    std::unique_ptr<Diarizer> (*loadDiarizer)(const platform::DiarizerModels& files);

    // The module's one exported function, returning its loaders.
    static constexpr const char* entryName = "quorvelOnDeviceModels";
    using Entry = const OnDeviceModels* (*)();

    // Loads the module on the first call; throws platform::ModelLoadError when it can't be loaded.
    static const OnDeviceModels& module();
};

}  // namespace quorvel
