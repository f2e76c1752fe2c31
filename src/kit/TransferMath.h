#pragma once

#include <QString>

#include <optional>

// Texts of sizes, speeds and remaining times for the queue, the file table and
// the sync sheet. Pure functions.
namespace TransferMath {

// a + b, held at the ends of the range instead of overflowing: byte counts
// added up from what servers state.
qint64 saturatingSum(qint64 a, qint64 b);

// bytes / seconds, or 0 when seconds is not above 0 (or not a number).
double speed(qint64 bytes, double seconds);
// (total - done) / bytesPerSecond; nothing when the speed is not above 0 or
// done exceeds total.
std::optional<double> secondsLeft(qint64 total, qint64 done, double bytesPerSecond);

// The one formatter of every size and speed: decimal units as file managers
// show file sizes ("999 bytes", "12 kB", "1.5 MB", "2.25 GB").
QString bytes(qint64 count);
// "<bytes>/s", or empty when the speed is not above 0.
QString speedText(double bytesPerSecond);
// "12 s left", "3 min left", "1 h 5 min left", or empty for nothing or a
// value that is not finite.
QString remainingText(std::optional<double> seconds);

}
