#include "Platform/speech/PackedWeight.hpp"

#include <stdexcept>

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/TensorRuntime.hpp"

namespace quorvel::platform {
namespace {

using Tag = dnnl::memory::format_tag;
using Type = dnnl::memory::data_type;

const dnnl::engine& cpu() {
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// What at::mkldnn_linear asks of oneDNN: plain fp32 rows in and out, the scratchpad ours (so that
// threads may run one primitive at once), the weight's layout oneDNN's choice unless given.
dnnl::inner_product_forward::primitive_desc describe(std::int64_t rows, std::int64_t in, std::int64_t out,
                                                     const dnnl::memory::desc& weights, bool bias) {
    const dnnl::memory::desc source({rows, in}, Type::f32, Tag::ab);
    const dnnl::memory::desc destination({rows, out}, Type::f32, Tag::ab);
    dnnl::primitive_attr attributes;
    attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const auto operation =
        bias ? dnnl::inner_product_forward::desc(dnnl::prop_kind::forward_training, source, weights,
                                                 dnnl::memory::desc({out}, Type::f32, Tag::a), destination)
             : dnnl::inner_product_forward::desc(dnnl::prop_kind::forward_training, source, weights, destination);
    return {operation, attributes, cpu()};
}

// The rows of `layout` that lie together in its blocks: a part of it must start at a multiple.
std::int64_t rowsPerBlock(const dnnl::memory::desc& layout) {
    const auto& blocking = layout.data.format_desc.blocking;
    std::int64_t rows = 1;
    for (int i = 0; i < blocking.inner_nblks; ++i) {
        if (blocking.inner_idxs[i] == 0) rows *= blocking.inner_blks[i];
    }
    return rows;
}

// The weight's layout left to oneDNN.
dnnl::memory::desc anyLayout(std::int64_t out, std::int64_t in) { return {{out, in}, Type::f32, Tag::any}; }

// Our tensors as oneDNN's plain fp32 memory: anything else would be read as garbage.
const at::Tensor& plainFloats(const at::Tensor& tensor) {
    if (tensor.scalar_type() != at::kFloat || !tensor.is_contiguous()) {
        throw std::invalid_argument("oneDNN is given fp32 rows one after another.");
    }
    return tensor;
}

dnnl::memory memoryOf(const dnnl::memory::desc& description, const at::Tensor& tensor) {
    return {description, cpu(), tensor.data_ptr()};
}

void run(const dnnl::primitive& primitive, const std::unordered_map<int, dnnl::memory>& arguments) {
    dnnl::stream stream(cpu());
    primitive.execute(stream, arguments);
    stream.wait();
}

}  // namespace

PackedWeight::PackedWeight(const at::Tensor& weight, std::int64_t rows) : out_(weight.size(0)), in_(weight.size(1)) {
    layout_ = describe(rows, in_, out_, anyLayout(out_, in_), true).weights_desc();
    storage_ = at::empty({static_cast<std::int64_t>(layout_.get_size())}, at::kByte);
    // Whole blocks of rows at a time, so that each part is a layout of its own rows.
    const std::int64_t block = rowsPerBlock(layout_);
    const bool inParts = out_ % block == 0 && layout_.data.padded_dims[0] == out_;
    ComputePool::share(inParts ? out_ / block : 1, 1, [&](std::int64_t begin, std::int64_t end) {
        const TensorRuntime::ThreadCountScope one(1);
        const std::int64_t first = inParts ? begin * block : 0, count = inParts ? (end - begin) * block : out_;
        // oneDNN widens fp16 only in its slow reference reorder: ATen widens first.
        auto part = weight.narrow(0, first, count);
        if (part.scalar_type() != at::kFloat) part = part.to(at::kFloat);
        const dnnl::memory source({{count, in_}, Type::f32, {part.stride(0), part.stride(1)}}, cpu(), part.data_ptr());
        const dnnl::memory target(layout_.submemory_desc({count, in_}, {first, 0}), cpu(), storage_.data_ptr());
        run(dnnl::reorder(source, target), {{DNNL_ARG_FROM, source}, {DNNL_ARG_TO, target}});
    });
}

PackedWeight::Product PackedWeight::product(std::int64_t rows, bool bias) const {
    const std::lock_guard lock(mutex_);
    for (const auto& product : products_) {
        if (product.rows == rows && product.bias == bias) return product;
    }
    auto description = describe(rows, in_, out_, anyLayout(out_, in_), bias);
    return products_.emplace_back(Product{rows, bias, description, dnnl::inner_product_forward(description)});
}

at::Tensor PackedWeight::operator()(const at::Tensor& input, const at::Tensor& bias) const {
    const auto rows = input.contiguous();
    plainFloats(rows);
    auto output = at::empty({rows.size(0), out_}, rows.options());
    const auto [count, withBias, description, primitive] = product(rows.size(0), bias.defined());
    dnnl::memory weights(layout_, cpu(), storage_.data_ptr());
    // A shorter block may be given another layout: the weight is laid out again for it alone.
    if (description.weights_desc() != layout_) {
        dnnl::memory relaid(description.weights_desc(), cpu());
        run(dnnl::reorder(weights, relaid), {{DNNL_ARG_FROM, weights}, {DNNL_ARG_TO, relaid}});
        weights = relaid;
    }
    const auto scratchpad = at::empty({static_cast<std::int64_t>(description.scratchpad_desc().get_size())}, at::kByte);
    std::unordered_map<int, dnnl::memory> arguments{
        {DNNL_ARG_SRC, memoryOf(description.src_desc(), rows)},
        {DNNL_ARG_WEIGHTS, weights},
        {DNNL_ARG_DST, memoryOf(description.dst_desc(), output)},
        {DNNL_ARG_SCRATCHPAD, memoryOf(description.scratchpad_desc(), scratchpad)}};
    const auto biasValues = withBias ? plainFloats(bias.contiguous()) : at::Tensor();
    if (withBias) arguments.emplace(DNNL_ARG_BIAS, memoryOf(description.bias_desc(), biasValues));
    run(primitive, arguments);
    return output;
}

void PackedWeight::softmaxRows(at::Tensor& rows) {
    plainFloats(rows);
    const dnnl::memory::desc values({rows.size(0), rows.size(1)}, Type::f32, Tag::ab);
    dnnl::primitive_attr attributes;
    attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const dnnl::softmax_v2_forward::primitive_desc description(
        {dnnl::prop_kind::forward_training, dnnl::algorithm::softmax_accurate, values, values, 1}, attributes, cpu());
    const auto scratchpad = at::empty({static_cast<std::int64_t>(description.scratchpad_desc().get_size())}, at::kByte);
    const auto memory = memoryOf(values, rows);
    run(dnnl::softmax_v2_forward(description),
        {{DNNL_ARG_SRC, memory},
         {DNNL_ARG_DST, memory},
         {DNNL_ARG_SCRATCHPAD, memoryOf(description.scratchpad_desc(), scratchpad)}});
}

}  // namespace quorvel::platform
