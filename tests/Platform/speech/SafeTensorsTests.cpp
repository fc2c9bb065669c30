/*
 * Builds safetensors contents byte by byte and checks what SafeTensors::load makes of them. The
 * contents are an eight-byte header length, a JSON header giving each tensor's dtype, shape and
 * byte range, then the data those ranges point into. The fixture holds the path that a test writes
 * to and loads from, and removes the file afterwards. Failures are expected as ModelLoadError,
 * either on loading or when a tensor is asked for.
 */
#include "Platform/speech/SafeTensors.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Platform/speech/ModelLoadError.hpp"

namespace quorvel::platform {
namespace {

// Copies the values as they lie in memory, so they come out in the machine's own byte order.
template <typename T>
std::string bytesOf(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// The lowest byte comes first: 1000 is 0x3e8, which gives e8 03 and then six zero bytes.
std::string lengthPrefix(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

// The length counts the header alone, and data offsets start from zero at the first byte after it.
std::string fileWith(const std::string& header, const std::string& data) {
    return lengthPrefix(header.size()) + header + data;
}

class SafeTensorsTest : public ::testing::Test {
protected:
    // The test's name can be read in this initializer because GoogleTest sets the current test
    // before it constructs the fixture.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("safetensors-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".safetensors");

    // Removing a file that does not exist returns false and does not throw, so a test that writes
    // nothing ends normally too.
    void TearDown() override { std::filesystem::remove(path); }

    void write(const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }
};

TEST_F(SafeTensorsTest, ReadsEveryDtypeAndConvertsFloatsToFp32OrFp16) {
    // 1.5 and -2 in half precision and in bfloat16.
    const std::vector<std::uint16_t> half{0x3e00, 0xc000};
    // A bfloat16 is the upper half of an fp32: 1.5 is 0x3fc00000, so 0x3fc0. The upper half of -2
    // is 0xc000, the same bits as in half precision.
    const std::vector<std::uint16_t> bfloat{0x3fc0, 0xc000};
    const std::vector<float> single{0.25f, 1.0f, -3.0f, 8.0f, 0.5f, 7.0f};
    const std::int64_t indices[2] = {5, -9};
    // The order here fixes the offsets below: 24 bytes of fp32, 4 of fp16, 4 of bfloat16 and 16 of
    // integers, 48 in all. The empty tensor sits at the very end, from 48 to 48.
    const std::string data = bytesOf(single) + bytesOf(half) + bytesOf(bfloat) +
                             std::string(reinterpret_cast<const char*>(indices), sizeof indices);
    const nlohmann::json header = {
        {"__metadata__", {{"format", "pt"}}},
        {"w", {{"dtype", "F32"}, {"shape", {2, 3}}, {"data_offsets", {0, 24}}}},
        {"h", {{"dtype", "F16"}, {"shape", {2}}, {"data_offsets", {24, 28}}}},
        {"b", {{"dtype", "BF16"}, {"shape", {2}}, {"data_offsets", {28, 32}}}},
        {"i", {{"dtype", "I64"}, {"shape", {2}}, {"data_offsets", {32, 48}}}},
        {"empty", {{"dtype", "F32"}, {"shape", {0, 4}}, {"data_offsets", {48, 48}}}},
    };
    // dump() writes the keys sorted, so the header's order is not the data's: b comes before w,
    // though its bytes start at 28 and those of w at 0.
    write(fileWith(header.dump(), data));

    const auto tensors = SafeTensors::load(path);
    // The metadata entry shares the header with the tensors but must not be listed as one.
    EXPECT_EQ(tensors.names(), (std::vector<std::string>{"b", "empty", "h", "i", "w"}));
    EXPECT_EQ(tensors.metadata().at("format"), "pt");
    const auto& w = tensors.tensor("w", {2, 3});
    EXPECT_EQ(w.scalar_type(), at::kFloat);
    // Row 1, column 2 of a 2 × 3 tensor is the sixth value stored, which shows that rows are kept
    // together.
    EXPECT_FLOAT_EQ(w[1][2].item<float>(), 7.0f);
    for (const char* name : {"h", "b"}) {
        const auto& converted = tensors.tensor(name);
        EXPECT_EQ(converted.scalar_type(), at::kFloat) << name;
        EXPECT_FLOAT_EQ(converted[0].item<float>(), 1.5f) << name;
        EXPECT_FLOAT_EQ(converted[1].item<float>(), -2.0f) << name;
    }
    EXPECT_EQ(tensors.tensor("i").scalar_type(), at::kLong);
    EXPECT_EQ(tensors.tensor("i")[1].item<std::int64_t>(), -9);
    EXPECT_EQ(tensors.tensor("empty").numel(), 0);

    // Held in 16 bits: fp16 as stored, the wider floats narrowed, the integers untouched.
    const auto narrowed = SafeTensors::load(path, SafeTensors::Floats::half);
    for (const char* name : {"h", "b", "w"}) {
        const auto& tensor = narrowed.tensor(name);
        EXPECT_EQ(tensor.scalar_type(), at::kHalf) << name;
        // Exact equality works because each value here fits fp16 without rounding. One such as 0.1
        // would come back changed and fail.
        EXPECT_TRUE(at::equal(tensor.to(at::kFloat), tensors.tensor(name))) << name;
    }
    EXPECT_EQ(narrowed.tensor("i").scalar_type(), at::kLong);
}

TEST_F(SafeTensorsTest, ValuesBeyondSixteenBitsAreALoadErrorWhenNarrowed) {
    write(
        fileWith(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", bytesOf(std::vector<float>{1.0f, 1e6f})));
    // The largest finite fp16 is 65504, so 1e6 fits only the wider type. Loading the same file as
    // fp32 first shows that the file itself is well formed.
    EXPECT_NO_THROW(SafeTensors::load(path));
    EXPECT_THROW(SafeTensors::load(path, SafeTensors::Floats::half), ModelLoadError);
}

TEST_F(SafeTensorsTest, MissingTensorOrWrongShapeIsALoadError) {
    write(
        fileWith(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", bytesOf(std::vector<float>{1.0f, 2.0f})));
    const auto tensors = SafeTensors::load(path);
    EXPECT_THROW(tensors.tensor("missing"), ModelLoadError);
    // {1, 2} has as many elements as the stored {2}, so comparing element counts alone would not
    // be enough.
    EXPECT_THROW(tensors.tensor("w", {1, 2}), ModelLoadError);
    EXPECT_NO_THROW(tensors.tensor("w", {2}));
}

struct CorruptCase {
    const char* what;
    std::string contents;
    // GoogleTest finds this by argument-dependent lookup and prints the short description in place
    // of the raw bytes of the struct.
    friend void PrintTo(const CorruptCase& value, std::ostream* out) { *out << value.what; }
};

class CorruptSafeTensorsTest : public SafeTensorsTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptSafeTensorsTest, IsALoadErrorNotACrash) {
    write(GetParam().contents);
    EXPECT_THROW(SafeTensors::load(path), ModelLoadError);
}

// Two floats and the entry that describes them exactly. The entry has no braces, so a case can put
// a second entry beside it in the same header.
const std::string eight = bytesOf(std::vector<float>{1.0f, 2.0f});
const std::string entry = R"("w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]})";

// Some cases are wrong in one respect only. The overflowing shape has 2^32 × 2^32 = 2^64 elements,
// which wraps to 0 in 64 bits. In the overlap, w takes bytes 0 to 8 and v takes 4 to 8 of 12: the
// sizes add up to the data's length, and only the offsets show the fault. In the gap, no tensor
// claims bytes 0 to 4.
INSTANTIATE_TEST_SUITE_P(
    Files, CorruptSafeTensorsTest,
    ::testing::Values(
        CorruptCase{"empty", ""}, CorruptCase{"short length", std::string(5, '\0')},
        CorruptCase{"header longer than file", lengthPrefix(1000) + "{}"},
        CorruptCase{"huge header length", lengthPrefix(~0ull) + "{}"},
        CorruptCase{"header not json", fileWith("{\"w\":", eight)},
        CorruptCase{"header an array", fileWith("[1,2]", "")},
        CorruptCase{"entry not an object", fileWith(R"({"w":3})", eight)},
        CorruptCase{"no dtype", fileWith(R"({"w":{"shape":[2],"data_offsets":[0,8]}})", eight)},
        CorruptCase{"unknown dtype", fileWith(R"({"w":{"dtype":"F8","shape":[2],"data_offsets":[0,8]}})", eight)},
        CorruptCase{"negative dimension",
                    fileWith(R"({"w":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", eight)},
        CorruptCase{"overflowing shape",
                    fileWith(R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", eight)},
        CorruptCase{"offsets reversed", fileWith(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", eight)},
        CorruptCase{"offsets past the end",
                    fileWith(R"({"w":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", eight)},
        CorruptCase{"size differs from shape",
                    fileWith(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", eight)},
        CorruptCase{"truncated data", fileWith("{" + entry + "}", eight.substr(0, 5))},
        CorruptCase{"trailing bytes", fileWith("{" + entry + "}", eight + "xx")},
        CorruptCase{"gap", fileWith(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})", eight)},
        CorruptCase{"overlap", fileWith("{" + entry + R"(,"v":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                                        eight + bytesOf(std::vector<float>{3.0f}))},
        CorruptCase{"metadata not text", fileWith("{" + entry + R"(,"__metadata__":{"a":1}})", eight)}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique, so descriptions must still differ once their spaces are replaced.
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(SafeTensorsTest, MissingFileIsALoadError) { EXPECT_THROW(SafeTensors::load(path), ModelLoadError); }

}  // namespace
}  // namespace quorvel::platform
