/*
 * Feeds hand-built DER and one real certificate to the reader and compares the names, validity,
 * fingerprint and key pin that come out. The helpers nest byte strings from the inside out, so a
 * test can bend one field and keep the lengths around it right. The first tests go through
 * CertificateSummary::fromDER; those named DER call the layer below, where an Element holds
 * offsets and is meaningful only together with the bytes it was read from.
 */
#include "kit/CertificateSummary.h"
#include "kit/DER.h"

#include <QCryptographicHash>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A self-signed P-256 certificate (v3, with extensions) for ftp.example.test.
const QByteArray sampleDER = QByteArray::fromHex(
    "30820250308201f6a00302010202142b67e844d8f5733f3cff6d5c59c4397a71a5ca3b300a06082a8648ce3d04030230"
    "6f3119301706035504030c106674702e6578616d706c652e7465737431153013060355040a0c0c56656c6d6f72612054"
    "657374310b3009060355040613024445310b30090603550405130234323121301f06092a864886f70d01090116126164"
    "6d696e406578616d706c652e74657374301e170d3236313231373031353233375a170d3336313231343031353233375a"
    "306f3119301706035504030c106674702e6578616d706c652e7465737431153013060355040a0c0c56656c6d6f726120"
    "54657374310b3009060355040613024445310b30090603550405130234323121301f06092a864886f70d010901161261"
    "646d696e406578616d706c652e746573743059301306072a8648ce3d020106082a8648ce3d030107034200040a27e7ee"
    "8d18ee981b555587b0d6dd57f349b43e844b555b6da2b173a0da66c5fa38baa6d0a64eb06faca7fe6ab230f0815c2d7f"
    "e65e7670cb31909c6305b58aa370306e301d0603551d0e041604146488f96fb8867c95023c7a8ab86049df4a569de730"
    "1f0603551d230418301680146488f96fb8867c95023c7a8ab86049df4a569de7300f0603551d130101ff040530030101"
    "ff301b0603551d110414301282106674702e6578616d706c652e74657374300a06082a8648ce3d040302034800304502"
    "210099a5ecfd897effbcf181c703077530f77eab1fd43dfbb01e46d5221f32e17454022051a2bcb9b9b1dd1157b7d444"
    "38632eabf43d53532e6117e3d190d98d99c7c3ed");

// DER element with a short or long length, as a certificate writes it.
QByteArray tlv(quint8 tag, const QByteArray& content)
{
    // Lengths take DER's shortest form: 66 is the single byte 42, 200 becomes 81 C8 and 300
    // becomes 82 01 2C. Two length bytes are the most written here, so content must stay below
    // 65536 bytes.
    QByteArray out(1, char(tag));
    const qsizetype n = content.size();
    if (n < 128) {
        out.append(char(n));
    } else if (n < 256) {
        out.append(char(0x81)).append(char(n));
    } else {
        out.append(char(0x82)).append(char(n >> 8)).append(char(n & 0xFF));
    }
    return out + content;
}
QByteArray seq(const QByteArray& content) { return tlv(0x30, content); }
QByteArray set(const QByteArray& content) { return tlv(0x31, content); }
QByteArray oid(const char* hex) { return tlv(0x06, QByteArray::fromHex(hex)); }
QByteArray attribute(const char* oidHex, const QByteArray& value, quint8 stringTag = 0x0C)
{
    return seq(oid(oidHex) + tlv(stringTag, value));
}

// The fields form the signed body in the order given; trailer follows that body inside the outer
// sequence. Left empty, there is no signature at all, and fromDER still accepts the result.
QByteArray certificate(const QList<QByteArray>& tbsFields, const QByteArray& trailer = {})
{
    QByteArray tbs;
    for (const QByteArray& f : tbsFields)
        tbs += f;
    return seq(seq(tbs) + trailer);
}

} // namespace

