#pragma once

#include "kit/CertificateQuestion.h"
#include "kit/FileSystem.h"
#include "kit/KnownHosts.h"
#include "kit/Site.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class AppModel;

// The connected site's file system. Written on the main thread, read from the
// transfer runners' threads.
class ConnectionRegistry {
public:
    void set(const std::optional<QUuid>& site, RemoteFileSystemPtr fileSystem);
    // None unless that site is the connected one.
    RemoteFileSystemPtr fileSystem(const QUuid& site) const;

private:
    mutable std::mutex m_mutex;
    std::optional<QUuid> m_site;
    RemoteFileSystemPtr m_fileSystem;
};

// Connecting the model's remote pane to a site and taking it down again. Main
// thread only, owned by the model; it changes the model only through the
// model's own operations.
class Connections {
    Q_DECLARE_TR_FUNCTIONS(Connections)
public:
    explicit Connections(AppModel& model);

    // Disconnects first, then connects the site (the selected one when none is given).
    QCoro::Task<void> connect(std::optional<QUuid> id);
    QCoro::Task<void> disconnect();
    // The default connector: reads the site's secrets and connects with the
    // protocol's own routine on a worker; a later connect or disconnect stops it.
    QCoro::Task<RemoteFileSystemPtr> connectServer(Site site);

    // Blocking question functions for the connection layers, called on worker
    // threads: they post the question to the main thread and wait for the
    // answer; No when the model is gone.
    std::function<bool(const HostKeyQuestion&)> trustAsker();
    std::function<bool(const CertificateQuestion&)> certificateAsker();

    const std::shared_ptr<ConnectionRegistry>& registry() const { return m_registry; }

    // The site the latest connect went to, kept across starts; a test store's
    // connects leave it alone.
    static std::optional<QUuid> lastConnected();

private:
    // A connection found gone counts as a disconnect, if it is still the
    // model's server; the remote pane says so, and why.
    void lost(const RemoteFileSystemPtr& fileSystem, const QString& cause);
    // The steps of disconnecting, without ending a connect in progress.
    QCoro::Task<void> tearDown();

    AppModel& m_model;
    // Every connect and disconnect starts a new attempt; only the current
    // attempt may change the remote pane or the server.
    quint64 m_attempt = 0;
    std::stop_source m_connectStop;
    std::shared_ptr<ConnectionRegistry> m_registry;
};
