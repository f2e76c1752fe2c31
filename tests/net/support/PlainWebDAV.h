#pragma once

#include "net/WebDAVConnector.h"

// Connecting a plain-HTTP WebDAV test server on 127.0.0.1 with a login.
inline WebDAVConnectRequest plainWebDAV(int port, const QString& user, const QString& password, const QString& base)
{
    WebDAVConnectRequest request;
    request.secure = false;
    request.host = QStringLiteral("127.0.0.1");
    request.port = port;
    request.user = user;
    request.password = password;
    request.basePath = base;
    return request;
}
