#pragma once

#include "net/RequestFailure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

// One FTP reply.
struct FTPReply {
    int code = 0;
    // Every line, without line ends; the last one repeats the code.
    QStringList lines;
    bool positive() const { return code >= 100 && code < 400; }
    // The words of the last line, without the code.
    QString words() const;
};

// FTP replies cut from the bytes of a control connection as they arrive: a
// reply ends with a line of its code and a space, or of its code alone.
// Bounded whatever the server sends: a reply may be no longer than libcurl
// lets all replies of one request be, nor have more lines than any FEAT or
// HELP, blank lines before it counted in. Pure; one thread at a time.
class FTPReplyReader {
public:
    static constexpr qsizetype longestReply = 300 * 1024;
    static constexpr qsizetype mostReplyLines = 10'000;

    enum class Status {
        partial,   // more bytes are needed
        whole,     // `reply` holds the next reply
        notAReply, // its first line has no code; `reply` holds that line
        tooLong,   // past the bounds; nothing more is read
    };

    void add(QByteArrayView bytes);
    // After notAReply or tooLong, the same again.
    Status next(FTPReply& reply);

private:
    Status spend(Status status);

    QByteArray m_input;
    // Where the unread part of m_input starts.
    qsizetype m_from = 0;
    FTPReply m_reply;
    // What the reply read so far took, line ends and blank lines before it included.
    qsizetype m_replyBytes = 0;
    std::optional<Status> m_spent;
};

// What a request fails with when the server's reply goes past those bounds:
// "<host> sent a reply far longer than any FTP reply; Velmora stopped
// reading it."
class OverlongReply : public RequestFailure {
    Q_DECLARE_TR_FUNCTIONS(OverlongReply)
public:
    explicit OverlongReply(const QString& host);
};
