/*
 * Holds a file's permission bits as one number that can be edited bit by bit or as octal text. The
 * enumerations pick a bit, and their raw values can be turned back into cases with a range check.
 */
#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

// Editable permission bits (at most 0o7777) behind the properties sheet.
struct Permissions {
    Q_DECLARE_TR_FUNCTIONS(Permissions)
public:
    // The numbers enter the bit arithmetic and the raw range checks, so renumbering would address
    // other bits.
    enum class Who { owner = 0, group = 1, others = 2 };
    enum class Access { read = 0, write = 1, execute = 2 };

    static constexpr Who allWho[] = {Who::owner, Who::group, Who::others};
    static constexpr Access allAccess[] = {Access::read, Access::write, Access::execute};
    static QString title(Who who);
    static QString title(Access access);
    static std::optional<Who> whoFromRaw(int raw);
    static std::optional<Access> accessFromRaw(int raw);

    Permissions() = default;
    // Drops file type bits: 0100644 becomes 0644.
    explicit Permissions(quint32 mode)
        : mode(mode & 07777u)
    {
    }
    // Three or four octal digits after trimming spaces and tabs.
    static std::optional<Permissions> fromOctal(const QString& text);

    QString octal() const;
    bool get(Who who, Access access) const;
    void set(Who who, Access access, bool on);

    bool operator==(const Permissions&) const = default;

    quint32 mode = 0;
};