TEST(CertificateSummary, ReadsARealCertificate)
{
    const auto summary = CertificateSummary::fromDER(sampleDER);
    ASSERT_TRUE(summary);
    const QString name = QStringLiteral(
        "CN=ftp.example.test, O=Velmora Test, C=DE, 85.4.5=42, E=admin@example.test");
    EXPECT_EQ(summary->subject, name);
    EXPECT_EQ(summary->issuer, name);
    EXPECT_EQ(summary->notBefore, QDateTime(QDate(2026, 12, 17), QTime(1, 52, 37), Qt::UTC));
    EXPECT_EQ(summary->notAfter, QDateTime(QDate(2036, 12, 14), QTime(1, 52, 37), Qt::UTC));
    // As openssl prints them for this certificate.
    EXPECT_EQ(summary->fingerprint,
        QStringLiteral("9C:AE:EF:EE:55:31:78:4E:AD:9F:77:02:80:B7:9D:5A:32:AB:44:A6:76:01:3F:A0:24:3D:97:95:BE:A6:F9:26"));
    EXPECT_EQ(summary->publicKeySHA256, QStringLiteral("J4K7Cej40osKQrFzMV04BE7J6joTOxFpXK2lxiroZ64="));
    EXPECT_EQ(CertificateSummary::fromDER(sampleDER), summary);

    // Only the last byte of the signature changes, ED to EC, so the structure stays whole. The
    // certificate still reads, which shows that a summary does not vouch for the signature.
    QByteArray changed = sampleDER;
    changed[changed.size() - 1] = char(changed.back() ^ 1);
    const auto other = CertificateSummary::fromDER(changed);
    ASSERT_TRUE(other);
    EXPECT_NE(other->fingerprint, summary->fingerprint);
    EXPECT_EQ(other->subject, summary->subject);
}

