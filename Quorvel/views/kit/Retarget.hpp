#pragma once

#include <QObject>
#include <QPointer>

namespace quorvel {

// Points a view model's source at `next`, dropping what `receiver` had connected to the old one.
// False when the source stays the same.
template <class Source>
bool retarget(QPointer<Source>& current, Source* next, const QObject* receiver) {
    if (current == next) return false;
    if (current) QObject::disconnect(current, nullptr, receiver, nullptr);
    current = next;
    return true;
}

}  // namespace quorvel
