/*
 * Converts permission modes between octal text, single who/access bits and translated labels.
 * Reading and changing a bit both go through bitFor, so the two agree on its position. Parsing and
 * the raw conversions return nothing for input outside their range.
 */
#include "kit/Permissions.h"

#include "kit/FileEntry.h"

namespace {
quint32 bitFor(Permissions::Who who, Permissions::Access access)
{
    // Owner write is (2 - 0) * 3 + (2 - 1) = 7, and 1 << 7 is 0200; others execute is bit 0.
    return 1u << ((2 - int(who)) * 3 + (2 - int(access)));
}
} // namespace

QString Permissions::title(Who who)
{
    switch (who) {
    case Who::owner: return tr("Owner");
    case Who::group: return tr("Group");
    case Who::others: return tr("Others");
    }
    return {};
}

QString Permissions::title(Access access)
{
    switch (access) {
    case Access::read: return tr("Read");
    case Access::write: return tr("Write");
    case Access::execute: return tr("Execute");
    }
    return {};
}

std::optional<Permissions::Who> Permissions::whoFromRaw(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return Who(raw);
}

std::optional<Permissions::Access> Permissions::accessFromRaw(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return Access(raw);
}

std::optional<Permissions> Permissions::fromOctal(const QString& text)
{
    const QString t = RemotePath::trimmedSpaces(text);
    if (t.size() != 3 && t.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return std::nullopt;
        // For "755" the value grows 7, 61, 493, which is 0755.
        value = value * 8 + quint32(c.unicode() - '0');
    }
    return Permissions(value);
}

QString Permissions::octal() const
{
    // Special bits need the fourth digit: 04755 gives "4755", while 5 is padded to "005".
    const int width = mode < 01000u ? 3 : 4;
    return QStringLiteral("%1").arg(mode, width, 8, QLatin1Char('0'));
}

bool Permissions::get(Who who, Access access) const
{
    return (mode & bitFor(who, access)) != 0;
}

void Permissions::set(Who who, Access access, bool on)
{
    // bitFor reaches only the low nine bits, so setuid, setgid and sticky keep their state.
    if (on)
        mode |= bitFor(who, access);
    else
        mode &= ~bitFor(who, access);
}