TEST(CertificateSummary, AcceptsTheSkeletonAndVersionOne)
{
    // An outer sequence of 15 bytes, a body of 13, the serial number 02 01 01 and five empty
    // sequences for algorithm, issuer, validity, subject and key: 2 + 2 + 3 + 5 * 2 = 17.
    const QByteArray skeleton = QByteArray::fromHex("300F300D02010130003000300030003000");
    ASSERT_EQ(skeleton.size(), 17);
    const auto summary = CertificateSummary::fromDER(skeleton);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->subject, QString());
    EXPECT_FALSE(summary->notBefore);
    // 32 hash bytes make 64 hex digits and 31 colons.
    EXPECT_EQ(summary->fingerprint.size(), 95);
    EXPECT_EQ(summary->fingerprint, summary->fingerprint.toUpper());
    // The pin covers the key's whole element, tag and length included, so an empty key hashes the
    // two bytes 30 00.
    EXPECT_EQ(summary->publicKeySHA256,
        QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromHex("3000"), QCryptographicHash::Sha256).toBase64()));
    EXPECT_EQ(summary->publicKeySHA256.size(), 44);

    // Version 1 (no [0] field), with trailing bytes that still count for the fingerprint.
    const QByteArray v1 = certificate({tlv(0x02, "\x05"), seq({}), seq(set(attribute("550403", "issuer"))),
                                          seq(tlv(0x17, "491231235959Z") + tlv(0x18, "20300101120000.5Z")),
                                          seq(set(attribute("550403", "subject"))), seq(oid("2A")), seq({})})
        + QByteArray("xx");
    const auto one = CertificateSummary::fromDER(v1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->issuer, QStringLiteral("CN=issuer"));
    EXPECT_EQ(one->subject, QStringLiteral("CN=subject"));
    EXPECT_EQ(one->notBefore, QDateTime(QDate(2049, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(one->notAfter, QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(one->fingerprint,
        QString::fromLatin1(QCryptographicHash::hash(v1, QCryptographicHash::Sha256).toHex(':').toUpper()));
}

TEST(CertificateSummary, RefusesBrokenStructures)
{
    // Only four sequences follow the serial number where five are needed, so the key is missing. A
    // plain count would not notice: with the version there are six fields, as in a complete
    // version 1 body.
    const QByteArray five = certificate({tlv(0xA0, tlv(0x02, "\x02")), tlv(0x02, "\x01"), seq({}), seq({}),
        seq({}), seq({})});
    const QByteArray notSequence = certificate({tlv(0x02, "\x01"), seq({}), tlv(0x04, "x"), seq({}), seq({}), seq({})});
    QByteArray overlong = certificate({tlv(0x02, "\x01"), seq({}), seq({}), seq({}), seq({}), seq({})});
    // The outer length byte goes from 0F to 10 and claims one byte more than there is.
    overlong[1] = char(overlong[1] + 1);
    // The text "0" is the byte 30, a sequence tag without a length. The integer put before the
    // sample makes the first element something other than a sequence.
    const QList<QByteArray> cases = {{}, "0", five, notSequence, overlong, QByteArray::fromHex("3100"),
        tlv(0x02, "\x01") + sampleDER, sampleDER.left(sampleDER.size() - 1)};
    for (const QByteArray& der : cases)
        EXPECT_FALSE(CertificateSummary::fromDER(der)) << der.toHex().constData();
}

// The pin is the hash of the key's bytes, and a TLS library hashes the key as
// it encodes it again: a key in any other than its one encoding would be
// pinned to bytes no connection shows, so its certificate reads as none.
TEST(CertificateSummary, TheKeyIsPinnedOnlyInItsOneEncoding)
{
    const QByteArray algorithm = oid("2A8648CE3D0201") + oid("2A8648CE3D030107");
    const QByteArray point = tlv(0x03, QByteArray::fromHex("0004") + QByteArray(64, '\x11'));
    const QByteArray key = seq(seq(algorithm) + point);
    const QList<QByteArray> fields {tlv(0x02, "\x01"), seq(oid("2A8648CE3D040302")), seq({}), seq({}), seq({})};
    const auto summary = CertificateSummary::fromDER(certificate(fields + QList<QByteArray> {key}));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->publicKeySHA256,
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64()));

    // The 19 bytes of the algorithm fit the short length 13, so 81 13 is a second encoding of the
    // same content.
    const QByteArray longLength = QByteArray("\x30\x81") + char(algorithm.size()) + algorithm;
    // One bit is declared unused, yet the last byte 11 has its lowest bit set; DER wants unused
    // bits to be zero.
    const QByteArray strayBit = tlv(0x03, QByteArray::fromHex("0104") + QByteArray(64, '\x11'));
    for (const QByteArray& other : {seq(longLength + point), seq(seq(algorithm) + strayBit)})
        EXPECT_FALSE(CertificateSummary::fromDER(certificate(fields + QList<QByteArray> {other}))) << other.toHex().constData();
}

// A Name is a SEQUENCE, and DER encodes a SEQUENCE constructed (0x30) only.
// OpenSSL also takes a Name tagged 0x10, and nothing else tagged so; neither
// the pin nor the fingerprint depend on it, and no certificate issuer writes
// one: such bytes are no certificate here.
TEST(CertificateSummary, ANameTaggedAsPrimitiveIsRefused)
{
    // With the version taken off the list, the order is serial number, algorithm, issuer,
    // validity, subject: 2 is the issuer and 4 the subject.
    for (const qsizetype field : {2, 4}) {
        QByteArray changed = sampleDER;
        const auto tbs = DER::read(changed, DER::read(changed, 0)->contentStart);
        QList<DER::Element> parts = DER::children(changed, *tbs);
        parts.removeFirst();
        ASSERT_EQ(parts[field].tag, 0x30);
        // Overwriting the tag in place moves nothing and leaves the lengths right, so the tag is
        // the one reason left to refuse the bytes.
        changed[parts[field].start] = char(0x10);
        EXPECT_FALSE(CertificateSummary::fromDER(changed)) << field;
    }
}

TEST(DER, TellsTheOneEncodingFromOthers)
{
    // An integer has no spare leading byte: 02 02 00 7F fails, while 02 02 00 80 needs its 00 to
    // stay positive. 03 02 07 81 sets a bit among its seven unused ones. A sequence is checked
    // down to its children, so a bad boolean inside spoils it, as does a byte left over. The last
    // row spends two length bytes on 128, for which 81 80 is enough.
    const struct {
        const char* hex;
        bool distinguished;
    } cases[] = {
        {"0500", true}, {"050100", false},
        {"0101ff", true}, {"010101", false}, {"010200ff", false},
        {"020100", true}, {"02020080", true}, {"02020100", true}, {"0200", false}, {"0202007f", false},
        {"0202ff80", false}, {"0a02007f", false},
        {"030100", true}, {"03020780", true}, {"03020781", false}, {"030101", false}, {"03020800", false},
        {"0300", false},
        {"3000", true}, {"3003020100", true}, {"308103020100", false}, {"1000", false}, {"1100", false},
        {"2400", false}, {"3004020100ff", false}, {"30030101ff", true}, {"3003010101", false},
        {"a003020100", true}, {"8001ff", true}, {"1f0100", false},
        {"04820080" "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000", false},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = QByteArray::fromHex(c.hex);
        const auto element = DER::read(bytes, 0);
        // read takes all of these, the wrong ones too: it finds where an element lies, and judging
        // its form is left to isDistinguished.
        ASSERT_TRUE(element) << c.hex;
        EXPECT_EQ(DER::isDistinguished(bytes, *element), c.distinguished) << c.hex;
    }
}

TEST(DER, ReadsLengthsAndStopsAtBrokenChildren)
{
    // The four values are tag, start, start of the content and end. A length longer than needed is
    // read as well: 04 81 02 puts the content at 3 and the end at 3 + 2 = 5.
    EXPECT_EQ(DER::read(QByteArray::fromHex("0403616263"), 0), (DER::Element {0x04, 0, 2, 5}));
    EXPECT_EQ(DER::read(QByteArray::fromHex("0481026162"), 0), (DER::Element {0x04, 0, 3, 5}));
    EXPECT_EQ(DER::read(QByteArray::fromHex("048200016a"), 0), (DER::Element {0x04, 0, 4, 5}));
    for (const char* hex : {"04", "0480", "04850000000001", "040261", "0482", "0481"})
        EXPECT_FALSE(DER::read(QByteArray::fromHex(hex), 0)) << hex;

    // The third child runs past its parent and ends the walk there.
    const QByteArray bytes = QByteArray::fromHex("3008020101020102020501");
    const auto parent = DER::read(bytes, 0);
    ASSERT_TRUE(parent);
    const auto kids = DER::children(bytes, *parent);
    // The parent's content spans 2 to 10. The child at 8 would need 5 bytes from 10 on and end at
    // 15; the two before it are still returned.
    ASSERT_EQ(kids.size(), 2);
    EXPECT_EQ(kids[1], (DER::Element {0x02, 5, 7, 8}));
}

TEST(DER, RendersNamesInCertificateOrder)
{
    // O and OU share one set and are still listed one after the other. The entry that begins with
    // an integer in place of an OID is left out without ending the walk. The byte FF, not valid in
    // UTF-8, becomes U+FFFD.
    const QByteArray bytes = seq(set(attribute("550403", "example")) + set(attribute("55040A", "Org")
        + attribute("55040B", "Unit")) + set(attribute("550406", "DE", 0x13))
        + set(seq(tlv(0x02, "\x01") + tlv(0x0C, "skipped"))) + set(attribute("550405", "123"))
        + set(attribute("550403", "caf\xff", 0x1E)));
    const auto name = DER::read(bytes, 0);
    ASSERT_TRUE(name);
    EXPECT_EQ(DER::name(bytes, *name),
        QStringLiteral("CN=example, O=Org, OU=Unit, C=DE, 85.4.5=123, CN=caf\uFFFD"));
    const QByteArray empty = seq({});
    EXPECT_EQ(DER::name(empty, *DER::read(empty, 0)), QString());
}

TEST(DER, ReadsTimes)
{
    // A two-digit year of 49 gives 2049 and one of 50 gives 1950. Seconds and a closing Z are
    // required. The last row has as many characters as a valid time, 14 and the Z, but é stands in
    // place of the last digit.
    const struct {
        quint8 tag;
        QByteArray text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {0x17, "491231235959Z", QDateTime(QDate(2049, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        {0x17, "500101000000Z", QDateTime(QDate(1950, 1, 1), QTime(0, 0), Qt::UTC)},
        {0x18, "20300101120000.5Z", QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC)},
        {0x18, "2030010112Z", std::nullopt},
        {0x17, "300101120000+0100", std::nullopt},
        {0x17, "3001011200Z", std::nullopt},
        {0x17, "x00101120000Z", std::nullopt},
        {0x18, "20300101120000", std::nullopt},
        {0x04, "20300101120000Z", std::nullopt},
        {0x18, "2030010112000\xc3\xa9Z", std::nullopt},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = tlv(c.tag, c.text);
        EXPECT_EQ(DER::time(bytes, *DER::read(bytes, 0)), c.expected) << c.text.constData();
    }
}
