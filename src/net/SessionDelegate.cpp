/*
 * Shares one login scheme and one certificate decision among the concurrent requests of a
 * connection. The first request to call serverTrust probes the server and may ask the user, while
 * later ones wait for its Decision. A success is kept until forgetServerTrust drops it; a failure
 * reaches the requests that waited and isn't kept. The scheme has its own mutex, so reading it
 * doesn't wait for the trust state.
 */
#include "net/SessionDelegate.h"

#include "kit/Cancellation.h"
#include "net/ServerCertificate.h"

SessionDelegate::SessionDelegate(QString host, int port, QString user, QString password,
    std::shared_ptr<TrustedCertificatesFile> certificates, CertificateAsk ask)
    : m_host(std::move(host))
    , m_port(port)
    , m_user(std::move(user))
    , m_password(std::move(password))
    , m_certificates(std::move(certificates))
    , m_ask(std::move(ask))
{
}

SessionDelegate::LoginScheme SessionDelegate::loginScheme() const
{
    std::lock_guard lock(m_mutex);
    return m_scheme;
}

void SessionDelegate::noteLogin(bool offeredBasic, bool offeredDigest, int status)
{
    std::lock_guard lock(m_mutex);
    // A 401 wins over the offers, and digest over basic. With no offer and another status, the
    // known scheme stays.
    if (status == 401)
        m_scheme = LoginScheme::unknown;
    else if (offeredDigest)
        m_scheme = LoginScheme::digest;
    else if (offeredBasic)
        m_scheme = LoginScheme::basic;
}

SessionDelegate::ServerTrust SessionDelegate::serverTrust(std::stop_token stop)
{
    std::unique_lock lock(m_trustMutex);
    for (;;) {
        if (m_trust)
            return *m_trust;
        if (!m_deciding)
            break;
        // A copy of the pointer keeps the Decision alive after m_deciding is reset or replaced.
        const std::shared_ptr<Decision> pending = m_deciding;
        // Returns false only when the stop fired before the decision was done.
        if (!m_trustDecided.wait(lock, stop, [&] { return pending->done; }))
            throw CancellationError();
        // The same answer for every request that waited on this question; a
        // decision that was only cancelled is taken again by this request.
        if (pending->trust)
            return *pending->trust;
        if (pending->error && !isCancellation(pending->error))
            std::rethrow_exception(pending->error);
    }
    const auto decision = std::make_shared<Decision>();
    m_deciding = decision;
    lock.unlock();

    // Asked without the lock: the user may take as long as they need.
    try {
        decision->trust = decide(stop);
    } catch (...) {
        // Kept rather than thrown at once: m_deciding has to be cleared and the waiters woken
        // first, or they would wait forever.
        decision->error = std::current_exception();
    }

    lock.lock();
    decision->done = true;
    if (m_deciding == decision)
        m_deciding.reset();
    if (decision->trust)
        m_trust = decision->trust;
    m_trustDecided.notify_all();
    if (decision->error)
        std::rethrow_exception(decision->error);
    return *decision->trust;
}

void SessionDelegate::forgetServerTrust(const ServerTrust& used)
{
    std::lock_guard lock(m_trustMutex);
    // A late request that used an older decision must not discard a newer one.
    if (m_trust == used)
        m_trust.reset();
}

SessionDelegate::ServerTrust SessionDelegate::decide(std::stop_token stop)
{
    const ServerCertificate::Seen seen = ServerCertificate::probeTLS(m_host, m_port, stop);
    // Without a way to ask, the answer to a question is No.
    const CertificateAsk refuse = [](const CertificateQuestion&) { return false; };
    return ServerTrust {
        ServerCertificate::acceptedPin(seen, m_host, m_port, m_certificates.get(), m_ask ? m_ask : refuse), seen.valid};
}
