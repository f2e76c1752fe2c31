#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the unencrypted header of an OpenSSH-format private key says.
namespace OpenSSHKey {

struct Header {
    // The public key's type, such as "ssh-ed25519" or "ssh-rsa".
    QString keyType;
    // Whether the private part is encrypted with a passphrase.
    bool encrypted = false;
};

// Nothing when the text is no "OPENSSH PRIVATE KEY" (PEM, PKCS#8, PuTTY and
// other formats) or its header is damaged.
std::optional<Header> readHeader(const QByteArray& text);

}
