#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Quorvel/views/MeetingDetailData.hpp"
#include "Quorvel/views/kit/KeyedListModel.hpp"
#include "QuorvelKit/library/Speaker.hpp"

namespace quorvel {

// The speakers of the shown meeting as chips, and the one rename popover that may be open: for which
// speaker, the typed name and the names of known voices to pick from.
class SpeakerChipsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::MeetingDetailData* detail READ detail WRITE setDetail NOTIFY detailChanged)
    // The key of the speaker whose popover is open; empty while none is.
    Q_PROPERTY(QString renamingKey READ renamingKey NOTIFY renamingChanged)
    Q_PROPERTY(QString popoverTitle READ popoverTitle NOTIFY renamingChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY draftChanged)
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY suggestionsChanged)

public:
    enum Role { keyRole = Qt::UserRole + 1, nameRole, colorIndexRole, symbolRole, symbolHelpRole };

    static constexpr int maxSuggestions = 4;
    static constexpr const char* recognizedSymbol = "waveform.badge.checkmark";
    static constexpr const char* unnamedSymbol = "pencil";
    static constexpr const char* recognizedHelp = "Recognized by voice";

    // Known names not already used by a speaker of this meeting (case-insensitively) that contain the
    // draft, when there is one, in any case, the dotted and dotless i's as one letter; at most four, in the
    // known names' order.
    static QStringList suggestions(const std::vector<std::string>& knownNames, const std::vector<Speaker>& speakers,
                                   const QString& draft);
    // "Who is <name>?"
    static QString popoverTitle(const std::string& name);
    // A name typed by the user or recognized from a voice; a default name is never offered for editing.
    static QString initialDraft(const Speaker& speaker);
    // Spaces and tabs at the ends don't count; line breaks do.
    static bool canRename(const QString& draft);

    explicit SpeakerChipsModel(QObject* parent = nullptr);

    MeetingDetailData* detail() const { return detail_; }
    void setDetail(MeetingDetailData* detail);

    QString renamingKey() const;
    QString popoverTitle() const;
    QString draft() const { return draft_; }
    void setDraft(const QString& draft);
    bool canRename() const { return canRename(draft_); }
    QStringList suggestions() const { return suggestions_; }

    // Opens the popover of the speaker with that key.
    Q_INVOKABLE void beginRename(const QString& key);
    // Closes the popover; the draft stays.
    Q_INVOKABLE void cancelRename();
    // Sends the draft as it is (the model trims it and ignores a blank one) and closes the popover.
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void applySuggestion(const QString& name);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void detailChanged();
    void renamingChanged();
    void draftChanged();
    void suggestionsChanged();

private:
    void followApp();
    void reloadSpeakers();
    void updateSuggestions();
    void setRenaming(std::optional<Speaker> speaker);

    QPointer<MeetingDetailData> detail_;
    AppLink followedApp_;
    std::vector<Speaker> speakers_;
    std::optional<Speaker> renaming_;
    QString draft_;
    QStringList suggestions_;
};

}  // namespace quorvel
