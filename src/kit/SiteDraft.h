#pragma once

#include "kit/Site.h"
#include "kit/SiteProtocol.h"

#include <QString>

#include <optional>

class ObjectStore;
class SecretStore;

// The form value of the site editor: every field of a site plus its password and
// key passphrase. Compared field by field.
struct SiteDraft {
    QString name;
    SiteProtocol siteProtocol = SiteProtocol::sftp;
    QString host;
    qint64 port = 22;
    QString user;
    SiteAuth auth = SiteAuth::password;
    QString password;
    QString keyPath;
    QString passphrase;
    QString localFolder;
    QString remoteFolder;
    bool passiveMode = true;
    QString basePath;
    // The saved password or passphrase is there but could not be read (a
    // locked keyring): it reads as "", and saving leaves it as it is unless a
    // new one was typed.
    bool passwordUnread = false;
    bool passphraseUnread = false;

    SiteDraft() = default;
    // Loads a saved site and its two secrets (missing ones read as "").
    SiteDraft(const Site& site, const SecretStore& secrets);

    bool canSave() const;
    // Key login applies to SSH protocols only.
    SiteAuth effectiveAuth() const;
    // Called after the protocol picker changed from `from` to `to`.
    void changeProtocol(SiteProtocol to, SiteProtocol from);
    // Reads `basePath` as a pasted WebDAV address and spreads it over the
    // fields; false (and nothing changed) when it is not one.
    bool takeWebDAVURL();

    // Writes the draft into `site` (a new site when none) and its secrets, in one
    // step: when any write fails, the store is left as it was and the secrets
    // written so far are put back. Returns the stored site. Throws the store's
    // or the secret store's error.
    Site save(const std::optional<Site>& site, ObjectStore& store, SecretStore& secrets) const;

    bool operator==(const SiteDraft& other) const = default;
};
