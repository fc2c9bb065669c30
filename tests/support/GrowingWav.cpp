/*
 * Writes a header for the full length at once and lets the sound catch up later, by direct calls
 * to `write` or from a background thread that calls it. `mutex_` guards the file and `written_`,
 * which never passes `declaredBytes_`.
 */
#include "support/GrowingWav.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

// Little-endian, lowest byte first: 16000 in four bytes becomes 80 3E 00 00.
void appendNumber(std::string& bytes, std::uint32_t value, int count) {
    for (int index = 0; index < count; ++index) bytes += static_cast<char>((value >> (8 * index)) & 0xFF);
}

}  // namespace

GrowingWav::GrowingWav(std::filesystem::path path, double declaredSeconds)
    : path_(std::move(path)),
      declaredBytes_(static_cast<std::uintmax_t>(std::llround(declaredSeconds * sampleRate)) * 2),
      file_(path_, std::ios::binary) {
    std::string header = "RIFF";
    // The length leaves out its own field and the "RIFF" before it: 44 header bytes less 8 is 36.
    appendNumber(header, static_cast<std::uint32_t>(36 + declaredBytes_), 4);
    header += "WAVEfmt ";
    appendNumber(header, 16, 4);
    appendNumber(header, 1, 2);  // PCM
    appendNumber(header, 1, 2);  // mono
    appendNumber(header, sampleRate, 4);
    appendNumber(header, sampleRate * 2, 4);
    appendNumber(header, 2, 2);
    appendNumber(header, 16, 2);
    header += "data";
    appendNumber(header, static_cast<std::uint32_t>(declaredBytes_), 4);
    file_.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Lets a reader see the header before there is any sound.
    file_.flush();
}

GrowingWav::~GrowingWav() { stop(); }

void GrowingWav::write(double seconds) {
    const std::lock_guard lock(mutex_);
    auto bytes = static_cast<std::uintmax_t>(std::llround(seconds * sampleRate)) * 2;
    // With 32000 bytes declared and 24000 written, half a second (16000 bytes) is cut to 8000.
    if (bytes > declaredBytes_ - written_) bytes = declaredBytes_ - written_;
    std::vector<char> block(bytes);
    for (std::uintmax_t index = 0; index + 1 < bytes; index += 2) {
        // The phase follows from the position in the whole file, so the tone runs on unbroken
        // across blocks.
        const auto sample = static_cast<std::int16_t>(
            8000 * std::sin(2 * M_PI * 440 * static_cast<double>((written_ + index) / 2) / sampleRate));
        block[index] = static_cast<char>(sample & 0xFF);
        block[index + 1] = static_cast<char>((sample >> 8) & 0xFF);
    }
    file_.write(block.data(), static_cast<std::streamsize>(block.size()));
    file_.flush();
    written_ += bytes;
}

void GrowingWav::writeSlowly(double secondsPerBlock, std::chrono::milliseconds interval) {
    // Assigning to a thread that is still joinable would end the program. `stop` also sets the
    // flag, so it is cleared only afterwards.
    stop();
    stopped_ = false;
    writer_ = std::thread([this, secondsPerBlock, interval] {
        while (!stopped_) {
            {
                // Released before `write`, which locks the same mutex.
                const std::lock_guard lock(mutex_);
                if (written_ == declaredBytes_) return;
            }
            write(secondsPerBlock);
            std::this_thread::sleep_for(interval);
        }
    });
}

void GrowingWav::stop() {
    stopped_ = true;
    if (writer_.joinable()) writer_.join();
}

void GrowingWav::finish() {
    // Joins without setting `stopped_`, so a running writer completes the sound at its own pace.
    // After an earlier `stop`, the line below adds the rest; its extra second covers rounding and
    // `write` trims it.
    if (writer_.joinable()) writer_.join();
    write(static_cast<double>(declaredBytes_ - written_) / 2 / sampleRate + 1);
}

}  // namespace quorvel::testing
