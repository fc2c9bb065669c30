/*
 * Keeps two flags in step with the app model: whether the library is empty, and whether the
 * sidebar is on the ask item, which picks the hint. setApp connects the model's signals and then
 * refreshes both flags, each of which signals only when it flips.
 */
#include "Quorvel/views/DetailPlaceholderModel.hpp"

namespace quorvel {

DetailPlaceholderModel::DetailPlaceholderModel(QObject* parent) : QObject(parent) {}

void DetailPlaceholderModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app, &AppModel::meetingsChanged, this, &DetailPlaceholderModel::followLibrary),
            connect(app, &AppModel::sidebarSelectionChanged, this, &DetailPlaceholderModel::followSelection),
        });
    }
    emit appChanged();
    followLibrary();
    followSelection();
}

void DetailPlaceholderModel::importSample() {
    if (app_) app_->importSample();
}

void DetailPlaceholderModel::followLibrary() {
    // No model counts as an empty library, matching the flag's initial value.
    const bool empty = !app_ || app_->meetings().empty();
    if (empty == libraryIsEmpty_) return;
    libraryIsEmpty_ = empty;
    emit libraryIsEmptyChanged();
}

void DetailPlaceholderModel::followSelection() {
    const bool asking = app_ && app_->sidebarSelection() == SidebarItem::ask();
    if (asking == asking_) return;
    asking_ = asking;
    emit hintChanged();
}

}  // namespace quorvel
