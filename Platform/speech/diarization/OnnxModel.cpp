/*
 * Reads an ONNX file with a small protobuf reader of its own and keeps what the weight readers
 * need: tensors by name and operators in file order. load brings the file into memory and parse
 * walks it, with a nested ProtoReader for each message inside another. While parsing, fields and
 * raw tensors are views into that buffer; toTensor and text copy what stays, so the model does not
 * depend on the buffer afterwards. Malformed data ends in a ModelLoadError that names the source.
 * The lookups at the end hand out pointers and references into the model, valid only while it
 * lives unchanged.
 */
#include "Platform/speech/diarization/OnnxModel.hpp"

#include "Platform/speech/ModelLoadError.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace quorvel::platform {
namespace {

// Field numbers of onnx.proto that the reader uses.
constexpr std::uint32_t modelGraph = 7;
constexpr std::uint32_t graphNode = 1;
constexpr std::uint32_t graphInitializer = 5;
constexpr std::uint32_t nodeInput = 1;
constexpr std::uint32_t nodeOutput = 2;
constexpr std::uint32_t nodeOpType = 4;
constexpr std::uint32_t nodeAttribute = 5;
constexpr std::uint32_t attributeName = 1;
constexpr std::uint32_t attributeFloat = 2;
constexpr std::uint32_t attributeInt = 3;
constexpr std::uint32_t attributeTensor = 5;
constexpr std::uint32_t attributeInts = 8;
constexpr std::uint32_t tensorDims = 1;
constexpr std::uint32_t tensorDataType = 2;
constexpr std::uint32_t tensorFloatData = 4;
constexpr std::uint32_t tensorInt64Data = 7;
constexpr std::uint32_t tensorName = 8;
constexpr std::uint32_t tensorRawData = 9;
constexpr std::uint32_t tensorDataLocation = 14;
// Tensors of other element types are dropped by toTensor without an error.
constexpr std::uint64_t floatType = 1;
constexpr std::uint64_t int64Type = 7;
constexpr std::uint64_t externalLocation = 1;

// The values are protobuf's own; the wire types 3 and 4 (groups) have no entry and make next fail.
enum class WireType : std::uint32_t { varint = 0, fixed64 = 1, bytes = 2, fixed32 = 5 };

// One decoded field. Which member holds the value depends on type, so readers check the type
// before they use it.
struct Field {
    std::uint32_t number = 0;
    WireType type = WireType::varint;
    std::uint64_t integer = 0;            // varint and fixed values
    // A view into the message, valid only as long as the file's buffer.
    std::span<const std::uint8_t> bytes;  // length-delimited values
};

// Walks the fields of one protobuf message; every read is checked against the message's end.
class ProtoReader {
public:
    // Both arguments are kept by reference, so the buffer and the source name must outlive the
    // reader.
    ProtoReader(std::span<const std::uint8_t> data, const std::string& source) : data_(data), source_(source) {}

    bool atEnd() const { return position_ == data_.size(); }

    // The key holds the field number above three bits of wire type: 58 is 7 * 8 + 2, field 7 with
    // a length-delimited value. The value is consumed whatever the number is, so callers can
    // ignore unknown fields and the reader still stands at the next key.
    std::optional<Field> next() {
        if (atEnd()) return std::nullopt;
        const std::uint64_t key = varint();
        Field field;
        field.number = static_cast<std::uint32_t>(key >> 3);
        if (field.number == 0) fail("a field number of zero");
        switch (static_cast<std::uint32_t>(key & 7)) {
            case 0:
                field.type = WireType::varint;
                field.integer = varint();
                break;
            case 1:
                field.type = WireType::fixed64;
                field.integer = fixed(8);
                break;
            case 2: {
                field.type = WireType::bytes;
                const std::uint64_t length = varint();
                // Compared with what is left instead of adding the length to the position, since a
                // huge length could wrap that sum around.
                if (length > data_.size() - position_) fail("a field that runs past its message");
                field.bytes = data_.subspan(position_, static_cast<std::size_t>(length));
                position_ += static_cast<std::size_t>(length);
                break;
            }
            case 5:
                field.type = WireType::fixed32;
                field.integer = fixed(4);
                break;
            default:
                fail("an unsupported wire type");
        }
        return field;
    }

    // Seven bits per byte, lowest group first, with the top bit set while more follow: 0xAC 0x02
    // gives 44 + (2 << 7) = 300. The shift stops at 63, so ten bytes are the longest number
    // accepted; negative int64 values need all ten.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (position_ == data_.size()) fail("a truncated number");
            const std::uint8_t byte = data_[position_++];
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        fail("an overlong number");
    }

