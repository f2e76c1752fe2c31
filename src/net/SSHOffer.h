#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <optional>

// What an SSH server offers in its first key-exchange message (KEXINIT), to
// say what did not match when a key exchange fails.
namespace SSHOffer {

struct Lists {
    QStringList keyExchange;
    QStringList hostKey;
    // Client to server, then server to client.
    QStringList ciphers[2];
    QStringList macs[2];
};

// The server's first bytes: its identification line (after any other lines),
// then the KEXINIT packet. Incomplete bytes give `complete` false.
struct Parsed {
    bool complete = false;
    // None when complete but no KEXINIT.
    std::optional<Lists> offer;
};
Parsed parse(QByteArrayView bytes);

enum class Kind { keyExchange, hostKey, cipher, mac };
struct Mismatch {
    Kind kind;
    // The server's names of that kind.
    QStringList offered;
};
// The first kind of algorithm the two sides share none of, in the order the
// key exchange settles them; a MAC only counts without an AEAD cipher.
std::optional<Mismatch> mismatch(const Lists& server, const Lists& client);

}
