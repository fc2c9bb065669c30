#include "Quorvel/app/ImportQueue.hpp"

#include <QByteArray>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Quorvel/app/FilePath.hpp"

namespace quorvel {
namespace {

// A path's bytes spelt in ASCII, since they need not be UTF-8 and JSON text must be.
std::string spelt(const std::filesystem::path& file) {
    return QByteArray::fromStdString(file.string()).toPercentEncoding("/ ").toStdString();
}

// None for what no run writes (a damaged or edited library): a relative path, or one with a NUL.
std::optional<std::filesystem::path> unspelt(const std::string& text) {
    return FilePath::fromBytes(QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString());
}

std::vector<ImportQueue::Entry> read(MeetingStore& store) {
    std::vector<ImportQueue::Entry> entries;
    try {
        const auto text = store.metadataValue(ImportQueue::metadataKey);
        if (!text || text->size() > ImportQueue::maxTextBytes) return entries;
        for (const auto& item : nlohmann::json::parse(*text)) {
            const auto id = Uuid::fromString(item.at("id").get<std::string>());
            const auto source = fromMeetingSourceCaseName(item.at("source").get<std::string>());
            const auto file = unspelt(item.at("file").get<std::string>());
            if (!id || !source || !file) continue;
            entries.push_back({*id, *source, *file});
        }
    } catch (const std::exception&) {
        // An unreadable list holds nothing to take up.
        entries.clear();
    }
    return entries;
}

}  // namespace

ImportQueue::ImportQueue(MeetingStore& store) : store_(store), entries_(read(store)) {
    for (const auto& entry : entries_) leftBefore_.push_back(entry.id);
}

void ImportQueue::add(const std::vector<Entry>& entries) {
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    keep();
}

void ImportQueue::remove(const std::vector<Uuid>& ids) {
    const auto removed = std::erase_if(entries_, [&](const Entry& entry) {
        return std::find(ids.begin(), ids.end(), entry.id) != ids.end();
    });
    if (removed > 0) keep();
}

std::vector<ImportQueue::Entry> ImportQueue::takeUp(const std::function<bool(const Uuid&)>& isStored) {
    if (leftBefore_.empty()) return {};
    const auto leftBefore = [&](const Entry& entry) {
        return std::find(leftBefore_.begin(), leftBefore_.end(), entry.id) != leftBefore_.end();
    };
    std::erase_if(entries_, [&](const Entry& entry) { return leftBefore(entry) && isStored(entry.id); });
    std::vector<Entry> left;
    for (auto& entry : entries_) {
        if (!leftBefore(entry)) continue;
        entry.id = Uuid::random();
        left.push_back(entry);
    }
    leftBefore_.clear();
    keep();
    return left;
}

void ImportQueue::keep() {
    auto list = nlohmann::json::array();
    for (const auto& entry : entries_)
        list.push_back({{"id", entry.id.string()}, {"source", caseName(entry.source)}, {"file", spelt(entry.file)}});
    try {
        store_.setMetadataValue(metadataKey, entries_.empty() ? std::nullopt : std::optional(list.dump()));
    } catch (const std::exception&) {
        // Only a later start loses what this run could not keep.
    }
}

}  // namespace quorvel
