/*
 * Turns the JSON script of the sample meeting into a SampleDialogue. The file variant checks that
 * the file opens and its size, then hands the bytes to the JSON variant, which walks the lines and
 * their words in file order. Every rejection goes through one helper that throws ModelLoadError,
 * so a caller gets a whole dialogue or none.
 */
#include "Quorvel/selftest-backends/SampleDialogue.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Platform/speech/ModelLoadError.hpp"

namespace quorvel {
namespace {

[[noreturn]] void malformed(const QString& what) {
    throw platform::ModelLoadError(("the sample dialogue " + what).toStdString());
}

double number(const QJsonObject& object, const char* key) {
    const auto value = object.value(key);
    if (!value.isDouble()) malformed(QString("has no number \u201c%1\u201d").arg(key));
    return value.toDouble();
}

std::string text(const QJsonObject& object, const char* key) {
    const auto value = object.value(key);
    if (!value.isString()) malformed(QString("has no text \u201c%1\u201d").arg(key));
    return value.toString().toStdString();
}

}  // namespace

SampleDialogue SampleDialogue::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) malformed("couldn't be read: " + file.errorString());
    // Checked before the bytes are read into memory; a file of exactly 16,777,216 bytes still
    // passes.
    if (file.size() > maxFileBytes) malformed("is too large");
    return fromJson(file.readAll());
}

SampleDialogue SampleDialogue::fromJson(const QByteArray& json) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject()) malformed("isn't a JSON object: " + error.errorString());
    const auto root = document.object();
    SampleDialogue dialogue;
    dialogue.duration = number(root, "duration");
    // A missing or mistyped "lines" reads as an empty array and ends in the "has no lines" error
    // below. An entry that is no object reads as an empty one and fails on its first key,
    // "speaker".
    for (const auto& lineValue : root.value("lines").toArray()) {
        const auto line = lineValue.toObject();
        Line parsed{static_cast<int>(number(line, "speaker")),
                    number(line, "start"),
                    number(line, "end"),
                    text(line, "text"),
                    {}};
        // Words are optional: a line without them is kept with an empty list.
        for (const auto& wordValue : line.value("words").toArray()) {
            const auto word = wordValue.toObject();
            parsed.words.push_back({text(word, "word"), number(word, "start"), number(word, "end")});
        }
        dialogue.lines.push_back(std::move(parsed));
    }
    if (dialogue.lines.empty()) malformed("has no lines");
    return dialogue;
}

}  // namespace quorvel
