#include "FuzzInput.h"
#include "kit/CertificateSummary.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

namespace {

// DER as X.690 has it, walked here on its own terms: one-byte tags, definite
// lengths in the fewest bytes, constructed children that fill their parent,
// SEQUENCE and SET constructed and no other universal type, BOOLEAN, INTEGER,
// BIT STRING and NULL in their single form. Where the input ends: `end`.
bool strictDER(const uint8_t* p, const uint8_t* limit, const uint8_t** end)
{
    if (limit - p < 2 || (p[0] & 0x1F) == 0x1F)
        return false;
    const uint8_t tag = p[0];
    size_t length = p[1];
    const uint8_t* content = p + 2;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || size_t(limit - content) < count || content[0] == 0)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | content[i];
        content += count;
        if (length < 0x80)
            return false;
    }
    if (size_t(limit - content) < length)
        return false;
    const uint8_t* stop = content + length;
    *end = stop;
    const bool universal = (tag & 0xC0) == 0;
    if (tag & 0x20) {
        if (universal && tag != 0x30 && tag != 0x31)
            return false;
        for (const uint8_t* child = content; child < stop;) {
            if (!strictDER(child, stop, &child))
                return false;
        }
        return true;
    }
    if (!universal)
        return true;
    switch (tag) {
    case 0x01: return length == 1 && (content[0] == 0 || content[0] == 0xFF);
    case 0x02:
    case 0x0A:
        return length == 1 || (length > 1 && !(content[0] == 0 && content[1] < 0x80) && !(content[0] == 0xFF && content[1] >= 0x80));
    case 0x03:
        return length >= 1 && content[0] < 8 && (length > 1 || content[0] == 0)
            && (length == 1 || (stop[-1] & ((1 << content[0]) - 1)) == 0);
    case 0x05: return length == 0;
    case 0x10:
    case 0x11: return false;
    default: return true;
    }
}

} // namespace

// What a connection hands over is OpenSSL's encoding of the certificate it
// read. Ours tells the same fingerprint of it (what the user compares) and the
// same pin (what OpenSSL compares the key's hash with, encoding the key
// again); it refuses only bytes that are not DER.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const unsigned char* in = data;
    const std::unique_ptr<X509, decltype(&X509_free)> theirs(d2i_X509(nullptr, &in, long(size)), X509_free);
    if (!theirs || in != data + size)
        return 0;
    unsigned char* encoded = nullptr;
    const int encodedLength = i2d_X509(theirs.get(), &encoded);
    if (encodedLength <= 0)
        std::abort();
    const QByteArray der(reinterpret_cast<const char*>(encoded), encodedLength);
    OPENSSL_free(encoded);
    const std::optional<CertificateSummary> ours = CertificateSummary::fromDER(der);
    if (!ours) {
        const uint8_t* end = nullptr;
        if (strictDER(data, data + size, &end) && end == data + size)
            std::abort();
        return 0;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(theirs.get(), EVP_sha256(), digest, &length);
    const QByteArray fingerprint = QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(':').toUpper();
    if (ours->fingerprint != QString::fromLatin1(fingerprint))
        std::abort();
    unsigned char* key = nullptr;
    const int keyLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(theirs.get()), &key);
    if (keyLength <= 0)
        std::abort();
    EVP_Digest(key, size_t(keyLength), digest, &length, EVP_sha256(), nullptr);
    OPENSSL_free(key);
    const QByteArray pin = QByteArray(reinterpret_cast<const char*>(digest), int(length)).toBase64();
    if (ours->publicKeySHA256 != QString::fromLatin1(pin))
        std::abort();
    return 0;
}
