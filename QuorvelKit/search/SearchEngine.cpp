/*
 * Builds and maintains what searches read. Indexing embeds each segment together with its
 * surroundings, stores the vectors and, when the store returns a version for them, makes a pack
 * that goes to the packs file and to the memory cache. The reindexing check compares the stored
 * embedder name with the current one to decide what to embed again, then fills in missing packs.
 */
#include "QuorvelKit/search/SearchEngine.hpp"

#include "QuorvelKit/library/ProcessingStatus.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/search/VectorPack.hpp"

namespace quorvel {

namespace {

// Neighbour context taken from each side, in user-perceived characters.
constexpr std::size_t contextCharacters = 160;

std::string_view lastCharacters(std::string_view text, std::size_t count) {
    // The boundaries include the end of the text, so there is one more of them than characters.
    // For 200 characters and a count of 160 the result starts at boundary 40.
    const auto boundaries = Unicode::characterBoundaries(text);
    const std::size_t characters = boundaries.size() - 1;
    return characters <= count ? text : text.substr(boundaries[characters - count]);
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    const auto boundaries = Unicode::characterBoundaries(text);
    return boundaries.size() - 1 <= count ? text : text.substr(0, boundaries[count]);
}

}  // namespace

SearchEngine::SearchEngine(MeetingStore& store, std::shared_ptr<const TextEmbedder> embedder)
    : store_(store), embedder_(std::move(embedder)) {}

std::string SearchEngine::embeddingText(const std::vector<TranscriptSegment>& segments, std::size_t position) {
    // The position must be a valid index into segments.
    const std::string& own = segments[position].text;
    std::string text;
    if (position > 0) {
        text += lastCharacters(segments[position - 1].text, contextCharacters);
        text += ' ';
    }
    text += own;
    text += ' ';
    // With the hashing embedder the repeat counts the segment's own terms twice, against once for
    // those of its neighbours.
    text += own;
    if (position + 1 < segments.size()) {
        text += ' ';
        text += firstCharacters(segments[position + 1].text, contextCharacters);
    }
    return text;
}

void SearchEngine::index(const Uuid& meetingID) {
    const std::vector<TranscriptSegment> segments = store_.segments(meetingID);
    std::vector<MeetingStore::VectorToStore> vectors;
    vectors.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        vectors.push_back({segments[i].id, embedder_->embed(embeddingText(segments, i))});
    }
    const std::optional<std::int64_t> version = store_.saveMeetingEmbeddings(meetingID, vectors);
    // Where the transcript was saved again meanwhile, the vectors are not all of the meeting's: the next
    // indexing stores them, and a search reads them whole and packs them meanwhile.
    if (!version) return;
    std::vector<MeetingStore::StoredVector> packed;
    packed.reserve(vectors.size());
    // The vectors are moved out only now, after the store has been given them.
    for (auto& vector : vectors) packed.push_back({vector.segmentID, meetingID, std::move(vector.vector)});
    keepPack(meetingID, *version, VectorPack::make(std::move(packed)));
}

void SearchEngine::reindexIfNeeded() {
    const std::optional<std::string> stored = store_.metadataValue(embedderKey);
    // A library without a stored name takes the other branch, like one from another embedder.
    if (stored && *stored == embedder_->identifier()) {
        for (const Uuid& id : store_.meetingIDsMissingEmbeddings()) {
            index(id);
        }
    } else {
        for (const Meeting& meeting : store_.allMeetings()) {
            if (meeting.status == ProcessingStatus::ready) {
                index(meeting.id);
            }
        }
        // Written last: if indexing throws halfway, the old name remains and the next call starts
        // over instead of taking the library for finished.
        store_.setMetadataValue(embedderKey, embedder_->identifier());
    }
    packMeetingsWithoutPacks();
}

void SearchEngine::packMeetingsWithoutPacks() {
    const auto versions = store_.vectorVersions();
    VectorPackFile& file = store_.vectorPacks();
    std::unordered_set<Uuid> current;
    std::vector<Uuid> gone;
    // A pack whose version differs from the meeting's lands in neither list, so it is made again
    // below.
    for (const auto& pack : file.entries()) {
        const auto version = versions.find(pack.meetingID);
        if (version == versions.end()) {
            gone.push_back(pack.meetingID);
        } else if (version->second == pack.version) {
            current.insert(pack.meetingID);
        }
    }
    // Removed after the loop, so that the entries do not change while they are walked.
    file.remove(gone);
    for (const auto& [meetingID, version] : versions) {
        if (!current.contains(meetingID)) pack(meetingID, store_.meetingEmbeddings(meetingID));
    }
}

void SearchEngine::pack(const Uuid& meetingID, MeetingStore::MeetingVectors read) {
    // Without a version there is nothing to file the pack under, so none is made.
    if (read.version) keepPack(meetingID, *read.version, VectorPack::make(std::move(read.vectors)));
}

void SearchEngine::keepPack(const Uuid& meetingID, std::int64_t version, const Bytes& pack) {
    // The file comes first: if saving throws, memory is not offered the pack. The cache may
    // decline a pack over its budget, and the file still has it.
    store_.vectorPacks().save(meetingID, version, pack);
    packs_.offer(meetingID, version, pack);
}

}  // namespace quorvel
