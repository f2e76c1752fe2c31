/*
 * Maps the protocol, login and tag colour values to their raw strings, ports and titles, and raw
 * strings back to values. The tables are indexed by the enum value, so reading searches a table
 * and writing indexes it. A new or moved case must change the enum and its tables together, in the
 * same order.
 */
#include "kit/SiteProtocol.h"

#include <array>

namespace {

// The index of the exact match becomes the enum value: "ftps" sits at 3 and gives ftpsExplicit.
// Text that is not in the table gives nothing.
template <typename Enum, size_t N>
std::optional<Enum> lookUp(const std::array<const char*, N>& raws, const QString& raw)
{
    for (size_t i = 0; i < N; ++i) {
        if (raw == QLatin1String(raws[i]))
            return Enum(typename Enum::Value(i));
    }
    return std::nullopt;
}

// N must be the number of enum cases, as 0 to N - 1 are cast unchecked; the callers take it from
// the table size.
template <typename Enum, size_t N>
QList<Enum> casesOf()
{
    QList<Enum> cases;
    for (size_t i = 0; i < N; ++i)
        cases.append(Enum(typename Enum::Value(i)));
    return cases;
}

constexpr std::array<const char*, 7> protocolRaws = {
    "sftp", "scp", "ftp", "ftps", "ftpsImplicit", "webdavs", "webdav"};
constexpr std::array<int, 7> protocolPorts = {22, 22, 21, 21, 990, 443, 80};
constexpr std::array<const char*, 2> authRaws = {"password", "key"};
constexpr std::array<const char*, 7> colorRaws = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};

} // namespace

std::optional<SiteProtocol> SiteProtocol::fromRawValue(const QString& raw)
{
    return lookUp<SiteProtocol>(protocolRaws, raw);
}

const QList<SiteProtocol>& SiteProtocol::allCases()
{
    // Built on the first call and shared from then on, so the returned reference stays valid.
    static const QList<SiteProtocol> cases = casesOf<SiteProtocol, protocolRaws.size()>();
    return cases;
}

QString SiteProtocol::rawValue() const
{
    return QString::fromLatin1(protocolRaws[m_value]);
}

QString SiteProtocol::title() const
{
    switch (m_value) {
    case sftp: return QStringLiteral("SFTP");
    case scp: return QStringLiteral("SCP");
    case ftp: return QStringLiteral("FTP");
    case ftpsExplicit: return tr("FTPS (explicit)");
    case ftpsImplicit: return tr("FTPS (implicit)");
    case webdavs: return tr("WebDAV (HTTPS)");
    case webdav: return tr("WebDAV (HTTP)");
    }
    return {};
}

int SiteProtocol::defaultPort() const
{
    return protocolPorts[m_value];
}

std::optional<SiteAuth> SiteAuth::fromRawValue(const QString& raw)
{
    return lookUp<SiteAuth>(authRaws, raw);
}

const QList<SiteAuth>& SiteAuth::allCases()
{
    static const QList<SiteAuth> cases = casesOf<SiteAuth, authRaws.size()>();
    return cases;
}

QString SiteAuth::rawValue() const
{
    return QString::fromLatin1(authRaws[m_value]);
}

QString SiteAuth::title() const
{
    return m_value == key ? tr("Key File") : tr("Password");
}

std::optional<TagColor> TagColor::fromRawValue(const QString& raw)
{
    return lookUp<TagColor>(colorRaws, raw);
}

const QList<TagColor>& TagColor::allCases()
{
    static const QList<TagColor> cases = casesOf<TagColor, colorRaws.size()>();
    return cases;
}

QString TagColor::rawValue() const
{
    return QString::fromLatin1(colorRaws[m_value]);
}

QString TagColor::title() const
{
    switch (m_value) {
    case red: return tr("Red");
    case orange: return tr("Orange");
    case yellow: return tr("Yellow");
    case green: return tr("Green");
    case blue: return tr("Blue");
    case purple: return tr("Purple");
    // Gray leaves the switch to share the final return, which also covers a value outside the
    // enum.
    case gray: break;
    }
    return tr("Gray");
}
