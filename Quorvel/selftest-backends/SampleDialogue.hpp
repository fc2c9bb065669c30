#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace quorvel {

// The written dialogue the sample meeting was spoken from, with the moments its voices said each
// line and word. Read from the JSON the sample's script writes beside the recording.
struct SampleDialogue {
    struct Word {
        std::string word;
        double start = 0;  // seconds
        double end = 0;
    };
    struct Line {
        int speaker = 0;
        double start = 0;
        double end = 0;
        std::string text;
        std::vector<Word> words;
    };

    static constexpr qsizetype maxFileBytes = 16 * 1024 * 1024;
    // The copy built into the test variant of the application.
    static constexpr const char* builtInFile = ":/quorvel/selftest/SampleMeeting.json";

    double duration = 0;
    std::vector<Line> lines;

    // Throws platform::ModelLoadError when the file is missing, too large or not a dialogue.
    static SampleDialogue fromFile(const QString& path);
    static SampleDialogue fromJson(const QByteArray& json);
};

}  // namespace quorvel
