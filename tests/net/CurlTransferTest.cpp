#include "net/CurlTransfer.h"

#include "net/CurlShim.h"
#include "net/support/ScriptedFtpServer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <poll.h>

namespace {

// Holds libcurl, once it has sent EPSV, until the reply is there, as the
// scheduler holds a busy client: libcurl then finds it at its first look.
struct HoldAfterEPSV {
    const CurlHandle* handle = nullptr;

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        const auto* self = static_cast<HoldAfterEPSV*>(user);
        if (type == CURLINFO_HEADER_OUT && QByteArrayView(data, qsizetype(size)).startsWith("EPSV")) {
            pollfd reply {self->handle->firstSocket(), POLLIN, 0};
            EXPECT_EQ(::poll(&reply, 1, 20'000), 1);
        }
        return 0;
    }
};

std::chrono::nanoseconds listFolder(CurlTransfer& transfer, int port, HoldAfterEPSV& holder)
{
    CURL* curl = transfer.curl();
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(port) + "/%2Fd/";
    vc_setopt_string(curl, CURLOPT_URL, url.constData());
    vc_setopt_string(curl, CURLOPT_USERNAME, "ulvo");
    vc_setopt_string(curl, CURLOPT_PASSWORD, "secret");
    vc_setopt_long(curl, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_SINGLECWD);
    vc_setopt_debug_callback(curl, &HoldAfterEPSV::debug);
    vc_setopt_pointer(curl, CURLOPT_DEBUGDATA, &holder);
    vc_setopt_long(curl, CURLOPT_VERBOSE, 1);
    transfer.watchFirstConnection();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(transfer.perform(), CURLE_OK);
    return std::chrono::nanoseconds(timer.nsecsElapsed());
}

} // namespace

// On a kept connection a listing starts with EPSV. When its reply is there at
// libcurl's first look (on a busy machine, often), libcurl 7.88 ends the call
// waiting on no socket, and the data connection began only once the loop's
// wait had run out. Each listing here is held so; a loop that waits out its
// time takes longestWait for every one.
TEST(CurlTransfer, APassiveReplyThereAtOnceStartsTheDataConnectionAtOnce)
{
    ScriptedFtpServer server;
    server.setListing("/d", {}, "-rw-r--r-- 1 u g 1 Jan 01 2024 a\r\n");
    CurlPool pool;
    auto owned = std::make_unique<CurlHandle>();
    HoldAfterEPSV holder {owned.get()};
    {
        // Logs in and enters the folder: the next listings begin with EPSV.
        CurlTransfer first(pool, std::move(owned), {});
        listFolder(first, server.port(), holder);
    }
    constexpr int rounds = 5;
    std::chrono::nanoseconds held {0};
    for (int round = 0; round < rounds; ++round) {
        CurlTransfer transfer(pool, {});
        held += listFolder(transfer, server.port(), holder);
    }
    EXPECT_EQ(server.connections(), 1);
    EXPECT_LT(held, rounds * CurlTransfer::longestWait / 2)
        << "held listings took " << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
}
