#include "QuorvelKit/search/VectorPack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel::VectorPack {

namespace {

// Layout, in native byte order: the magic and the number of groups, then per group of vectors of one
// length: that length, the count and how the codes are kept, the segment ids, three 32-bit numbers per
// vector (code step, rounding length and largest rounding error, each over the vector's length) and the
// codes, padded to eight bytes. Codes are kept whole, or, where most are 0 (as in hashed vectors), as the
// count of each vector's other codes, then their places and the codes themselves. Packs of the first
// format, before the form, keep their codes whole.
constexpr std::uint32_t wholeMagic = 0x31505651;  // "QVP1"
constexpr std::uint32_t magic = 0x32505651;       // "QVP2"
enum class Form : std::uint32_t { whole = 0, nonzero = 1 };
constexpr std::size_t alignment = 8;
constexpr int codeLimit = 127;
// Longer vectors are not made by any embedder; with this limit sums of code products fit 32 bits.
constexpr std::size_t maximumDimension = 65536;
constexpr float smallestBounded = 1e-20f;
constexpr float largestBounded = 1e30f;
// Allowance for the double-precision arithmetic of the estimate and the 32-bit numbers stored.
constexpr double storedRounding = 1e-6;

double roundUpToFloat(double value) {
    float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) < value) rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    return rounded;
}

// A vector on the eight-bit scale of its largest component.
struct Coded {
    std::vector<std::int8_t> codes;
    double step = 0;           // one code, over the vector's length
    double residueLength = 0;  // of vector minus coded vector, over the vector's length
    double largestResidue = 0;
    double codedLength = 0;
    double codedMagnitudes = 0;
};

Coded coded(std::span<const float> vector) {
    double largest = 0;
    double squares = 0;
    for (const float x : vector) {
        largest = std::max(largest, std::abs(static_cast<double>(x)));
        squares += static_cast<double>(x) * x;
    }
    const double length = std::sqrt(squares);
    const double code = largest / codeLimit;
    Coded result;
    result.codes.reserve(vector.size());
    double residues = 0;
    double codedSquares = 0;
    double magnitudes = 0;
    for (const float x : vector) {
        const auto c = static_cast<std::int8_t>(std::clamp<long>(std::lround(x / code), -codeLimit, codeLimit));
        const double residue = x - code * c;
        residues += residue * residue;
        result.largestResidue = std::max(result.largestResidue, std::abs(residue) / length);
        codedSquares += static_cast<double>(c) * c;
        magnitudes += std::abs(c);
        result.codes.push_back(c);
    }
    result.step = code / length;
    result.residueLength = std::sqrt(residues) / length;
    result.codedLength = code * std::sqrt(codedSquares) / length;
    result.codedMagnitudes = code * magnitudes / length;
    return result;
}

// The bound on how far a 32-bit cosine of vectors of `dimension` components, summed in order, can be
// from the exact one: three times the relative error of such a sum, and some unit roundings more.
double arithmeticError(std::size_t dimension) {
    constexpr double unit = 1.0 / (1 << 24);
    const double n = static_cast<double>(dimension) * unit;
    return 3 * n / (1 - n) + 16 * unit;
}

// Writes into a buffer made to its final size up front.
class Writer {
public:
    explicit Writer(std::size_t size) : bytes_(size, 0) {}

    template <class T>
    void write(const T& value) {
        writeRaw(&value, sizeof(T));
    }
    void writeRaw(const void* data, std::size_t size) {
        if (size != 0) std::memcpy(bytes_.data() + offset_, data, size);
        offset_ += size;
    }
    void align() { offset_ += (alignment - offset_ % alignment) % alignment; }
    Bytes finish() { return std::move(bytes_); }

private:
    Bytes bytes_;
    std::size_t offset_ = 0;
};

std::size_t aligned(std::size_t size) { return size + (alignment - size % alignment) % alignment; }

