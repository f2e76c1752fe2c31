#pragma once

#include <QString>

#include <initializer_list>
#include <optional>

// The case of a stored enumeration whose raw text is exactly `raw`; none for
// any other text, so each reader can apply its own default.
template <typename Enum>
std::optional<Enum> caseWithRawValue(std::initializer_list<Enum> cases, QString (*rawValue)(Enum), const QString& raw)
{
    for (Enum value : cases) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}
