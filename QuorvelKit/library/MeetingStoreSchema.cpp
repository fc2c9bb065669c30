// The library file's schema, its migration, and how rows become records.
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Platform/language/DottedI.hpp"
#include "QuorvelKit/library/JsonFields.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/library/VectorCoding.hpp"

namespace quorvel {

namespace {

constexpr std::int64_t schemaVersion = 3;

// Every statement can run again on a partly created schema: an interrupted migration is simply
// repeated at the next opening.
const std::string schemaScript = R"sql(CREATE TABLE IF NOT EXISTS meetings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    date REAL NOT NULL,
    duration REAL NOT NULL DEFAULT 0,
    source TEXT NOT NULL,
    audio_file TEXT NOT NULL,
    original_name TEXT,
    status TEXT NOT NULL,
    progress REAL NOT NULL DEFAULT 0,
    error TEXT,
    summary TEXT,
    key_points TEXT,
    topics TEXT,
    insights_origin TEXT,
    insights_note TEXT,
    language TEXT,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS meetings_date ON meetings(date DESC);
CREATE TABLE IF NOT EXISTS segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    start REAL NOT NULL,
    end REAL NOT NULL,
    speaker_key TEXT NOT NULL,
    text TEXT NOT NULL,
    words TEXT,
    embedding BLOB
);
CREATE INDEX IF NOT EXISTS segments_meeting ON segments(meeting_id, idx);
CREATE TABLE IF NOT EXISTS speakers (
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    name TEXT NOT NULL,
    user_named INTEGER NOT NULL DEFAULT 0,
    recognized INTEGER NOT NULL DEFAULT 0,
    color INTEGER NOT NULL DEFAULT 0,
    embedding BLOB,
    PRIMARY KEY (meeting_id, key)
);
CREATE TABLE IF NOT EXISTS action_items (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    position INTEGER NOT NULL DEFAULT 0,
    text TEXT NOT NULL,
    owner TEXT,
    owner_speaker TEXT,
    due_date REAL,
    due_phrase TEXT,
    timestamp REAL NOT NULL DEFAULT 0,
    done INTEGER NOT NULL DEFAULT 0,
    reminder_id TEXT,
    origin TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS action_items_meeting ON action_items(meeting_id, position);
CREATE TABLE IF NOT EXISTS decisions (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    position INTEGER NOT NULL DEFAULT 0,
    text TEXT NOT NULL,
    timestamp REAL NOT NULL DEFAULT 0,
    origin TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS decisions_meeting ON decisions(meeting_id, position);
CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value TEXT
);
)sql";

// What version 2 adds: an index of the segments still without a vector, so that the start-up check
// reads only those, and each meeting's vector stamp, which the triggers change, by whichever program
// makes the write, on every write of one of its vectors, every segment with a vector inserted into it,
// every segment moved to or from it and every deletion of one of its segments. Two writes, which the
// store never makes, can leave a stamp as it was: a segment row replaced through INSERT OR REPLACE
// (SQLite fires no delete trigger for the row it replaces unless triggers are recursive, so only a new
// row with a vector stamps its meeting, and one without, or of another meeting, leaves the old row's
// meeting's stamp alone) and a change of a segment's id.
// The search index's packs of the meetings' vectors live in a file of their own and serve only while
// their stamp is current; the meetings of an older file have no packs yet.
const std::string vectorStampScript = R"sql(CREATE INDEX IF NOT EXISTS segments_unembedded ON segments(meeting_id)
    WHERE embedding IS NULL;
CREATE TABLE IF NOT EXISTS vector_versions (
    meeting_id TEXT PRIMARY KEY,
    version INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS segments_vectors_ai AFTER INSERT ON segments WHEN new.embedding IS NOT NULL BEGIN
    INSERT INTO vector_versions(meeting_id, version) VALUES (new.meeting_id, random())
        ON CONFLICT(meeting_id) DO UPDATE SET version = excluded.version;
END;
CREATE TRIGGER IF NOT EXISTS segments_vectors_au AFTER UPDATE OF embedding, meeting_id ON segments BEGIN
    INSERT INTO vector_versions(meeting_id, version) VALUES (new.meeting_id, random())
        ON CONFLICT(meeting_id) DO UPDATE SET version = excluded.version;
    INSERT INTO vector_versions(meeting_id, version) VALUES (old.meeting_id, random())
        ON CONFLICT(meeting_id) DO UPDATE SET version = excluded.version;
END;
CREATE TRIGGER IF NOT EXISTS segments_vectors_ad AFTER DELETE ON segments
    WHEN EXISTS (SELECT 1 FROM meetings WHERE id = old.meeting_id) BEGIN
    INSERT INTO vector_versions(meeting_id, version) VALUES (old.meeting_id, random())
        ON CONFLICT(meeting_id) DO UPDATE SET version = excluded.version;
END;
CREATE TRIGGER IF NOT EXISTS meetings_vectors_ad AFTER DELETE ON meetings BEGIN
    DELETE FROM vector_versions WHERE meeting_id = old.id;
END;
INSERT OR IGNORE INTO vector_versions(meeting_id, version) SELECT id, random() FROM meetings WHERE id IS NOT NULL;
)sql";

// The full-text index of the segment texts, as version 3 has it: it takes the texts with the dotted and
// dotless i's written plain (platform::DottedI), since its tokenizer folds I, İ and i into one letter but
// leaves ı apart, through triggers that keep it so; every query is written the same way
// (MeetingStore::keywordSearch). "plain(…)" stands for SQLite's built-in replace() of each of them, so
// that any program that writes the file keeps the index right. An older file's index is filled anew,
// and the vectors of its meetings whose texts change that way are made again by the search index's
// start-up check, which embeds every segment without one: their words now fold the same way.
const std::string plainIndexScript = R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS segments_fts USING fts5(
    text, content='segments', content_rowid='id', tokenize='porter unicode61'
);
DROP TRIGGER IF EXISTS segments_ai;
DROP TRIGGER IF EXISTS segments_ad;
DROP TRIGGER IF EXISTS segments_au;
CREATE TRIGGER segments_ai AFTER INSERT ON segments BEGIN
    INSERT INTO segments_fts(rowid, text) VALUES (new.id, plain(new.text));
END;
CREATE TRIGGER segments_ad AFTER DELETE ON segments BEGIN
    INSERT INTO segments_fts(segments_fts, rowid, text) VALUES ('delete', old.id, plain(old.text));
END;
CREATE TRIGGER segments_au AFTER UPDATE OF text ON segments BEGIN
    INSERT INTO segments_fts(segments_fts, rowid, text) VALUES ('delete', old.id, plain(old.text));
    INSERT INTO segments_fts(rowid, text) VALUES (new.id, plain(new.text));
END;
INSERT INTO segments_fts(segments_fts) VALUES ('delete-all');
INSERT INTO segments_fts(rowid, text) SELECT id, plain(text) FROM segments;
UPDATE segments SET embedding = NULL WHERE embedding IS NOT NULL AND meeting_id IN
    (SELECT meeting_id FROM segments WHERE text <> plain(text));
)sql";