// Calls use(place, code) for the codes that are not 0, in order. Eight codes are looked at together, as
// most are 0 in hashed vectors and a test of each would mostly guess wrong.
template <class Use>
void forEachNonzero(std::span<const std::int8_t> codes, Use&& use) {
    constexpr std::uint64_t low = 0x7F7F7F7F7F7F7F7FULL;
    std::size_t i = 0;
    for (; i + 8 <= codes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, codes.data() + i, sizeof word);
        // The top bit of each byte that is not 0.
        for (std::uint64_t marks = (((word & low) + low) | word) & ~low; marks != 0; marks &= marks - 1) {
            const std::size_t place = i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
            use(place, codes[place]);
        }
    }
    for (; i < codes.size(); ++i) {
        if (codes[i] != 0) use(i, codes[i]);
    }
}

// One group's vectors on the eight-bit scale, and how their codes are kept: as places and codes where
// that is smaller than whole.
struct Group {
    std::size_t dimension = 0;
    std::vector<std::int64_t> ids;
    // Each vector's three numbers as they are stored, and the codes of one vector after the other.
    std::vector<float> steps;
    std::vector<float> residues;
    std::vector<float> largest;
    std::vector<std::int8_t> codes;
    Form form = Form::whole;
    std::size_t nonzeroCodes = 0;

    void add(std::int64_t id, const Coded& coded) {
        ids.push_back(id);
        steps.push_back(static_cast<float>(coded.step));
        residues.push_back(static_cast<float>(roundUpToFloat(coded.residueLength)));
        largest.push_back(static_cast<float>(roundUpToFloat(coded.largestResidue)));
        codes.insert(codes.end(), coded.codes.begin(), coded.codes.end());
    }
    void chooseForm() {
        nonzeroCodes = static_cast<std::size_t>(std::ranges::count_if(codes, [](std::int8_t c) { return c != 0; }));
        form = codeBytes(Form::nonzero) < codeBytes(Form::whole) ? Form::nonzero : Form::whole;
    }

    std::size_t codeBytes(Form kind) const {
        return kind == Form::whole ? ids.size() * dimension
                                   : ids.size() * sizeof(std::uint32_t) + nonzeroCodes * (sizeof(std::uint16_t) + 1);
    }
    std::size_t size() const {
        return aligned(3 * sizeof(std::uint32_t) + ids.size() * (sizeof(std::int64_t) + 3 * sizeof(float)) +
                       codeBytes(form));
    }

    void write(Writer& writer) const {
        writer.write(static_cast<std::uint32_t>(dimension));
        writer.write(static_cast<std::uint32_t>(ids.size()));
        writer.write(form);
        writer.writeRaw(ids.data(), ids.size() * sizeof(std::int64_t));
        for (const auto* numbers : {&steps, &residues, &largest}) {
            writer.writeRaw(numbers->data(), numbers->size() * sizeof(float));
        }
        if (form == Form::whole) {
            writer.writeRaw(codes.data(), codes.size());
        } else {
            std::vector<std::uint16_t> places;
            std::vector<std::int8_t> kept;
            places.reserve(nonzeroCodes);
            kept.reserve(nonzeroCodes);
            for (std::size_t v = 0; v < ids.size(); ++v) {
                const std::size_t before = places.size();
                forEachNonzero(std::span(codes).subspan(v * dimension, dimension), [&](std::size_t place, std::int8_t c) {
                    places.push_back(static_cast<std::uint16_t>(place));
                    kept.push_back(c);
                });
                writer.write(static_cast<std::uint32_t>(places.size() - before));
            }
            writer.writeRaw(places.data(), places.size() * sizeof(std::uint16_t));
            writer.writeRaw(kept.data(), kept.size());
        }
        writer.align();
    }
};

Group group(std::size_t dimension, const std::vector<const MeetingStore::StoredVector*>& members) {
    Group result;
    result.dimension = dimension;
    for (const auto* member : members) {
        const float squaredLength = VectorMath::squaredLength(member->vector);
        Coded form;
        if (!(squaredLength > 0)) {
            // The cosine of a vector without length is 0: its estimate is exactly that.
            form.codes.assign(dimension, 0);
        } else if (!Query::isBounded(squaredLength)) {
            form.codes.assign(dimension, 0);
            form.residueLength = form.largestResidue = std::numeric_limits<double>::infinity();
        } else {
            form = coded(member->vector);
        }
        result.add(member->segmentID, form);
    }
    result.chooseForm();
    return result;
}

