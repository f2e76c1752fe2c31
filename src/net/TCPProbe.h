#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>

// Whether host:port accepts a TCP connection within the limit, one limit for
// every address the name gives, counted from before its lookup (which itself
// cannot be cut short). After a request failed on its connection, this tells a
// server that is gone (no fresh connection can be made) from one that only
// failed the request. Nothing when stopped first.
std::optional<bool> acceptsConnections(const QString& host, int port, std::stop_token stop,
    std::chrono::milliseconds limit = std::chrono::seconds(5));
