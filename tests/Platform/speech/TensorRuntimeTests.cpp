#include "Platform/speech/TensorRuntime.hpp"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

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

TEST(TensorRuntimeTest, DefaultThreadCountIsBetweenOneAndEight) {
    EXPECT_GE(TensorRuntime::defaultThreadCount(), 1);
    EXPECT_LE(TensorRuntime::defaultThreadCount(), 8);
}

}  // namespace
}  // namespace quorvel::platform
