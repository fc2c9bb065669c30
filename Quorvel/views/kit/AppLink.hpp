#pragma once

#include <initializer_list>
#include <vector>

#include <QMetaObject>
#include <QPointer>

#include "Quorvel/app/AppModel.hpp"

namespace quorvel {

// A view model's hold on the application model it follows: the model, and the connections made to it
// and to its parts, all dropped together when the view model follows another one or none.
class AppLink {
public:
    operator AppModel*() const { return app_; }
    AppModel* operator->() const { return app_; }

    // Holds `next`, with none of the connections made before; false, keeping them, when it is the same.
    bool retarget(AppModel* next);
    // Connections to the model held, or to its parts, kept until the next retarget.
    void keep(std::initializer_list<QMetaObject::Connection> connections);

private:
    void drop();

    QPointer<AppModel> app_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace quorvel
