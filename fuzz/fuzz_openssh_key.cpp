#include "FuzzInput.h"
#include "net/OpenSSHKey.h"

#include <cstdlib>

namespace {

// The bytes in the armour of an OpenSSH key file, base64 in lines of `width`
// characters (0: one line), ended as `lineEnd`.
QByteArray armoured(const QByteArray& bytes, qsizetype width, const QByteArray& lineEnd)
{
    const QByteArray base64 = bytes.toBase64();
    QByteArray text = "-----BEGIN OPENSSH PRIVATE KEY-----" + lineEnd;
    for (qsizetype at = 0; at < base64.size(); at += width > 0 ? width : base64.size())
        text += base64.mid(at, width > 0 ? width : -1) + lineEnd;
    return text + "-----END OPENSSH PRIVATE KEY-----" + lineEnd;
}

} // namespace

// The binary key inside the armour: what it says does not depend on how the
// armour is laid out, and it says something only about an OpenSSH key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const std::optional<OpenSSHKey::Header> header = OpenSSHKey::readHeader(armoured(bytes, 70, "\n"));
    if (header && !bytes.startsWith(QByteArray("openssh-key-v1", 15)))
        std::abort();
    for (const auto& [width, lineEnd] : {std::pair<qsizetype, QByteArray> {64, "\r\n"}, {0, "\n"}}) {
        const std::optional<OpenSSHKey::Header> other = OpenSSHKey::readHeader(armoured(bytes, width, lineEnd));
        if (other.has_value() != header.has_value()
            || (other && (other->keyType != header->keyType || other->encrypted != header->encrypted)))
            std::abort();
    }
    return 0;
}
