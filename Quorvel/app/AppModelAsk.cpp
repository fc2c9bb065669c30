/*
 * Answers a question from the stored library in the background and keeps the answers, newest
 * first, with a flag that is set while a question is being worked on.
 */
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/ClaudeClientFactory.hpp"
#include "QuorvelKit/claude/ClaudeAnswerGenerator.hpp"
#include "QuorvelKit/search/AskEngine.hpp"

namespace quorvel {

void AppModel::ask(const QString& question, std::function<void(const AskAnswer&)> done) {
    const auto trimmed = question.trimmed().toStdString();
    setAsking(true);
    std::shared_ptr<const RemoteAnswerGenerating> remote;
    // With the setting off the key is not even read.
    if (settings_->useClaudeForAsk())
        if (auto client = makeClaudeClient(*keys_)) remote = std::make_shared<const ClaudeAnswerGenerator>(client);
    // With the setting off, or when no client could be made, remote is still null here and the
    // engine is built without it.
    auto engine = std::make_shared<AskEngine>(*store_, *search_, std::move(remote));
    engine->maxClaims = askMaxClaims;
    engine->minimumScore = askMinimumScore;
    engine->strongSimilarity = askStrongSimilarity;
    // A question always covers the whole library, whatever the list shows.
    runInBackground([engine, trimmed] { return engine->answer(trimmed, SearchFilter{}); },
                    [this, done = std::move(done)](AskAnswer answer) {
                        // The list and the asking flag are both up to date before done runs, so a
                        // callback that reads them sees the finished state.
                        answers_.insert(answers_.begin(), answer);
                        emit answersChanged();
                        setAsking(false);
                        if (done) done(answer);
                    },
                    1);
}

void AppModel::clearAnswers() {
    answers_.clear();
    emit answersChanged();
}

}  // namespace quorvel
