/*
 * Checks which words of an error are shown, by passing exception pointers of several origins to
 * errorText and comparing the whole result. Errors of libraries are partly provoked by real calls
 * and caught, the others are made directly.
 */
#include "Quorvel/speech/ErrorText.hpp"

#include <ATen/ATen.h>

#include <filesystem>
#include <new>

#include <gtest/gtest.h>

#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/ThreadStartError.hpp"
#include "Quorvel/app/FolderError.hpp"

namespace quorvel {
namespace {

// Gives a null pointer when the callable doesn't throw. The test asserts on the pointer first, so
// a call that unexpectedly succeeds is reported by its case's name.
template <typename Failing>
std::exception_ptr failureOf(Failing failing) {
    try {
        failing();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// What a failed meeting or a model's state shows: our own texts as they are, a library's own wording never.
TEST(ErrorTextTests, OnlyOurTextsReachTheUser) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string text;
    };
    // Two elements can't be reshaped into three, so libtorch really throws. /proc/version is a
    // file, so no folder can be made beneath it: the system's text for ENOTDIR is expected,
    // without the path.
    const Case cases[] = {
        {"ours", std::make_exception_ptr(FolderError::notPrivate("/tmp/x")),
         "the folder \u201c/tmp/x\u201d isn't a private folder of this user"},
        {"the platform layer's", std::make_exception_ptr(platform::ModelLoadError("the model file is truncated")),
         "the model file is truncated"},
        {"a thread that would not start", std::make_exception_ptr(platform::ThreadStartError()),
         platform::ThreadStartError().what()},
        {"libtorch's", failureOf([] { (void)at::zeros({2}).reshape({3}); }), std::string(genericErrorText)},
        {"libstdc++'s", std::make_exception_ptr(std::bad_alloc()), std::string(genericErrorText)},
        {"the file system's",
         failureOf([] { std::filesystem::create_directories("/proc/version/inside"); }),
         std::error_code(ENOTDIR, std::generic_category()).message()},
        {"anything else", std::make_exception_ptr(42), std::string(genericErrorText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.error);
        EXPECT_EQ(errorText(c.error), c.text);
    }
}

}  // namespace
}  // namespace quorvel