    // Being noreturn, it lets varint end without a return value.
    [[noreturn]] void fail(const std::string& what) const {
        throw ModelLoadError("The model file " + source_ + " is corrupt: it holds " + what + ".");
    }

private:
    std::uint64_t fixed(std::size_t width) {
        if (width > data_.size() - position_) fail("a truncated number");
        std::uint64_t value = 0;
        // Put together byte by byte from the lowest, so the result does not depend on the
        // alignment of the data.
        for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(data_[position_ + i]) << (8 * i);
        position_ += width;
        return value;
    }

    std::span<const std::uint8_t> data_;
    const std::string& source_;
    std::size_t position_ = 0;
};

// Copies the bytes, so the string outlives the buffer.
std::string text(const Field& field) { return {reinterpret_cast<const char*>(field.bytes.data()), field.bytes.size()}; }

// The reader is passed only for its error message.
void expect(const Field& field, WireType type, const ProtoReader& reader) {
    if (field.type != type) reader.fail("a field of the wrong type");
}

// A repeated int64 field, packed or not.
void readIntegers(const Field& field, const ProtoReader& reader, const std::string& source,
                  std::vector<std::int64_t>& values) {
    // A packed field carries a run of varints in one block, an unpacked one a single value per
    // occurrence. Both append, because a list may be spread over several fields.
    if (field.type == WireType::bytes) {
        ProtoReader packed(field.bytes, source);
        while (!packed.atEnd()) values.push_back(static_cast<std::int64_t>(packed.varint()));
    } else {
        expect(field, WireType::varint, reader);
        values.push_back(static_cast<std::int64_t>(field.integer));
    }
}

// A tensor as the file gives it, not yet checked. Its elements are in floats, integers or raw, and
// toTensor picks the source.
struct RawTensor {
    std::string name;
    std::vector<std::int64_t> dims;
    std::uint64_t dataType = 0;
    std::vector<float> floats;
    std::vector<std::int64_t> integers;
    // Not copied until toTensor, so it must not outlive the file's buffer.
    std::span<const std::uint8_t> raw;
    bool external = false;
};

// Fields may come in any order, so the data cannot be compared with the shape and the type here;
// toTensor does that once all are known.
RawTensor readTensor(std::span<const std::uint8_t> bytes, const std::string& source) {
    ProtoReader reader(bytes, source);
    RawTensor tensor;
    while (auto field = reader.next()) {
        switch (field->number) {
            case tensorDims:
                readIntegers(*field, reader, source, tensor.dims);
                break;
            case tensorDataType:
                expect(*field, WireType::varint, reader);
                tensor.dataType = field->integer;
                break;
            case tensorFloatData:
                // Packed floats come as one block of little-endian 32-bit words; unpacked ones
                // arrive one per field and are handled in the else branch.
                if (field->type == WireType::bytes) {
                    if (field->bytes.size() % 4 != 0) reader.fail("float data of a ragged length");
                    for (std::size_t i = 0; i < field->bytes.size(); i += 4) {
                        std::uint32_t word = 0;
                        for (std::size_t b = 0; b < 4; ++b) word |= std::uint32_t{field->bytes[i + b]} << (8 * b);
                        tensor.floats.push_back(std::bit_cast<float>(word));
                    }
                } else {
                    expect(*field, WireType::fixed32, reader);
                    tensor.floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(field->integer)));
                }
                break;
            case tensorInt64Data:
                readIntegers(*field, reader, source, tensor.integers);
                break;
            case tensorName:
                expect(*field, WireType::bytes, reader);
                tensor.name = text(*field);
                break;
            case tensorRawData:
                expect(*field, WireType::bytes, reader);
                tensor.raw = field->bytes;
                break;
            case tensorDataLocation:
                // The elements are then in another file; toTensor refuses such a tensor if its
                // element type is one it reads.
                tensor.external = field->integer == externalLocation;
                break;
            default:
                break;
        }
    }
    return tensor;
}

