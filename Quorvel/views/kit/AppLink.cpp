/*
 * Swaps the followed model and cuts the stored connections with it.
 */
#include "AppLink.hpp"

namespace quorvel {

bool AppLink::retarget(AppModel* next) {
    if (app_ == next) return false;
    drop();
    app_ = next;
    return true;
}

void AppLink::keep(std::initializer_list<QMetaObject::Connection> connections) {
    connections_.insert(connections_.end(), connections.begin(), connections.end());
}

void AppLink::drop() {
    // Disconnecting by handle needs no live model, and a handle already cut is ignored.
    for (const auto& connection : connections_) QObject::disconnect(connection);
    connections_.clear();
}

}  // namespace quorvel
