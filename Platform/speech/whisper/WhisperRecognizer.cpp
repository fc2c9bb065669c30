#include "Platform/speech/whisper/WhisperRecognizer.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "Platform/media/VoiceActivityChunker.hpp"
#include "Platform/speech/RecognitionCancelled.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/TensorWorkers.hpp"
#include "Platform/speech/whisper/DecoderBatch.hpp"
#include "Platform/speech/whisper/LogMelSpectrogram.hpp"

namespace quorvel::platform {
namespace {

constexpr int samplesPerFrame = LogMelSpectrogram::hopLength;
constexpr int framesPerSecond = LogMelSpectrogram::sampleRate / samplesPerFrame;
// Enough for a pass and eight windows of either model at once (about 120 MiB and 40 MiB each for the
// accurate one): fewer leave the threads idle and slow a long file down, more would not fit beside
// other programs on 8 GB.
constexpr std::size_t mostAutomaticMemory = std::size_t(1) << 30;

// What the kernel says could be allocated without swapping; unknown counts as plenty.
std::size_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::size_t kilobytes = 0;
        if (key == "MemAvailable:" && meminfo >> kilobytes) return kilobytes * 1024;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::numeric_limits<std::size_t>::max();
}

// Steps the window's decoder with the other windows decoding at the same time.
class DecoderScorer : public TokenScorer {
public:
    DecoderScorer(DecoderBatch& batch, WhisperDecoder& decoder) : seat_(batch, decoder) {}
    void reset() override { seat_.decoder().reset(); }
    std::vector<float> next(int token) override {
        const auto logits = seat_.step(token).contiguous();
        return {logits.data_ptr<float>(), logits.data_ptr<float>() + logits.numel()};
    }

private:
    DecoderBatch::Seat seat_;
};

// Teacher-forces the window's text after the prompt without timestamps in one pass, recording the
// alignment heads at every position and each text token's probability among the text tokens.
AlignedWindow alignWindow(const WhisperCheckpoint& checkpoint, WhisperDecoder& decoder, const std::vector<int>& prompt,
                          std::vector<int> text, int audioFrames, const std::string& language) {
    const int endOfText = checkpoint.special.endOfText;
    const size_t room = checkpoint.model->config().textContext - prompt.size() - 2;
    if (text.size() > room) text.resize(room);
    if (text.empty()) return {};
    std::vector<int> fed = prompt;
    fed.push_back(checkpoint.special.noTimestamps);
    fed.insert(fed.end(), text.begin(), text.end());
    fed.push_back(endOfText);
    decoder.reset();
    at::Tensor scores;
    // The position of the no-timestamps token predicts the first text token, and so on.
    const auto states = decoder.feedStates(fed, &scores, static_cast<int>(prompt.size()));
    const auto chosenTokens = at::tensor(std::vector<int64_t>(text.begin(), text.end())).unsqueeze(1);
    std::vector<double> probabilities;
    const auto rows = static_cast<int64_t>(text.size());
    for (int64_t row = 0; row < rows; row += WhisperDecoder::logitRowsAtOnce) {
        const auto count = std::min(WhisperDecoder::logitRowsAtOnce, rows - row);
        const auto chosen = at::log_softmax(decoder.logits(states.narrow(0, row, count)).narrow(1, 0, endOfText), 1)
                                .gather(1, chosenTokens.narrow(0, row, count))
                                .exp()
                                .contiguous();
        probabilities.insert(probabilities.end(), chosen.data_ptr<float>(), chosen.data_ptr<float>() + count);
    }
    return WordAlignment::align(checkpoint.tokenizer, text, probabilities, scores, static_cast<int>(prompt.size()),
                                audioFrames, language);
}

// Computes the job on the team unless the transcription is stopped by the time its turn comes: the
// team takes one pass at a time, and the workers' passes wait in line.
void runUnlessStopped(TensorTeam& team, std::stop_token stop, const std::function<void()>& job) {
    team.run([&] {
        if (stop.stop_requested()) throw RecognitionCancelled();
        job();
    });
}

}  // namespace

std::unique_ptr<WhisperRecognizer> WhisperRecognizer::load(const std::filesystem::path& folder, int threads,
                                                           std::size_t memory) {
    TensorRuntime::announce(std::max(1, threads));
    auto checkpoint = std::make_shared<const WhisperCheckpoint>(WhisperCheckpoint::load(folder));
    return std::unique_ptr<WhisperRecognizer>(new WhisperRecognizer(std::move(checkpoint), threads, memory));
}

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperCheckpoint> checkpoint, int threads,
                                     std::size_t memory)
    : checkpoint_(std::move(checkpoint)), threads_(std::max(1, threads)), memory_(memory) {}

std::optional<std::filesystem::path> WhisperRecognizer::modelFolder() const {
    std::lock_guard lock(mutex_);
    if (!checkpoint_) return std::nullopt;
    return checkpoint_->folder;
}

void WhisperRecognizer::unloadModels() {
    std::lock_guard lock(mutex_);
    checkpoint_.reset();  // a running transcription keeps its own reference until it ends
}

