#pragma once

#include "kit/FileSystemError.h"

// A request the server or the connection refused: the protocol's own code
// (libcurl's result for FTP, the reply's status for WebDAV) with the sentence
// the user sees, usually the server's own words.
class RequestFailure : public FileSystemError {
public:
    RequestFailure(int code, QString message);

    int code() const { return m_code; }

private:
    int m_code;
};
