#include "net/SSHError.h"

SSHError::SSHError(Kind kind, QString description, quint32 statusCode)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_statusCode(statusCode)
    , m_utf8(m_description.toUtf8())
{
}