Bytes written(const std::vector<Group>& groups) {
    std::size_t size = 2 * sizeof(std::uint32_t);
    for (const Group& part : groups) size += part.size();
    Writer writer(size);
    writer.write(magic);
    writer.write(static_cast<std::uint32_t>(groups.size()));
    for (const Group& part : groups) part.write(writer);
    return writer.finish();
}

// Reads the pack front to back, refusing any count that runs past its end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <class T>
    bool read(T& value) {
        if (bytes_.size() - offset_ < sizeof(T)) return false;
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
        offset_ += sizeof(T);
        return true;
    }
    // `count` items of `size` bytes each, left where they are.
    const std::uint8_t* take(std::size_t count, std::size_t size) {
        if (size != 0 && count > (bytes_.size() - offset_) / size) return nullptr;
        const std::uint8_t* start = bytes_.data() + offset_;
        offset_ += count * size;
        return start;
    }
    bool align() { return take((alignment - offset_ % alignment) % alignment, 1) != nullptr; }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

template <class T>
T at(const std::uint8_t* items, std::size_t index) {
    T value;
    std::memcpy(&value, items + index * sizeof(T), sizeof(T));
    return value;
}

// A group of a pack as it lies in the bytes.
struct GroupView {
    std::uint32_t dimension = 0;
    std::uint32_t count = 0;
    Form form = Form::whole;
    const std::uint8_t* ids = nullptr;
    const std::uint8_t* steps = nullptr;
    const std::uint8_t* residues = nullptr;
    const std::uint8_t* largest = nullptr;
    // Where the codes are kept apart from 0, each vector's count of them and their places.
    const std::uint8_t* counts = nullptr;
    const std::uint8_t* places = nullptr;
    const std::uint8_t* codes = nullptr;
};

// The next group of a pack with that magic; false where its counts, form or places do not hold.
bool readGroup(Reader& reader, std::uint32_t packMagic, GroupView& group) {
    if (!reader.read(group.dimension) || !reader.read(group.count) || group.dimension > maximumDimension) return false;
    if (packMagic == magic && !reader.read(group.form)) return false;
    if (group.form != Form::whole && group.form != Form::nonzero) return false;
    group.ids = reader.take(group.count, sizeof(std::int64_t));
    group.steps = reader.take(group.count, sizeof(float));
    group.residues = reader.take(group.count, sizeof(float));
    group.largest = reader.take(group.count, sizeof(float));
    if (!group.ids || !group.steps || !group.residues || !group.largest) return false;
    if (group.form == Form::whole) {
        group.codes = reader.take(group.count, group.dimension);
        return group.codes && reader.align();
    }
    group.counts = reader.take(group.count, sizeof(std::uint32_t));
    if (!group.counts) return false;
    std::size_t total = 0;
    for (std::size_t v = 0; v < group.count; ++v) {
        const auto nonzero = at<std::uint32_t>(group.counts, v);
        if (nonzero > group.dimension) return false;
        total += nonzero;
    }
    group.places = reader.take(total, sizeof(std::uint16_t));
    group.codes = reader.take(total, 1);
    if (!group.places || !group.codes) return false;
    for (std::size_t i = 0; i < total; ++i) {
        if (at<std::uint16_t>(group.places, i) >= group.dimension) return false;
    }
    return reader.align();
}

// Sums of code products for `count` vectors one after the other; built for the wider instructions too,
// chosen when the program starts.
__attribute__((target_clones("avx2", "default"))) void codeProducts(const std::int8_t* query, const std::int8_t* codes,
                                                                    std::size_t dimension, std::size_t count,
                                                                    std::int32_t* sums) {
    for (std::size_t v = 0; v < count; ++v) {
        const std::int8_t* vector = codes + v * dimension;
        std::int32_t sum = 0;
        for (std::size_t i = 0; i < dimension; ++i) {
            sum += static_cast<std::int32_t>(query[i]) * static_cast<std::int32_t>(vector[i]);
        }
        sums[v] = sum;
    }
}

}  // namespace

