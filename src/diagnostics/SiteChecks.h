#pragma once

#include "kit/FileSystem.h"

#include <QCoroTask>
#include <QString>

class AppModel;
class ObjectStore;

// Groups S-001 (the site draft's save rule, saving, the password kept out of
// the store files) and S-002 (the host-key question, known_hosts, a refused
// login, connecting). S-002 leaves the model connected to the self-test
// server, which the later groups work on.
namespace SelfTest {

// The SSH sample host and its host key, with the key's fingerprint written
// out (not computed during the run, so the check compares two sources).
inline const QString sampleSSHHost = QStringLiteral("ssh.example.com");
inline const QString sampleHostKey
    = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFcJ7GCKHhnwtzBNL02d4yeY/QPvivy7Iac4+PeSDRRk");
inline const QString sampleHostKeyFingerprint = QStringLiteral("SHA256:qiESo3f/hfGNcvZe8zFh2ytRvOCR/are/BdclEEhsH4");
inline const QString testUser = QStringLiteral("ulvo");

// A connector's answer: the given in-memory server, whatever the site.
QCoro::Task<RemoteFileSystemPtr> handOut(RemoteFileSystemPtr server);

QCoro::Task<void> sites(AppModel* model, ObjectStore& store);
QCoro::Task<void> connecting(AppModel* model, ObjectStore& store);

}
