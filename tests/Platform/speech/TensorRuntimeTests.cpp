#include "Platform/speech/TensorRuntime.hpp"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <string>
#include <thread>

namespace quorvel::platform {
namespace {

TEST(TensorRuntimeTest, ThreadCountIsSetPerThread) {
    TensorRuntime::setThreadCount(3);
    int workerThreads = 0;
    std::thread([&] {
        TensorRuntime::setThreadCount(2);
        workerThreads = at::get_num_threads();
    }).join();
    EXPECT_EQ(workerThreads, 2);
    EXPECT_EQ(at::get_num_threads(), 3);
    TensorRuntime::setThreadCount(0);
    EXPECT_EQ(at::get_num_threads(), 1);
}

TEST(TensorRuntimeTest, ReportsTheOpenMpOpenBlasTheProjectInstalls) {
    const auto report = TensorRuntime::report(4);
    EXPECT_NE(report.blas.find("OpenBLAS"), std::string::npos) << report.blas;
    EXPECT_NE(report.blas.find("OpenMP"), std::string::npos) << report.blas;
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_FALSE(report.allocator.empty());
    EXPECT_NE(report.description().find(report.blas), std::string::npos);
}

// The path the loader opened the library named `fileName` by, before any link is followed.
std::filesystem::path openedPath(const std::string& fileName) {
    struct Search {
        std::string fileName;
        std::filesystem::path found;
    } search{fileName, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            if (!info->dlpi_name || std::filesystem::path(info->dlpi_name).filename() != search->fileName) return 0;
            search->found = info->dlpi_name;
            return 1;
        },
        &search);
    return search.found;
}

// Through the system's libblas.so.3, liblapack.so.3 and libopenblas.so.0 links, whichever BLAS the
// alternatives chose would compute: the OpenMP build comes from its own folder whatever they say.
TEST(TensorRuntimeTest, TheOpenMpOpenBlasIsLoadedFromItsOwnFolder) {
    for (const std::string fileName : {"libblas.so.3", "liblapack.so.3", "libopenblas.so.0"}) {
        EXPECT_EQ(openedPath(fileName), std::filesystem::path(QUORVEL_OPENBLAS_OPENMP_DIR) / fileName);
    }
}

TEST(TensorRuntimeTest, DefaultThreadCountIsBetweenOneAndEight) {
    EXPECT_GE(TensorRuntime::defaultThreadCount(), 1);
    EXPECT_LE(TensorRuntime::defaultThreadCount(), 8);
}

}  // namespace
}  // namespace quorvel::platform
