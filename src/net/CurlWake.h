#pragma once

#include <curl/curl.h>

#include <ctime>
#include <sys/types.h>

#include <mutex>
#include <optional>

// Wakes the thread that runs libcurl's loop for a request when a stop comes
// from another thread, so the loop sees the stop and ends the request itself.
// curl_multi_wakeup ends a curl_multi_poll, also on a thread that blocks
// signals. But libcurl 7.88 also waits inside curl_multi_perform, on a poll
// of its own (FTP's final reply after a transfer) that curl_multi_wakeup
// does not reach and that asks the progress callback only once a second: a
// signal to the loop's thread cuts that poll short (poll is never restarted;
// libcurl counts EINTR as a lap). A signal that lands just before libcurl
// enters that poll is spent, so it repeats until the loop leaves libcurl.
// Thread-safe: enter() and leave() on the loop's thread, wake() on any.
class CurlWake {
public:
    explicit CurlWake(CURLM* multi);
    ~CurlWake();
    CurlWake(const CurlWake&) = delete;
    CurlWake& operator=(const CurlWake&) = delete;

    // Around libcurl's loop, on its thread.
    void enter();
    void leave();
    // Nothing while the loop is outside libcurl; it looks at the stop itself then.
    void wake();

    static constexpr long repeatNs = 50'000'000;

private:
    CURLM* m_multi;
    std::mutex m_mutex;
    bool m_inside = false;
    pid_t m_thread = 0;
    std::optional<timer_t> m_repeat;
};
