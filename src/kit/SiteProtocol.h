#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <optional>

// The protocol of a saved site. Stored as its raw string; the case order is the
// order of the protocol picker.
class SiteProtocol {
    Q_DECLARE_TR_FUNCTIONS(SiteProtocol)
public:
    enum Value : quint8 { sftp, scp, ftp, ftpsExplicit, ftpsImplicit, webdavs, webdav };

    constexpr SiteProtocol(Value value = sftp) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // The case whose raw value equals the text exactly (case-sensitive).
    static std::optional<SiteProtocol> fromRawValue(const QString& raw);
    static const QList<SiteProtocol>& allCases();

    QString rawValue() const;
    // "SFTP", "SCP" and "FTP" are never translated; the others are.
    QString title() const;
    int defaultPort() const;
    bool isSSH() const { return m_value == sftp || m_value == scp; }
    bool isFTP() const { return m_value == ftp || m_value == ftpsExplicit || m_value == ftpsImplicit; }
    bool isWebDAV() const { return m_value == webdavs || m_value == webdav; }
    bool usesTLS() const { return m_value == ftpsExplicit || m_value == ftpsImplicit || m_value == webdavs; }

private:
    Value m_value;
};

// How a site logs in: with the password from the secret store, or with a key file.
class SiteAuth {
    Q_DECLARE_TR_FUNCTIONS(SiteAuth)
public:
    enum Value : quint8 { password, key };

    constexpr SiteAuth(Value value = password) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static std::optional<SiteAuth> fromRawValue(const QString& raw);
    static const QList<SiteAuth>& allCases();

    QString rawValue() const;
    QString title() const;

private:
    Value m_value;
};

// The colour of a tag. The case order is the order in which new tags take colours.
class TagColor {
    Q_DECLARE_TR_FUNCTIONS(TagColor)
public:
    enum Value : quint8 { red, orange, yellow, green, blue, purple, gray };

    constexpr TagColor(Value value = blue) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static std::optional<TagColor> fromRawValue(const QString& raw);
    static const QList<TagColor>& allCases();

    QString rawValue() const;
    // The colour's name in the colour menu.
    QString title() const;

private:
    Value m_value;
};

inline size_t qHash(SiteProtocol value, size_t seed = 0) { return ::qHash(int(SiteProtocol::Value(value)), seed); }
inline size_t qHash(SiteAuth value, size_t seed = 0) { return ::qHash(int(SiteAuth::Value(value)), seed); }
inline size_t qHash(TagColor value, size_t seed = 0) { return ::qHash(int(TagColor::Value(value)), seed); }
