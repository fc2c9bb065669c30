/*
 * Builds a complete checkpoint from a model folder, or throws. The configuration, the generation
 * settings and the tokenizer are read first; the control tokens are then looked up in the
 * tokenizer and checked against the vocabulary size and the language list. The weights are loaded
 * after those checks, so a folder whose tokens don't fit together is refused before its tensors
 * are read.
 */
#include "Platform/speech/whisper/WhisperCheckpoint.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Platform/hub/ModelFolders.hpp"
#include "Platform/speech/ModelJson.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/SafeTensors.hpp"

namespace quorvel::platform {
namespace {

struct GenerationConfig {
    std::vector<std::pair<int, int>> alignmentHeads;
    std::vector<std::pair<std::string, int>> languages;
};

// Reads the alignment heads before the language list, so that English-only models, which return
// early with no languages, still keep their heads.
GenerationConfig loadGenerationConfig(const std::filesystem::path& file) {
    // Must throw: the code after each call goes on to use the value that was just found wanting,
    // such as the missing language object.
    const auto fail = [&](const std::string& detail) {
        throw ModelLoadError("The generation configuration " + file.string() + " is unusable: " + detail + ".");
    };
    const auto json = ModelJson::readObject(file, "The generation configuration");
    GenerationConfig config;
    for (const auto& head : json.value("alignment_heads", nlohmann::json::array())) {
        if (!head.is_array() || head.size() != 2 || !head[0].is_number_integer() || !head[1].is_number_integer()) {
            fail("an alignment head is invalid");
        }
        config.alignmentHeads.emplace_back(head[0].get<int>(), head[1].get<int>());
    }
    // English-only models list no languages and take no language token.
    const auto multilingual = json.find("is_multilingual");
    if (multilingual != json.end() && !multilingual->is_boolean()) fail("its is_multilingual is not true or false");
    // A file without is_multilingual counts as multilingual and must therefore list its languages.
    if (multilingual != json.end() && !multilingual->get<bool>()) return config;
    const auto languages = json.find("lang_to_id");
    if (languages == json.end() || !languages->is_object()) fail("it has no languages");
    for (const auto& [name, id] : languages->items()) {
        // The four delimiter characters plus at least one for the code make 5; "<|en|>" passes and
        // is stored as "en".
        if (!id.is_number_integer() || name.size() < 5 || !name.starts_with("<|") || !name.ends_with("|>")) {
            fail("the language " + name + " is invalid");
        }
        config.languages.emplace_back(name.substr(2, name.size() - 4), id.get<int>());
    }
    // WhisperDecoding relies on this order: an unknown language falls back to the first entry, and
    // equal logits go to the lower id.
    std::sort(config.languages.begin(), config.languages.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return config;
}

WhisperSpecialTokens specialTokens(const WhisperTokenizer& tokenizer,
                                   std::vector<std::pair<std::string, int>> languages, int vocabSize,
                                   const std::filesystem::path& folder) {
    // Takes the first name the tokenizer knows, so a token that goes by several names lists them
    // in order of preference; the error names the first.
    const auto id = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (const auto found = tokenizer.specialToken(name)) return *found;
        }
        throw ModelLoadError("The tokenizer in " + folder.string() + " has no token " + *names.begin() + ".");
    };
    WhisperSpecialTokens special;
    special.endOfText = id({"<|endoftext|>"});
    special.startOfTranscript = id({"<|startoftranscript|>"});
    special.translate = id({"<|translate|>"});
    special.transcribe = id({"<|transcribe|>"});
    special.startOfPrevious = id({"<|startofprev|>"});
    special.startOfLm = id({"<|startoflm|>"});
    special.noSpeech = id({"<|nospeech|>", "<|nocaptions|>"});
    special.noTimestamps = id({"<|notimestamps|>"});
    // Timestamps have no lookup of their own; their ids are counted from here. With 0.02 s a step,
    // 30 s is id timestampBegin + 1500, which must still be below vocabSize.
    special.timestampBegin = special.noTimestamps + 1;
    special.languages = std::move(languages);
    // 1501 timestamps (0 to 30 s) follow the control tokens at the end of the vocabulary.
    if (special.timestampBegin + 1501 > vocabSize) {
        throw ModelLoadError("The vocabulary in " + folder.string() + " has no room for the timestamps.");
    }
    for (const auto& [code, token] : special.languages) {
        // Language ids must lie strictly between these two tokens, which catches a generation
        // configuration that belongs to another tokenizer. An empty list passes.
        if (token <= special.startOfTranscript || token >= special.translate) {
            throw ModelLoadError("The language " + code + " has no language token in " + folder.string() + ".");
        }
    }
    return special;
}

}  // namespace

WhisperCheckpoint WhisperCheckpoint::load(const std::filesystem::path& folder) {
    if (!ModelFolders::hasRecognizerFiles(folder))
        throw ModelLoadError("The model folder " + folder.string() + " is incomplete.");
    const auto config = WhisperConfig::load(folder / "config.json");
    auto generation = loadGenerationConfig(folder / "generation_config.json");
    auto tokenizer = WhisperTokenizer::load(folder / "tokenizer.json");
    // Needs the tokenizer before it is moved into the result below, and takes only the languages
    // out of `generation`; the alignment heads are still there for the model.
    auto special = specialTokens(tokenizer, std::move(generation.languages), config.vocabSize, folder);
    const auto tensors = SafeTensors::load(folder / "model.safetensors", SafeTensors::Floats::half);
    auto model = std::make_shared<const WhisperModel>(tensors, config, std::move(generation.alignmentHeads));
    return {folder, std::move(tokenizer), std::move(special), std::move(model)};
}

}  // namespace quorvel::platform