// A float or int64 tensor as an owned ATen tensor; other element types are nothing we use.
std::optional<at::Tensor> toTensor(const RawTensor& raw, const std::string& source) {
    // Tested before the external flag, so a tensor of an unused type does not stop the load
    // wherever its data is kept.
    if (raw.dataType != floatType && raw.dataType != int64Type) return std::nullopt;
    if (raw.external) {
        throw ModelLoadError("The model file " + source + " keeps tensor '" + raw.name +
                             "' in an external file, which is not supported.");
    }
    // Starts at 1 because a tensor without dimensions is a scalar with one element.
    std::int64_t count = 1;
    for (std::int64_t dim : raw.dims) {
        // Dividing first keeps the product below from overflowing; the count never goes beyond
        // 2^40.
        if (dim < 0 || (dim > 0 && count > (std::int64_t{1} << 40) / dim)) {
            throw ModelLoadError("The model file " + source + " gives tensor '" + raw.name + "' an invalid shape.");
        }
        count *= dim;
    }
    // Sizes are checked before anything is allocated, so a corrupt shape cannot ask for terabytes.
    const bool isFloat = raw.dataType == floatType;
    const std::size_t width = isFloat ? sizeof(float) : sizeof(std::int64_t);
    const std::size_t listed = isFloat ? raw.floats.size() : raw.integers.size();
    // Raw data wins when there is any. With no listed values either, the raw path yields 0
    // available, which fits an empty tensor and fails the comparison below for any other.
    const bool fromRaw = !raw.raw.empty() || listed == 0;
    const std::size_t available = fromRaw ? raw.raw.size() / width : listed;
    // Dimensions (2, 3) of floats need 24 raw bytes: 24 / 4 = 6 values against a count of 6.
    if ((fromRaw && raw.raw.size() % width != 0) || available != static_cast<std::size_t>(count)) {
        throw ModelLoadError("The model file " + source + " holds " + std::to_string(available) +
                             " values for tensor '" + raw.name + "', which needs " + std::to_string(count) + ".");
    }
    static_assert(std::endian::native == std::endian::little, "ONNX raw data is little-endian");
    at::Tensor tensor = at::empty(raw.dims, isFloat ? at::kFloat : at::kLong);
    // An empty tensor has nothing to copy, and its pointers may be null.
    if (available > 0) {
        const void* values = fromRaw   ? static_cast<const void*>(raw.raw.data())
                             : isFloat ? static_cast<const void*>(raw.floats.data())
                                       : static_cast<const void*>(raw.integers.data());
        // Raw data can start at any byte of the file, so it is copied as bytes and not read
        // through a float pointer.
        std::memcpy(tensor.data_ptr(), values, available * width);
    }
    return tensor;
}

}  // namespace

// Gives "[2, 3]" for a matrix and "[]" for a scalar.
std::string shapeText(at::IntArrayRef shape) {
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < shape.size(); ++i) out << (i ? ", " : "") << shape[i];
    out << ']';
    return out.str();
}

// The buffer is released on return, which is possible because parse leaves no views in the model.
// Errors from parsing name the file without its folder.
OnnxModel OnnxModel::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ModelLoadError("The model file " + file.string() + " cannot be read.");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(bytes, file.filename().string());
}