std::vector<RecognitionResult> WhisperRecognizer::transcribe(std::span<const float> samples,
                                                             const DecodingOptions& options,
                                                             const SegmentCallback& onSegments, std::stop_token stop) {
    std::shared_ptr<const WhisperCheckpoint> checkpoint;
    {
        std::lock_guard lock(mutex_);
        checkpoint = checkpoint_;
    }
    if (!checkpoint) throw std::logic_error("The speech recognizer's models are unloaded.");

    const auto chunks = VoiceActivityChunker::chunks(samples);
    std::vector<std::optional<RecognitionResult>> results(chunks.size());
    // The team computes one pass at a time, so only one holds its memory; the rest is the windows'.
    const std::size_t total =
        memory_ != automaticMemory ? memory_ : std::min(mostAutomaticMemory, availableMemory() / 2);
    const auto& model = *checkpoint->model;
    const TensorWorkers::MemoryBudget memory{total - std::min(total, model.passMemory()), model.windowMemory()};
    {
        // The windows' tensor work all goes to one team, on this thread.
        TensorTeam team(threads_);
        DecoderBatch batch(team);
        TensorWorkers::run(
            chunks.size(), options.concurrentWorkers, team, memory, stop, [&](size_t i, std::stop_token halt) {
                const auto& chunk = chunks[i];
                if (!chunk.voiced) return;  // the model would only invent words for silence
                results[i] = transcribeChunk(*checkpoint, samples.subspan(chunk.startSample, chunk.sampleCount),
                                             chunk.startTime(), i, options, batch, onSegments, halt);
            });
    }
    TensorRuntime::releaseFreeMemory();
    if (stop.stop_requested()) throw RecognitionCancelled();

    std::vector<RecognitionResult> ordered;
    for (auto& result : results) {
        if (result) ordered.push_back(std::move(*result));
    }
    return ordered;
}

RecognitionResult WhisperRecognizer::transcribeChunk(const WhisperCheckpoint& checkpoint,
                                                     std::span<const float> samples, double offset, size_t chunkIndex,
                                                     const DecodingOptions& options, DecoderBatch& batch,
                                                     const SegmentCallback& onSegments,
                                                     std::stop_token stop) const {
    auto& team = batch.team();
    const LogMelSpectrogram mel(checkpoint.model->config().melBins);
    const WhisperDecoding decoding(checkpoint.tokenizer, checkpoint.special, options);
    RecognitionResult result;
    // Chunks are decoded independently: a chunk's start stands for the end of the speech before it.
    double lastSpeech = offset;
    const int frames = static_cast<int>(samples.size() / samplesPerFrame);
    for (int seek = 0; seek < std::max(frames, 1);) {
        if (stop.stop_requested()) throw RecognitionCancelled();
        const int windowFrames = std::clamp(frames - seek, 1, LogMelSpectrogram::windowFrames);
        const auto window = samples.subspan(
            static_cast<size_t>(seek) * samplesPerFrame,
            std::min(samples.size() - size_t(seek) * samplesPerFrame, size_t(windowFrames) * samplesPerFrame));
        // The audio states go once the decoder's caches are made from them.
        std::optional<WhisperDecoder> decoder;
        const auto features = mel.window(window);
        runUnlessStopped(team, stop,
                         [&] { decoder.emplace(*checkpoint.model, checkpoint.model->encode(features, stop)); });
        std::mt19937 random(static_cast<unsigned>(chunkIndex * 7919 + seek));
        DecodedWindow decoded;
        {
            // The window leaves the batch before its alignment pass, which would hold up the others.
            DecoderScorer scorer(batch, *decoder);
            decoded = decoding.decode(scorer, result.language, random, stop);
            result.language = decoded.language;
        }
        if (decoding.isSilence(decoded)) {
            seek += windowFrames;
            continue;
        }
        const auto split = decoding.split(decoded.tokens, windowFrames);
        const double windowStart = offset + double(seek) / framesPerSecond;

        std::vector<int> text;
        for (const auto& segment : split.segments)
            text.insert(text.end(), segment.tokens.begin(), segment.tokens.end());
        AlignedWindow words;
        if (options.wordTimestamps) {
            runUnlessStopped(team, stop, [&] {
                words = alignWindow(checkpoint, *decoder, decoding.prompt(result.language), text, windowFrames,
                                    result.language);
            });
        }
        const auto fitted = WordAlignment::fitToSegments(words, split.segments, windowStart, lastSpeech);
        std::vector<RecognizedSegment> found;
        for (size_t i = 0; i < fitted.size(); ++i) {
            RecognizedSegment recognized{static_cast<float>(fitted[i].start), static_cast<float>(fitted[i].end),
                                         checkpoint.tokenizer.decode(split.segments[i].tokens), std::nullopt};
            if (options.wordTimestamps) {
                recognized.words.emplace();
                for (const auto& word : fitted[i].words) {
                    recognized.words->push_back({word.word, static_cast<float>(word.start),
                                                 static_cast<float>(word.end), static_cast<float>(word.probability)});
                }
            }
            found.push_back(std::move(recognized));
        }
        seek += std::max(1, split.consumedFrames);
        if (stop.stop_requested()) throw RecognitionCancelled();  // nothing more is reported once stopped
        if (!found.empty() && onSegments) onSegments(found);
        result.segments.insert(result.segments.end(), found.begin(), found.end());
    }
    return result;
}

}  // namespace quorvel::platform