// The script with each "plain(column)" written out.
std::string withPlainI(std::string script) {
    for (const std::string column : {"new.text", "old.text", "text"}) {
        std::string expression = column;
        for (const auto& replacement : platform::DottedI::replacements) {
            expression = "replace(" + expression + ", '" + std::string(replacement.from) + "', '" +
                         std::string(replacement.to) + "')";
        }
        const std::string call = "plain(" + column + ")";
        for (auto at = script.find(call); at != std::string::npos; at = script.find(call, at + expression.size())) {
            script.replace(at, call.size(), expression);
        }
    }
    return script;
}

// Compact JSON written directly, each object's keys in sorted order. Building nlohmann's document
// for every word of a transcript cost more than the rest of saving it.
class JsonListWriter {
public:
    JsonListWriter() : json_("[") {}

    void beginElement() {
        if (json_.size() > 1) json_ += ',';
    }
    void key(std::string_view name) {
        if (json_.back() != '{') json_ += ',';
        json_ += '"';
        json_ += name;
        json_ += "\":";
    }
    // Ill-formed bytes become U+FFFD, so one bad byte from the recognizer cannot empty a whole list.
    void text(std::string_view value) {
        std::string repaired;
        if (!Unicode::isWellFormed(value)) value = repaired = Unicode::sanitized(value);
        json_ += '"';
        for (const char c : value) {
            switch (c) {
                case '"':
                    json_ += "\\\"";
                    break;
                case '\\':
                    json_ += "\\\\";
                    break;
                case '\n':
                    json_ += "\\n";
                    break;
                case '\r':
                    json_ += "\\r";
                    break;
                case '\t':
                    json_ += "\\t";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                        json_ += escaped;
                    } else {
                        json_ += c;
                    }
            }
        }
        json_ += '"';
    }
    void number(double value) {
        if (!std::isfinite(value)) failed_ = true;
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        json_.append(digits, end);
    }
    void raw(char c) { json_ += c; }

    // The list, or "[]" when a value had no JSON form (a non-finite number).
    std::string finish() {
        if (failed_) return "[]";
        json_ += ']';
        return std::move(json_);
    }

private:
    std::string json_;
    bool failed_ = false;
};