Bytes make(std::vector<MeetingStore::StoredVector> vectors) {
    std::stable_sort(vectors.begin(), vectors.end(), [](const auto& a, const auto& b) { return a.segmentID < b.segmentID; });
    std::map<std::size_t, std::vector<const MeetingStore::StoredVector*>> groups;
    for (const auto& vector : vectors) groups[vector.vector.size()].push_back(&vector);
    std::vector<Group> coded;
    for (const auto& [dimension, members] : groups) coded.push_back(group(dimension, members));
    return written(coded);
}

std::optional<Bytes> remade(std::span<const std::uint8_t> pack) {
    Reader reader(pack);
    std::uint32_t packMagic = 0;
    std::uint32_t groupCount = 0;
    if (!reader.read(packMagic) || packMagic != wholeMagic || !reader.read(groupCount)) return std::nullopt;
    std::vector<Group> groups;
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        GroupView view;
        if (!readGroup(reader, packMagic, view)) return std::nullopt;
        Group& part = groups.emplace_back();
        part.dimension = view.dimension;
        // Every number and code as it is stored.
        const auto copy = [&](auto& into, const std::uint8_t* from, std::size_t count) {
            into.resize(count);
            if (count != 0) std::memcpy(into.data(), from, count * sizeof(into[0]));
        };
        copy(part.ids, view.ids, view.count);
        copy(part.steps, view.steps, view.count);
        copy(part.residues, view.residues, view.count);
        copy(part.largest, view.largest, view.count);
        copy(part.codes, view.codes, std::size_t{view.count} * view.dimension);
        part.chooseForm();
    }
    if (!reader.atEnd()) return std::nullopt;
    return written(groups);
}

bool Query::isBounded(float squaredLength) {
    return squaredLength >= smallestBounded && squaredLength <= largestBounded;
}

Query::Query(std::span<const float> vector) {
    Coded form = coded(vector);
    codes_ = std::move(form.codes);
    step_ = form.step;
    codedLength_ = form.codedLength;
    codedMagnitudes_ = form.codedMagnitudes;
    residue_ = form.residueLength;
    arithmetic_ = arithmeticError(vector.size());
}

bool Query::estimate(std::span<const std::uint8_t> pack, double floor, std::vector<Estimate>& found) const {
    Reader reader(pack);
    std::uint32_t packMagic = 0;
    std::uint32_t groupCount = 0;
    if (!reader.read(packMagic) || (packMagic != magic && packMagic != wholeMagic) || !reader.read(groupCount)) {
        return false;
    }
    const std::size_t before = found.size();
    const auto malformed = [&] {
        found.resize(before);
        return false;
    };
    std::vector<std::int32_t> sums;
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        GroupView group;
        if (!readGroup(reader, packMagic, group)) return malformed();
        const std::uint32_t count = group.count;
        // Vectors of another length have a cosine of 0 with the query.
        if (group.dimension != codes_.size() || group.dimension == 0) continue;
        sums.assign(count, 0);
        if (group.form == Form::whole) {
            codeProducts(codes_.data(), reinterpret_cast<const std::int8_t*>(group.codes), group.dimension, count,
                         sums.data());
        } else {
            std::size_t next = 0;
            for (std::size_t v = 0; v < count; ++v) {
                std::int32_t sum = 0;
                for (const std::size_t end = next + at<std::uint32_t>(group.counts, v); next < end; ++next) {
                    sum += static_cast<std::int32_t>(codes_[at<std::uint16_t>(group.places, next)]) *
                           static_cast<std::int8_t>(group.codes[next]);
                }
                sums[v] = sum;
            }
        }
        for (std::size_t v = 0; v < count; ++v) {
            // cosine = step × step' × sum + <query code, vector rounding> + <query rounding, vector>.
            const double estimate = step_ * at<float>(group.steps, v) * sums[v];
            const double rounding = std::min(codedLength_ * at<float>(group.residues, v),
                                             codedMagnitudes_ * at<float>(group.largest, v)) +
                                    residue_;
            const double bound = rounding + arithmetic_ + storedRounding * (1 + std::abs(estimate));
            if (estimate + bound >= floor) {
                found.push_back({at<std::int64_t>(group.ids, v), estimate - bound, estimate + bound});
            }
        }
    }
    return reader.atEnd() ? true : malformed();
}

}  // namespace quorvel::VectorPack
