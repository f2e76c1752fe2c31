#pragma once

// The bytes libFuzzer hands a target, as the parsers take them.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>

inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Text as a listing or a file arrives: UTF-8, any damage replaced.
inline QString fuzzText(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A fixed "now", so that a crash found once is found again.
inline QDateTime fuzzNow()
{
    return QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
}
