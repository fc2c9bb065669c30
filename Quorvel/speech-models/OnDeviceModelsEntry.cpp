/*
 * Exports one function that hands out a static table of the recognizer and diarizer loaders.
 */
#include "Platform/speech/whisper/WhisperRecognizer.hpp"
#include "Quorvel/speech-models/LoadedDiarizer.hpp"
#include "Quorvel/speech/OnDeviceModels.hpp"

namespace {

using namespace quorvel;

const OnDeviceModels loaders{
    [](const std::filesystem::path& folder) -> std::unique_ptr<platform::SpeechRecognizer> {
        return platform::WhisperRecognizer::load(folder);
    },
    [](const platform::DiarizerModels& files) -> std::unique_ptr<Diarizer> { return LoadedDiarizer::load(files); }};

}  // namespace

// C linkage and default visibility keep the name unmangled and exported, so it can be looked up by
// name.
extern "C" __attribute__((visibility("default"))) const OnDeviceModels* quorvelOnDeviceModels() { return &loaders; }
