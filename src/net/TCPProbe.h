#pragma once

#include <QString>

#include <chrono>

// Whether host:port accepts a TCP connection within the time-out. After a
// request failed on its connection, this tells a server that is gone (no fresh
// connection can be made) from one that only failed the request.
bool acceptsConnections(const QString& host, int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
