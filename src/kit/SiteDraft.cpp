/*
 * Carries a site through the editor: the stored site and its two secrets become a draft, the draft
 * is checked and adjusted, and save() writes it back to both stores. The secrets are kept under
 * accounts derived from the site's uid, apart from the site's own fields. The unread flags set
 * while loading decide in save() whether a secret that was not typed anew is written at all.
 */
#include "kit/SiteDraft.h"

#include "kit/FileEntry.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

// Gives nothing when the unescaped bytes are not valid UTF-8: "%C3%A9" becomes "é", while "%FF"
// fails and the callers keep the encoded text.
std::optional<QString> percentDecoded(const QString& encoded)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toUtf8());
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Asked only after the assignment to QString, because decode() converts lazily.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A secret as it was before this save wrote it, to put back on failure.
struct PriorSecret {
    QString account;
    std::optional<QString> value;
};

// Reads the old value first and records it only after set() has returned, so a throw from either
// call leaves no entry for this account.
void writeSecret(SecretStore& secrets, const QString& account, const std::optional<QString>& value,
    QList<PriorSecret>& written)
{
    PriorSecret prior {account, secrets.get(account)};
    secrets.set(value, account);
    written.append(std::move(prior));
}

} // namespace

SiteDraft::SiteDraft(const Site& site, const SecretStore& secrets)
    : name(site.name)
    , siteProtocol(site.siteProtocol())
    , host(site.host)
    , port(site.port)
    , user(site.user)
    , auth(site.auth())
    , keyPath(site.keyPath)
    , localFolder(site.localFolder)
    , remoteFolder(site.remoteFolder)
    , passiveMode(site.passiveMode)
    , basePath(site.basePath)
{
    const auto load = [&secrets](const QString& account, QString& value, bool& unread) {
        SecretReading reading = secrets.read(account);
        value = std::move(reading.value);
        // Said in the editor; saving leaves the secret alone.
        unread = reading.outcome == SecretReading::Outcome::unreadable;
    };
    load(SecretAccount::password(site.uid), password, passwordUnread);
    load(SecretAccount::passphrase(site.uid), passphrase, passphraseUnread);
}

bool SiteDraft::canSave() const
{
    if (RemotePath::trimmedSpaces(host).isEmpty())
        return false;
    if (RemotePath::trimmedSpaces(user).isEmpty())
        return false;
    if (port < 1 || port > 65535)
        return false;
    if (auth == SiteAuth::key && keyPath.isEmpty())
        return false;
    return true;
}

SiteAuth SiteDraft::effectiveAuth() const
{
    return siteProtocol.isSSH() ? auth : SiteAuth(SiteAuth::password);
}

void SiteDraft::changeProtocol(SiteProtocol to, SiteProtocol from)
{
    // A port that is not the old default stays: from SFTP to FTP 22 becomes 21, but 2222 is kept.
    if (port == from.defaultPort())
        port = to.defaultPort();
    if (!to.isSSH())
        auth = SiteAuth::password;
}

bool SiteDraft::takeWebDAVURL()
{
    const QUrl url(RemotePath::trimmedSpaces(basePath), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    const QString address = url.host();
    if (address.isEmpty())
        return false;

    // Fields change only from here on, after the last check that can fail. The protocol is set
    // first because its default stands in for a port the address lacks, such as 443 for https.
    siteProtocol = scheme == QLatin1String("https") ? SiteProtocol::webdavs : SiteProtocol::webdav;
    host = address;
    port = url.port(siteProtocol.defaultPort());
    const QString encodedUser = url.userName(QUrl::FullyEncoded);
    if (!encodedUser.isEmpty())
        user = percentDecoded(encodedUser).value_or(encodedUser);
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    basePath = percentDecoded(encodedPath).value_or(encodedPath);
    return true;
}

Site SiteDraft::save(const std::optional<Site>& existing, ObjectStore& store, SecretStore& secrets) const
{
    ObjectStore::Transaction transaction(store);
    Site site;
    if (existing) {
        site = *existing;
        // Write over the stored state, so a folder or tag change made
        // elsewhere since the editor opened is kept.
        if (existing->isStored()) {
            // If the store no longer has the site, the copy passed in is used.
            if (auto current = store.siteWithID(existing->id))
                site = std::move(*current);
        }
    }
    // Outside SSH this is password login whatever auth holds, so the key path below is then stored
    // empty.
    const SiteAuth login = effectiveAuth();
    site.name = RemotePath::trimmedSpaces(name);
    site.protocolID = siteProtocol.rawValue();
    site.host = RemotePath::trimmedSpaces(host);
    site.port = port;
    site.user = RemotePath::trimmedSpaces(user);
    site.authID = login.rawValue();
    site.keyPath = login == SiteAuth::key ? keyPath : QString();
    site.localFolder = localFolder;
    site.remoteFolder = remoteFolder;
    site.passiveMode = passiveMode;
    site.basePath = siteProtocol.isWebDAV() ? RemotePath::trimmedSpaces(basePath) : QString();
    store.save(site);

    QList<PriorSecret> written;
    try {
        // A secret that could not be read is only ever replaced by a typed one.
        const bool keepPassword = login == SiteAuth::password && !password.isEmpty();
        // With key login, a password that was read is overwritten with no value, while an unread
        // one stays. With password login an empty field does the same, and a typed password is
        // written even over an unread one.
        if (keepPassword || !passwordUnread)
            writeSecret(secrets, SecretAccount::password(site.uid),
                keepPassword ? std::optional<QString>(password) : std::nullopt, written);
        const bool keepPassphrase = login == SiteAuth::key && !passphrase.isEmpty();
        if (keepPassphrase || !passphraseUnread)
            writeSecret(secrets, SecretAccount::passphrase(site.uid),
                keepPassphrase ? std::optional<QString>(passphrase) : std::nullopt, written);
        // Last, and inside the try, so that a failed commit also puts the secrets back.
        transaction.commit();
    } catch (...) {
        // Newest first, so an account written twice would end with its oldest value. One failed
        // restore does not stop the others.
        for (auto prior = written.crbegin(); prior != written.crend(); ++prior) {
            try {
                secrets.set(prior->value, prior->account);
            } catch (...) {
                // The original failure is the one to report.
            }
        }
        throw;
    }
    return site;
}
