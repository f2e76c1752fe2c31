#pragma once

#include <QObject>

// Sets an observed field and notifies through `changed` only when the value
// differs; returns whether it did.
template <typename Owner, typename T>
bool setObserved(Owner* owner, T& field, const T& value, void (Owner::*changed)())
{
    if (field == value)
        return false;
    field = value;
    Q_EMIT(owner->*changed)();
    return true;
}
