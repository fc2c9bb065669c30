// Records into a session folder for the crash tests, which kill it or take its disk away:
//   CaptureHelper <session folder> <seconds> [largest file in bytes]
// Prints "recording" once audio flows, "failed <detail>" when the capture fails, and after a
// normal stop "stopped <elapsed> <microphone seconds> <system seconds>". The sound server is the
// one PULSE_SERVER names. Also serves to measure a long recording's CPU time and accuracy.
//   CaptureHelper --mixdown <session folder> <destination>
// mixes a session folder down, for the tests that kill a mixdown part-way; prints "mixed <seconds>".
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/audio/AudioCaptureSession.hpp"
#include "Platform/media/CafReader.hpp"

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--mixdown") {
        const std::filesystem::path folder = argv[2];
        const quorvel::platform::CaptureFiles files{
            folder, folder / quorvel::platform::AudioCaptureSession::microphoneFileName, std::nullopt};
        std::printf("mixed %.4f\n", quorvel::platform::AudioCaptureSession::mixdown(files, argv[3]));
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s folder seconds [max-file-bytes]\n", argv[0]);
        return 2;
    }
    if (argc > 3) {
        // A file that cannot grow: writes fail with EFBIG instead of the signal ending us.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[3], nullptr, 10)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    quorvel::platform::AudioCaptureSession session(argv[1]);
    session.onCaptureFailed = [](const std::string& detail) {
        std::printf("failed %s\n", detail.c_str());
        std::fflush(stdout);
    };
    try {
        session.start(true);
    } catch (const std::exception& error) {
        std::printf("failed %s\n", error.what());
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(argv[2], nullptr)));
    const auto files = session.stop();
    const auto seconds = [](const std::optional<std::filesystem::path>& path) {
        return path && std::filesystem::exists(*path) ? quorvel::platform::CafReader(*path).duration() : 0.0;
    };
    std::printf("stopped %.4f %.4f %.4f\n", session.elapsed(), seconds(files.microphone), seconds(files.system));
    return 0;
}
