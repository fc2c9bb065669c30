#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Quorvel/capture/ICloudInboxWatcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// 1,000 recordings that every scan reads in full: each is stable but changed a second ago, so each
// passes every rule up to the age check and is left for a later scan.
void scanThousandEntries(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    const fs::path home = fs::path(QUORVEL_BINARY_DIR) / "benchhome";
    fs::remove_all(home);
    const fs::path inbox = home / "Library/Mobile Documents/com~apple~CloudDocs/Quorvel";
    fs::create_directories(inbox);
    for (int index = 0; index < 1000; ++index) {
        std::ofstream(inbox / ("iPhone Recording 2025-03-04 at 14.05." + std::to_string(index) + ".m4a"))
            << "recorded audio";
    }
    const Date written = Date::now();
    ICloudInboxWatcher::Environment environment;
    environment.homeFolder = home;
    environment.now = [written] { return written.addingSeconds(-2); };
    int imports = 0;
    ICloudInboxWatcher watcher(
        [&](const fs::path&, std::optional<Date>, std::function<void(bool)> done) {
            ++imports;
            done(false);
        },
        environment);
    watcher.start();
    watcher.scan();  // records every size

    for (auto _ : state) watcher.scan();
    watcher.stop();
    if (imports != 0) state.SkipWithError("a file was imported");
    state.SetItemsProcessed(state.iterations() * 1000);
    fs::remove_all(home);
}
BENCHMARK(scanThousandEntries)->Unit(benchmark::kMillisecond);

}  // namespace
