#pragma once

#include "net/EarlySocket.h"

#include <QByteArray>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

// One libcurl easy handle and its error buffer. A handle keeps its
// connections from one request to the next (a logged-in FTP control
// connection, an HTTP keep-alive), so it lives in a CurlPool between requests.
// Used by one thread at a time: the one running its request, or the pool's.
class CurlHandle {
public:
    CurlHandle();
    // Closes the connections without any callback, waiting at most
    // goodbyeLimit for each server's answer to the goodbye.
    ~CurlHandle();
    static constexpr std::chrono::seconds goodbyeLimit {5};
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* get() const { return m_curl; }
    // The handle's own multi handle: it keeps the connections between requests.
    CURLM* multi() const { return m_multi; }
    // The oldest connection socket still open (an FTP handle's control
    // connection), or CURL_SOCKET_BAD.
    curl_socket_t firstSocket() const;
    char* errorBuffer() { return m_errorBuffer; }
    // Whether the server closed the kept first connection, or spoke on it
    // unasked (FTP's "421 Timeout." before it closes an idle one).
    bool keptConnectionEnded() const;
    // Whether the first connection got what a protocol says once per
    // connection (FTP's OPTS UTF8 ON); libcurl closing it, or opening a new
    // first one, forgets that.
    bool prepared() const { return m_prepared; }
    // Only while a first connection is open.
    void setPrepared(bool prepared) { m_prepared = prepared && firstSocket() != CURL_SOCKET_BAD; }
    // Forgets every option of the last request; the connections stay.
    void reset();
    // While a stop token is given: when libcurl closes the first connection,
    // what the server still says on it, up to a final reply line, is read
    // first (at most lastWordsLimit). libcurl drops an FTP control connection
    // whose data connection broke without reading the reply that says why.
    // Plain connections only: nothing on a TLS one can be read past libcurl.
    void hearLastWords(const std::stop_token* stop) { m_hearing = stop; }
    static constexpr std::chrono::seconds lastWordsLimit {2};
    // What was heard so far; taking it clears it.
    QByteArray takeLastWords() { return std::exchange(m_lastWords, {}); }
    // For a handle whose connections are in doubt (a request was broken off
    // in them): they end without waiting for a goodbye. libcurl may keep such
    // a connection (an FTP request stopped while it waited for the final
    // reply), and the goodbye then waits for a server that is not answering.
    void abandon();
    // The next connection libcurl opens to the socket's address starts on
    // it, if it is still there and open; until the next reset.
    void offerSocket(std::shared_ptr<EarlySocket> early) { m_early = std::move(early); }
    // Until the next reset: each connection opened beside the first (an
    // FTP data connection) is connected, but what libcurl sends on it is
    // held back until releaseDataConnections(), so its TLS handshake begins
    // once the server has answered the transfer command, as it does in
    // other clients. libcurl 7.88 begins it at once, and some servers
    // (pyftpdlib 1.5) drop a data connection that speaks before its command.
    void holdDataConnections() { m_holdData = true; }
    void releaseDataConnections();
    // Whether, since the last reset, the server closed a data connection
    // that had read what libcurl sent on it without sending one byte back.
    bool dataConnectionUnanswered() const { return m_dataUnanswered; }

private:
    static curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int socketOptions(void* user, curl_socket_t socket, curlsocktype purpose);
    static int closeSocket(void* user, curl_socket_t socket);
    // The sockets libcurl opens and closes for the connections go through
    // these, to find the first; set again after each reset.
    void watchSockets();
    // A data connection whose bytes are held: libcurl's socket `standIn` is
    // connected to `listener` on loopback in its place, and `server` is the
    // connection to the server, which takes the stand-in's number once released.
    struct HeldConnection {
        int standIn = -1;
        int listener = -1;
        int server = -1;
    };
    // The socket for libcurl, with `address` changed to the listener's; -1
    // (the address as it was) where the connection cannot be held.
    int holdConnection(curl_sockaddr& address);
    void release(HeldConnection& connection);
    static void closeHeld(HeldConnection& connection);

    CURL* m_curl = nullptr;
    CURLM* m_multi = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::vector<curl_socket_t> m_sockets;
    std::shared_ptr<EarlySocket> m_early;
    // The socket taken from m_early, until libcurl has been told it is connected.
    curl_socket_t m_connected = CURL_SOCKET_BAD;
    const std::stop_token* m_hearing = nullptr;
    bool m_prepared = false;
    bool m_holdData = false;
    bool m_dataUnanswered = false;
    std::vector<HeldConnection> m_held;
    QByteArray m_lastWords;
    // Counted in its pool's budget; not once the server refused its connection.
    friend class CurlPool;
    bool m_inBudget = true;
    // In the place beyond a lowered budget: its first request tells whether
    // the server takes one more.
    bool m_onTrial = false;
};
