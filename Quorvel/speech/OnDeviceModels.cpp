#include "Quorvel/speech/OnDeviceModels.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/speech/ModelLoadError.hpp"

namespace quorvel {
namespace {

std::filesystem::path programFolder() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

// Beside the program in the build tree, in the program's library folder once installed.
std::vector<std::filesystem::path> moduleCandidates() {
    const auto folder = programFolder();
    return {folder / QUORVEL_SPEECH_MODULE, folder / QUORVEL_INSTALLED_SPEECH_MODULE};
}

const OnDeviceModels& loadModule() {
    std::string reasons;
    for (const auto& candidate : moduleCandidates()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        // Never closed: the loaded models' code lives there.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            reasons.append(" ").append(dlerror());
            continue;
        }
        if (auto entry = reinterpret_cast<OnDeviceModels::Entry>(dlsym(handle, OnDeviceModels::entryName)))
            return *entry();
        reasons.append(" ").append(candidate.string()).append(" has no loaders");
    }
    throw platform::ModelLoadError("the on-device speech module can't be loaded:" +
                                   (reasons.empty() ? " it isn't installed" : reasons));
}

}  // namespace

const OnDeviceModels& OnDeviceModels::module() {
    // A failed load is tried again next time (the call_once ends by the exception).
    static std::once_flag once;
    static const OnDeviceModels* loaded = nullptr;
    std::call_once(once, [] { loaded = &loadModule(); });
    return *loaded;
}

}  // namespace quorvel
