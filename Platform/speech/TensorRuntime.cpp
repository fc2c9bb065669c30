/*
 * Finds out which BLAS and allocator the process has loaded, and sets thread counts for the
 * calling thread. Libraries are probed at run time through their symbols or file paths, so none of
 * the optional ones needs to be linked. report gathers the findings into a TensorRuntimeReport,
 * and announce prints it when its description has changed.
 */
#include "Platform/speech/TensorRuntime.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <dlfcn.h>
#include <link.h>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

namespace quorvel::platform {
namespace {

// Gives null when no loaded library has the symbol, so callers test the result before using it.
template <typename Function>
Function symbol(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

// The resolved path of the loaded shared library whose file name starts with `prefix`.
std::string loadedLibrary(const std::string& prefix) {
    struct Search {
        std::string prefix;
        std::string found;
    } search{prefix, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            // The main program is listed with an empty name; returning 0 goes on to the next
            // library, and 1 ends the search.
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            const std::filesystem::path path(info->dlpi_name);
            if (!path.filename().string().starts_with(search->prefix)) return 0;
            std::error_code error;
            // Links are followed because the implementation shows in the real path, not in the
            // generic libblas.so name. The overload with an error code keeps an exception from
            // crossing the C function that calls this.
            const auto resolved = std::filesystem::canonical(path, error);
            search->found = error ? path.string() : resolved.string();
            return 1;
        },
        &search);
    return search.found;
}

void describeBlas(TensorRuntimeReport& report) {
    using Config = char* (*)();
    using Parallel = int (*)();
    // Asked first, as the symbol identifies OpenBLAS whatever its library file is called.
    if (const auto config = symbol<Config>("openblas_get_config")) {
        const auto parallel = symbol<Parallel>("openblas_get_parallel");
        const int mode = parallel ? parallel() : -1;
        std::string version = config();
        // Keeps the first two words: in "OpenBLAS 0.3.21 NO_AFFINITY" the second space is at 15,
        // which leaves "OpenBLAS 0.3.21". With fewer spaces the whole text stays.
        version = version.substr(0, version.find(' ', version.find(' ') + 1));
        const char* modes[] = {" (sequential)", " (pthreads)", " (OpenMP)"};
        report.blas = version + (mode >= 0 && mode <= 2 ? modes[mode] : "");
        if (mode == 1) {
            report.warnings.push_back(
                "OpenBLAS is the pthreads build, which ignores the thread count and oversubscribes the cores: "
                "install libopenblas0-openmp");
        }
        return;
    }
    const auto library = loadedLibrary("libblas.so");
    if (library.find("blis") != std::string::npos) {
        report.blas = "BLIS";
    } else if (library.find("atlas") != std::string::npos) {
        report.blas = "ATLAS";
    } else if (!library.empty()) {
        report.blas = "reference BLAS";
        report.warnings.push_back(
            "the reference BLAS is in use, which makes speech recognition dozens of times slower: "
            "install libopenblas0-openmp");
    } else {
        report.blas = "unknown BLAS";
    }
}

std::string allocatorName() {
    if (symbol<void*>("tc_malloc")) return "tcmalloc";
    if (symbol<void*>("__asan_init")) return "AddressSanitizer allocator";
    return "glibc malloc";
}

}  // namespace

std::string TensorRuntimeReport::description() const {
    return "tensor runtime: " + blas + ", " + allocator + ", " + std::to_string(threads) + " threads";
}

int TensorRuntime::defaultThreadCount() {
    // The count may be reported as 0 when unknown. Halving takes two logical processors per core:
    // 12 give 6, 32 are held to 8, and 1 halves to 0 and is raised to 1.
    const unsigned logical = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(logical / 2, 1u, 8u));
}

void TensorRuntime::setThreadCount(int threads) {
    // ATen gives each thread the process-wide count the first time the thread asks for it; asking first
    // keeps that lazy start from overwriting the count set here later. at::set_num_threads would also
    // make the count that process-wide default, for every thread started afterwards.
    at::get_num_threads();
    omp_set_num_threads(std::max(1, threads));
}

// own_ is read before the count changes. The scope must end on the thread that began it, since the
// count put back is that thread's.
TensorRuntime::ThreadCountScope::ThreadCountScope(int threads) : own_(at::get_num_threads()) {
    setThreadCount(threads);
}

TensorRuntime::ThreadCountScope::~ThreadCountScope() { setThreadCount(own_); }

void TensorRuntime::releaseFreeMemory() {
    // tcmalloc's, when it is the allocator; glibc's malloc returns large blocks by itself.
    if (const auto release = symbol<void (*)()>("MallocExtension_ReleaseFreeMemory")) release();
}

TensorRuntimeReport TensorRuntime::report(int threads) {
    TensorRuntimeReport report;
    describeBlas(report);
    report.allocator = allocatorName();
    report.threads = threads;
    return report;
}

void TensorRuntime::announce(int threads) {
    static std::mutex mutex;
    static std::string announced;
    const auto current = report(threads);
    // Held while printing too, so that announcements from two threads do not mix. Only the latest
    // description is kept: counts 4, 4, 8, 4 print three times.
    std::lock_guard lock(mutex);
    if (current.description() == announced) return;
    announced = current.description();
    std::cerr << announced << '\n';
    for (const auto& warning : current.warnings) std::cerr << "warning: " << warning << '\n';
}

}  // namespace quorvel::platform
