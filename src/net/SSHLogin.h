#pragma once

#include "net/SSHSession.h"

#include <QCoreApplication>
#include <QString>

#include <optional>
#include <variant>

// The login material of an SSH site: a password, or a private-key file (the
// path as the user entered it, "~" allowed) with its passphrase when one is saved.
struct SFTPLogin {
    struct Password {
        QString password;
    };
    struct KeyFile {
        QString path;
        std::optional<QString> passphrase;
    };
    std::variant<Password, KeyFile> value;

    static SFTPLogin password(QString password) { return {Password {std::move(password)}}; }
    static SFTPLogin keyFile(QString path, std::optional<QString> passphrase = std::nullopt)
    {
        return {KeyFile {std::move(path), std::move(passphrase)}};
    }
};

namespace SSHLogin {

// The login for user: a password, or an OpenSSH-format Ed25519 or RSA key
// read (and decrypted) from its file. Throws FileSystemError with the
// sentence the user sees; reads no network.
SSHAuthentication authentication(const QString& user, const SFTPLogin& login);

}
