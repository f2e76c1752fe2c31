#include "net/SessionDelegate.h"

SessionDelegate::SessionDelegate(QString host, int port, QString user, QString password)
    : m_host(std::move(host))
    , m_port(port)
    , m_user(std::move(user))
    , m_password(std::move(password))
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
    if (status == 401)
        m_scheme = LoginScheme::unknown;
    else if (offeredDigest)
        m_scheme = LoginScheme::digest;
    else if (offeredBasic)
        m_scheme = LoginScheme::basic;
}
