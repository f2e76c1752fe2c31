#pragma once

#include <QString>

#include <optional>

enum class TransferDirection {
    // Local disk to the connected server.
    upload,
    // Connected server to the local disk.
    download,
};

// One requested copy or move. `destination` is the path the copied item itself
// will have on the other side, not the folder that receives it.
struct TransferJob {
    TransferDirection direction = TransferDirection::upload;
    QString source;
    QString destination;
    bool isDirectory = false;
    // A move: the source goes once the whole copy succeeded.
    bool deleteSource = false;
    // Whether a later run may continue where an earlier one stopped.
    bool canResume = false;

    // Display name of the item: the last component of the source.
    QString name() const;

    bool operator==(const TransferJob& other) const = default;

    static QString rawValue(TransferDirection direction);
    static std::optional<TransferDirection> directionFromRaw(const QString& raw);
};

size_t qHash(const TransferJob& job, size_t seed = 0);
