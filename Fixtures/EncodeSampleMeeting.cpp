// Encodes raw 32-bit float mono samples at 48 kHz from standard input into an m4a, with the same
// encoder the application uses for recordings.
#include <cstdio>
#include <exception>
#include <vector>

#include "Platform/media/M4aWriter.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.m4a> < samples.f32\n", argv[0]);
        return 2;
    }
    try {
        constexpr int sampleRate = 48000;
        quorvel::platform::M4aWriter writer(argv[1], sampleRate, 1, 96000);
        std::vector<float> buffer(sampleRate);
        while (const std::size_t frames = std::fread(buffer.data(), sizeof(float), buffer.size(), stdin)) {
            writer.write(buffer.data(), frames);
        }
        writer.finish();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
