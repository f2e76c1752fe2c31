#pragma once

#include "net/SSHSession.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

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

// One question of a keyboard-interactive round, and how a password site
// answers a round: none asked, with nothing; one hidden question for a
// password, with the password, once (the same question again means it was
// refused); anything else asks for more than a password.
struct Prompt {
    QString text;
    bool echo = false;
};
struct PromptReply {
    enum class Outcome { answer, refused, needsMore } outcome = Outcome::answer;
    QStringList answers;
};
PromptReply answer(const QList<Prompt>& prompts, const QString& password, std::optional<QString>& answered);

}
