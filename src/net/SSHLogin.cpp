/*
 * Prepares what a site logs in with and decides how a password answers the server's questions. A
 * password passes straight through; a key file is checked in steps, from size and encoding over
 * its header to the import by libssh, so that a missing passphrase gets its own message.
 */
#include "net/SSHLogin.h"

#include "kit/FileSystemError.h"
#include "kit/LocalFileSystem.h"
#include "net/OpenSSHKey.h"

#include <libssh/libssh.h>

#include <QFile>
#include <QStringDecoder>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SSHLogin", text);
}

} // namespace

namespace SSHLogin {

SSHAuthentication authentication(const QString& user, const SFTPLogin& login)
{
    if (const auto* password = std::get_if<SFTPLogin::Password>(&login.value))
        return {user, password->password};

    const auto& keyFile = std::get<SFTPLogin::KeyFile>(login.value);
    const QString cannotRead = tr("Velmora can’t read the key file “%1”.").arg(RemotePath::name(keyFile.path));
    QFile file(LocalFileSystem::expandTilde(keyFile.path));
    // A key file is a few kilobytes; anything far larger is no key.
    constexpr qint64 limit = 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(cannotRead);
    // Asking for one byte more than the limit shows that a file is too large without reading all
    // of it.
    const QByteArray text = file.read(limit + 1);
    if (text.size() > limit || file.error() != QFileDevice::NoError)
        throw FileSystemError(cannotRead);
    // Decoded only to find invalid UTF-8. A zero byte is refused as well, since libssh takes the
    // text as a C string and would stop there.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = utf8.decode(text);
    if (utf8.hasError() || text.contains('\0'))
        throw FileSystemError(cannotRead);

    const FileSystemError notUsable(tr("The key file isn’t an Ed25519 or RSA key in OpenSSH format, or the passphrase is wrong."));
    const auto header = OpenSSHKey::readHeader(text);
    if (!header)
        throw notUsable;
    // The type named in the header is compared below with that of the imported key; the two must
    // agree.
    enum ssh_keytypes_e expected = SSH_KEYTYPE_UNKNOWN;
    if (header->keyType == QLatin1String("ssh-ed25519"))
        expected = SSH_KEYTYPE_ED25519;
    else if (header->keyType == QLatin1String("ssh-rsa"))
        expected = SSH_KEYTYPE_RSA;
    else
        throw notUsable;

    const QByteArray passphrase = keyFile.passphrase.value_or(QString()).toUtf8();
    if (header->encrypted && passphrase.isEmpty())
        throw FileSystemError(tr("The key file needs its passphrase. Add it in the site’s settings."));

    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(
        text.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData(), nullptr, nullptr, &key);
    // Owned before the checks, so a throw below still frees the key.
    SSHKey owned(key, [](ssh_key_struct* k) { ssh_key_free(k); });
    if (rc != SSH_OK || !key || ssh_key_type(key) != expected || !ssh_key_is_private(key))
        throw notUsable;
    return {user, owned};
}

// The caller keeps answered from round to round. “Password:” gets the password first; “Password:”
// again means refused, while “New password:” after it means needsMore.
PromptReply answer(const QList<Prompt>& prompts, const QString& password, std::optional<QString>& answered)
{
    using Outcome = PromptReply::Outcome;
    // The default reply is an answer with no texts, so the exchange goes on.
    if (prompts.isEmpty())
        return {};
    const Prompt& only = prompts.front();
    if (prompts.size() > 1 || only.echo || !only.text.contains(QLatin1String("password"), Qt::CaseInsensitive))
        return {Outcome::needsMore, {}};
    if (answered)
        return {*answered == only.text ? Outcome::refused : Outcome::needsMore, {}};
    answered = only.text;
    return {Outcome::answer, {password}};
}

} // namespace SSHLogin
