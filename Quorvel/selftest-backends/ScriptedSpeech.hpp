#pragma once

#include <memory>

#include "Quorvel/selftest-backends/SampleDialogue.hpp"
#include "Quorvel/speech/SpeechEngine.hpp"

namespace quorvel::ScriptedSpeech {

// The speech engine's loaders for the test variant: the scripted recognizer and diarizer over
// `dialogue`, in place of the on-device models. They read no model files, so nothing is downloaded.
SpeechEngine::Backends backends(std::shared_ptr<const SampleDialogue> dialogue);

}  // namespace quorvel::ScriptedSpeech