// A stored JSON list; anything that is not a list of T reads as empty.
template <class T>
std::vector<T> decodeList(const SQLRow& row, int column) {
    if (row.isNull(column)) return {};
    try {
        return json_fields::decode<std::vector<T>>(nlohmann::json::parse(row.string(column)));
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

// Only the exact case name "claude" reads as Claude; everything else was written on the device.
InsightsOrigin originOrOnDevice(const SQLRow& row, int column) {
    return row.string(column) == caseName(InsightsOrigin::claude) ? InsightsOrigin::claude : InsightsOrigin::onDevice;
}

}  // namespace

void MeetingStore::migrate() {
    const std::int64_t version = database_->scalarInt("PRAGMA user_version").value_or(0);
    // A newer file is left as it is.
    if (version >= schemaVersion) return;
    // One transaction: the file is as it was or wholly migrated, in one commit. Triggers that fold over
    // an index that holds texts unfolded would take out of it what it never held.
    database_->transaction([&] {
        if (version < 1) database_->executeScript(schemaScript);
        if (version < 2) database_->executeScript(vectorStampScript);
        database_->executeScript(withPlainI(plainIndexScript));
        database_->execute("PRAGMA user_version = " + std::to_string(schemaVersion));
    });
}

std::string MeetingStore::encodeKeyPoints(const std::vector<KeyPoint>& keyPoints) {
    JsonListWriter writer;
    for (const KeyPoint& keyPoint : keyPoints) {
        writer.beginElement();
        writer.raw('{');
        writer.key("text");
        writer.text(keyPoint.text);
        writer.key("timestamp");
        writer.number(keyPoint.timestamp);
        writer.raw('}');
    }
    return writer.finish();
}

std::string MeetingStore::encodeTopics(const std::vector<std::string>& topics) {
    JsonListWriter writer;
    for (const std::string& topic : topics) {
        writer.beginElement();
        writer.text(topic);
    }
    return writer.finish();
}

std::string MeetingStore::encodeWords(const std::vector<Word>& words) {
    JsonListWriter writer;
    for (const Word& word : words) {
        writer.beginElement();
        writer.raw('{');
        writer.key("end");
        writer.number(word.end);
        writer.key("start");
        writer.number(word.start);
        writer.key("text");
        writer.text(word.text);
        writer.raw('}');
    }
    return writer.finish();
}

Meeting MeetingStore::readMeeting(const SQLRow& row) {
    std::optional<InsightsOrigin> origin;
    if (!row.isNull(13)) origin = fromInsightsOriginCaseName(row.string(13));
    return Meeting{
        .id = row.uuid(0),
        .title = row.string(1),
        .date = row.date(2),
        .duration = row.doubleValue(3),
        .source = fromMeetingSourceCaseName(row.string(4)).value_or(MeetingSource::imported),
        .audioFile = row.string(5),
        .originalFileName = row.optionalString(6),
        .status = fromProcessingStatusCaseName(row.string(7)).value_or(ProcessingStatus::queued),
        .progress = row.doubleValue(8),
        .errorMessage = row.optionalString(9),
        .summary = row.optionalString(10),
        .keyPoints = decodeList<KeyPoint>(row, 11),
        .topics = decodeList<std::string>(row, 12),
        .insightsOrigin = origin,
        .insightsNote = row.optionalString(14),
        .language = row.optionalString(15),
        .createdAt = row.date(16),
        .updatedAt = row.date(17),
    };
}

TranscriptSegment MeetingStore::readSegmentText(const SQLRow& row) {
    return TranscriptSegment{
        .id = row.int64(0),
        .meetingID = row.uuid(1),
        .index = row.intValue(2),
        .start = row.doubleValue(3),
        .end = row.doubleValue(4),
        .speakerKey = row.string(5),
        .text = row.string(6),
        .words = {},
    };
}

TranscriptSegment MeetingStore::readSegment(const SQLRow& row) {
    TranscriptSegment segment = readSegmentText(row);
    segment.words = decodeList<Word>(row, 7);
    return segment;
}

ActionItem MeetingStore::readActionItem(const SQLRow& row) {
    return ActionItem{
        .id = row.uuid(0),
        .meetingID = row.uuid(1),
        .text = row.string(2),
        .owner = row.optionalString(3),
        .ownerSpeakerKey = row.optionalString(4),
        .dueDate = row.optionalDate(5),
        .duePhrase = row.optionalString(6),
        .timestamp = row.doubleValue(7),
        .isDone = row.boolValue(8),
        .reminderID = row.optionalString(9),
        .origin = originOrOnDevice(row, 10),
    };
}

// Columns id, meeting_id, embedding; a blob that is no vector reads as an empty one.
MeetingStore::StoredVector MeetingStore::readStoredVector(const SQLRow& row) {
    return StoredVector{row.int64(0), row.uuid(1), VectorCoding::decode(row.data(2)).value_or(std::vector<float>{})};
}

Speaker MeetingStore::readSpeaker(const SQLRow& row) {
    return Speaker{
        .meetingID = row.uuid(0),
        .key = row.string(1),
        .name = row.string(2),
        .isUserNamed = row.boolValue(3),
        .isRecognized = row.boolValue(4),
        .colorIndex = row.intValue(5),
        .embedding = VectorCoding::decode(row.data(6)),
    };
}

Decision MeetingStore::readDecision(const SQLRow& row) {
    return Decision{
        .id = row.uuid(0),
        .meetingID = row.uuid(1),
        .text = row.string(2),
        .timestamp = row.doubleValue(3),
        .origin = originOrOnDevice(row, 4),
    };
}

}  // namespace quorvel
