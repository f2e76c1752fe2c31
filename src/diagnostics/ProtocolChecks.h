#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

class AppModel;
class ObjectStore;

// Groups S-012 (an SCP site keeps its protocol), S-020 (FTP defaults of the
// draft), S-021 (trusting and refusing a server certificate the system does not
// validate) and S-022 (a pasted WebDAV address and Properties on WebDAV).
namespace SelfTest {

// Lower case: the trusted-certificates file stores hosts that way.
inline const QString sampleSCPHost = QStringLiteral("scp.example.com");
inline const QString sampleFTPHost = QStringLiteral("ftp.example.com");
inline const QString sampleWebDAVHost = QStringLiteral("cloud.example.com");

// The smallest certificate the DER reader takes: a to-be-signed part of the
// serial number (1, or 2 for the changed one) and five empty sequences.
QByteArray sampleCertificate(char serial = 1);

void scpSites(AppModel* model, ObjectStore& store);
QCoro::Task<void> moreProtocols(AppModel* model, ObjectStore& store);

}
