/*
 * Computes transfer rates and estimates and words them for the current locale. Sizes and speeds
 * share one path: speedText cuts the rate to whole bytes, bytes splits off the sign, and
 * magnitudeText picks the unit and rounds. remainingText accepts the same kind of optional that
 * secondsLeft returns, so a missing estimate ends as empty text.
 */
#include "kit/TransferMath.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <limits>

namespace TransferMath {

double speed(qint64 bytes, double seconds)
{
    // Negated because every ordered comparison with NaN is false; `seconds <= 0` would let NaN
    // through to the division.
    if (!(seconds > 0))
        return 0;
    return double(bytes) / seconds;
}

qint64 saturatingSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

std::optional<double> secondsLeft(qint64 total, qint64 done, double bytesPerSecond)
{
    if (!(bytesPerSecond > 0) || total < done)
        return std::nullopt;
    // Converted before subtracting, so a negative done cannot overflow the integer range.
    return (double(total) - double(done)) / bytesPerSecond;
}

namespace {

QString unitText(int power, const QString& number)
{
    switch (power) {
    case 1: return QCoreApplication::translate("TransferMath", "%1 kB").arg(number);
    case 2: return QCoreApplication::translate("TransferMath", "%1 MB").arg(number);
    case 3: return QCoreApplication::translate("TransferMath", "%1 GB").arg(number);
    case 4: return QCoreApplication::translate("TransferMath", "%1 TB").arg(number);
    case 5: return QCoreApplication::translate("TransferMath", "%1 PB").arg(number);
    default: return QCoreApplication::translate("TransferMath", "%1 EB").arg(number);
    }
}

// Kilobytes whole, megabytes with one decimal, larger units with two; zeros
// after the point are dropped.
int decimalsFor(int power)
{
    return power == 1 ? 0 : power == 2 ? 1 : 2;
}

QString magnitudeText(quint64 count)
{
    if (count < 1000) {
        const QString number = QLocale().toString(qulonglong(count));
        return count == 1 ? QCoreApplication::translate("TransferMath", "%1 byte").arg(number)
                          : QCoreApplication::translate("TransferMath", "%1 bytes").arg(number);
    }
    int power = 0;
    double scaled = double(count);
    while (scaled >= 1000 && power < 6) {
        scaled /= 1000;
        ++power;
    }
    int decimals = decimalsFor(power);
    double factor = std::pow(10.0, decimals);
    double rounded = std::round(scaled * factor) / factor;
    // Rounding can reach the next unit: 999,600 bytes scale to 999.6, which rounds to 1000 kB, so
    // the value is scaled once more and shown as "1 MB".
    if (rounded >= 1000 && power < 6) {
        ++power;
        scaled /= 1000;
        decimals = decimalsFor(power);
        factor = std::pow(10.0, decimals);
        rounded = std::round(scaled * factor) / factor;
    }
    QString number = QLocale().toString(rounded, 'f', decimals);
    // Whole numbers skip the trimming, or "100" would shrink to "1". With decimals, "2.0" loses
    // its zero and then the point.
    if (decimals > 0) {
        const QString point = QLocale().decimalPoint();
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return unitText(power, number);
}

} // namespace

QString bytes(qint64 count)
{
    if (count < 0) {
        // Magnitude as unsigned, so the lowest value has one too.
        const quint64 magnitude = quint64(0) - quint64(count);
        return QLocale().negativeSign() + magnitudeText(magnitude);
    }
    return magnitudeText(quint64(count));
}

QString speedText(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0))
        return QString();
    // As a double this literal becomes 2^63, one above the largest qint64, so the test below needs
    // >= to keep the cast in range.
    constexpr double limit = 9223372036854775807.0;
    const qint64 whole = bytesPerSecond >= limit ? std::numeric_limits<qint64>::max() : qint64(bytesPerSecond);
    return bytes(whole) + QStringLiteral("/s");
}

QString remainingText(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return QString();
    const double up = std::ceil(*seconds);
    // Estimates beyond a 64-bit count of seconds say nothing useful.
    if (up >= 9223372036854775807.0)
        return QString();
    // A negative estimate counts as 0, while 0.2 has already been raised to 1.
    const qint64 n = up > 0 ? qint64(up) : 0;
    if (n <= 59)
        return QCoreApplication::translate("TransferMath", "%1 s left").arg(n);
    // Minutes round up here, so 61 s reads as 2 min and 3599 s as 60 min; from an hour on,
    // leftover seconds are dropped.
    if (n <= 3599)
        return QCoreApplication::translate("TransferMath", "%1 min left").arg((n + 59) / 60);
    return QCoreApplication::translate("TransferMath", "%1 h %2 min left").arg(n / 3600).arg((n % 3600) / 60);
}

} // namespace TransferMath