OnnxModel OnnxModel::parse(std::span<const std::uint8_t> bytes, const std::string& sourceName) {
    OnnxModel model;
    model.sourceName_ = sourceName;
    ProtoReader modelReader(bytes, sourceName);
    std::optional<std::span<const std::uint8_t>> graph;
    // Only the graph is taken from the outer message, and a later graph field replaces an earlier
    // one.
    while (auto field = modelReader.next()) {
        if (field->number == modelGraph) {
            expect(*field, WireType::bytes, modelReader);
            graph = field->bytes;
        }
    }
    if (!graph) throw ModelLoadError("The model file " + sourceName + " holds no ONNX graph.");

    // Floats and int64 values go to separate maps, because tensor looks only at the floats while
    // constant looks at both. A repeated name within one map keeps the last tensor.
    auto addTensor = [&](const RawTensor& raw) {
        if (auto tensor = toTensor(raw, sourceName)) {
            (tensor->scalar_type() == at::kFloat ? model.tensors_ : model.integers_)[raw.name] = std::move(*tensor);
        }
    };
    ProtoReader graphReader(*graph, sourceName);
    // Initializers and nodes may be interleaved; neither step looks up the other.
    while (auto field = graphReader.next()) {
        if (field->number == graphInitializer) {
            expect(*field, WireType::bytes, graphReader);
            addTensor(readTensor(field->bytes, sourceName));
        } else if (field->number == graphNode) {
            expect(*field, WireType::bytes, graphReader);
            OnnxNode node;
            std::optional<RawTensor> constant;
            ProtoReader nodeReader(field->bytes, sourceName);
            while (auto nodeField = nodeReader.next()) {
                if (nodeField->number == nodeInput) {
                    expect(*nodeField, WireType::bytes, nodeReader);
                    node.inputs.push_back(text(*nodeField));
                } else if (nodeField->number == nodeOutput) {
                    expect(*nodeField, WireType::bytes, nodeReader);
                    node.outputs.push_back(text(*nodeField));
                } else if (nodeField->number == nodeOpType) {
                    expect(*nodeField, WireType::bytes, nodeReader);
                    node.opType = text(*nodeField);
                } else if (nodeField->number == nodeAttribute) {
                    expect(*nodeField, WireType::bytes, nodeReader);
                    ProtoReader attributeReader(nodeField->bytes, sourceName);
                    std::string name;
                    std::optional<RawTensor> value;
                    std::optional<std::int64_t> integer;
                    std::vector<std::int64_t> integers;
                    std::optional<double> real;
                    // The attribute's name may come after its value, so the values are collected
                    // here and filed once the whole attribute is read. Known fields of an
                    // unexpected wire type are skipped, except the integer list, where
                    // readIntegers throws.
                    while (auto attributeField = attributeReader.next()) {
                        if (attributeField->number == attributeName && attributeField->type == WireType::bytes) {
                            name = text(*attributeField);
                        } else if (attributeField->number == attributeInt && attributeField->type == WireType::varint) {
                            integer = static_cast<std::int64_t>(attributeField->integer);
                        } else if (attributeField->number == attributeFloat &&
                                   attributeField->type == WireType::fixed32) {
                            // The reader delivers the 32 bits of the float as an integer; the cast
                            // back keeps the bits, not the number.
                            real = std::bit_cast<float>(static_cast<std::uint32_t>(attributeField->integer));
                        } else if (attributeField->number == attributeInts) {
                            readIntegers(*attributeField, attributeReader, sourceName, integers);
                        } else if (attributeField->number == attributeTensor &&
                                   attributeField->type == WireType::bytes) {
                            value = readTensor(attributeField->bytes, sourceName);
                        }
                    }
                    // Tensors under other attribute names are dropped.
                    if (name == "value" && value) constant = std::move(value);
                    if (integer) node.ints[name] = *integer;
                    if (real) node.floats[name] = *real;
                    // An empty list is stored as if the attribute were absent, and listOrInput in
                    // the constant folding returns an empty list for both.
                    if (!integers.empty()) node.intLists[name] = std::move(integers);
                }
            }
            // Exporters sometimes keep weights as Constant nodes: treat them like initializers. Other
            // operators' one-value tensors (ConstantOfShape's fill) become plain attributes.
            if (node.opType == "Constant" && constant && !node.outputs.empty()) {
                // Other nodes refer to the value by the output's name, not by the name inside the
                // attribute's tensor.
                constant->name = node.outputs.front();
                addTensor(*constant);
            } else if (constant) {
                if (auto tensor = toTensor(*constant, sourceName); tensor && tensor->numel() == 1) {
                    // The map chosen keeps the element type, which ConstantOfShape needs later to
                    // build its result.
                    if (tensor->scalar_type() == at::kFloat) {
                        node.floats["value"] = tensor->item<double>();
                    } else {
                        node.ints["value"] = tensor->item<std::int64_t>();
                    }
                }
            }
            // Runs before the push_back, while the size is still this node's index. Indices are
            // stored because nodes_ may move its elements as it grows. If two nodes claim the same
            // output, the first one stays.
            for (const std::string& output : node.outputs) model.producers_.try_emplace(output, model.nodes_.size());
            model.nodes_.push_back(std::move(node));
        }
    }
    return model;
}

// In file order. The pointers go into nodes_ and must not outlive the model.
std::vector<const OnnxNode*> OnnxModel::nodes(const std::string& opType) const {
    std::vector<const OnnxNode*> found;
    for (const OnnxNode& node : nodes_) {
        if (node.opType == opType) found.push_back(&node);
    }
    return found;
}

// Null for a name no node computes, such as an input of the network or an initializer.
const OnnxNode* OnnxModel::producer(const std::string& value) const {
    auto found = producers_.find(value);
    return found == producers_.end() ? nullptr : &nodes_[found->second];
}

// If a name is in both maps, the float tensor is returned. Null tells the constant folding to look
// for a producer instead.
const at::Tensor* OnnxModel::constant(const std::string& name) const {
    for (const auto* map : {&tensors_, &integers_}) {
        if (auto found = map->find(name); found != map->end()) return &found->second;
    }
    return nullptr;
}

// Searches all nodes on each call and returns the first reader in file order, whichever input slot
// it uses; further readers are not reported. Null when nothing reads the value.
const OnnxNode* OnnxModel::consumer(const std::string& value) const {
    for (const OnnxNode& node : nodes_) {
        for (const std::string& input : node.inputs) {
            if (input == value) return &node;
        }
    }
    return nullptr;
}

// Finds float tensors only: a name stored with int64 values throws like a missing one, although
// constant would find it.
const at::Tensor& OnnxModel::tensor(const std::string& name) const {
    auto found = tensors_.find(name);
    if (found == tensors_.end()) {
        throw ModelLoadError("The model file " + sourceName_ + " has no weight tensor '" + name + "'.");
    }
    return found->second;
}

// The shape must match exactly, rank included, so (1, 8) does not pass for (8).
const at::Tensor& OnnxModel::tensor(const std::string& name, at::IntArrayRef shape) const {
    const at::Tensor& found = tensor(name);
    if (found.sizes() != shape) {
        throw ModelLoadError("The model file " + sourceName_ + " gives tensor '" + name + "' the shape " +
                             shapeText(found.sizes()) + " where " + shapeText(shape) + " is expected.");
    }
    return found;
}

}  // namespace quorvel::platform
