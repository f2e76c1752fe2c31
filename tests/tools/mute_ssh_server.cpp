// An SSH server for the client's tests that keeps the connection alive and
// leaves one kind of request for ever unanswered: it logs in any password,
// answers every keepalive, and then never replies to a channel open
// ("--leave open") or opens channels and never replies to their exec or
// subsystem request ("--leave request"). With "--leave nothing" it answers
// the request and ends the channel in the same write, as a login shell that
// lets nobody in does on a busy server: one line of text, exit status 1, the
// end of its output and the channel's close arrive together with the reply.
//
//   mute_ssh_server --port N --leave open|request|nothing [--log FILE]
//
// Listens on 127.0.0.1:N; each connection is served by a child of its own.
// "--log FILE" appends "keepalive" for each keepalive answered, "open" or
// "request" for each request left unanswered and "ended" for each channel
// ended at once.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string logPath;

void note(const char* what)
{
    if (logPath.empty())
        return;
    if (FILE* f = std::fopen(logPath.c_str(), "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

// libssh answers keepalives itself unless asked to hand them over.
void onGlobalRequest(ssh_session, ssh_message message, void*)
{
    if (ssh_message_subtype(message) != SSH_GLOBAL_REQUEST_KEEPALIVE) {
        ssh_message_reply_default(message);
        return;
    }
    ssh_message_global_request_reply_success(message, 0);
    note("keepalive");
}

// Answers the request and ends its channel; corked, so that the client
// reads it all at once. Noted first, so the client never sees the end
// before the log does.
void answerAndEnd(ssh_session session, ssh_message message)
{
    note("ended");
    const int fd = ssh_get_fd(session);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    ssh_channel channel = ssh_message_channel_request_channel(message);
    ssh_message_channel_request_reply_success(message);
    static constexpr char text[] = "This account is currently not available.\n";
    ssh_channel_write(channel, text, sizeof text - 1);
    ssh_channel_request_send_exit_status(channel, 1);
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    on = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void serve(ssh_session session, const std::string& leave)
{
    static ssh_callbacks_struct callbacks {};
    ssh_callbacks_init(&callbacks);
    callbacks.global_request_function = onGlobalRequest;
    ssh_set_callbacks(session, &callbacks);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
    if (ssh_handle_key_exchange(session) != SSH_OK)
        return;
    while (ssh_message message = ssh_message_get(session)) {
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
            ssh_message_auth_reply_success(message, 0);
        } else if (type == SSH_REQUEST_AUTH) {
            ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
            ssh_message_reply_default(message);
        } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
            if (leave == "open")
                note("open");
            else
                ssh_message_channel_request_open_reply_accept(message);
        } else if (type == SSH_REQUEST_CHANNEL
            && (subtype == SSH_CHANNEL_REQUEST_EXEC || subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM)) {
            if (leave == "nothing")
                answerAndEnd(session, message);
            else
                note("request");
        } else {
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string leave;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--leave"))
            leave = argv[i + 1];
        else if (!std::strcmp(argv[i], "--log"))
            logPath = argv[i + 1];
    }
    if (port <= 0 || (leave != "open" && leave != "request" && leave != "nothing")) {
        std::fprintf(stderr, "usage: %s --port N --leave open|request|nothing [--log FILE]\n", argv[0]);
        return 2;
    }
    std::signal(SIGCHLD, SIG_IGN);

    ssh_key hostKey = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey) != SSH_OK) {
        std::fprintf(stderr, "cannot make a host key\n");
        return 1;
    }
    ssh_bind bind = ssh_bind_new();
    const std::string portText = std::to_string(port);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT_STR, portText.c_str());
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey);
    if (ssh_bind_listen(bind) != SSH_OK) {
        std::fprintf(stderr, "cannot listen: %s\n", ssh_get_error(bind));
        return 1;
    }
    for (;;) {
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) != SSH_OK) {
            ssh_free(session);
            continue;
        }
        const pid_t child = fork();
        if (child == 0) {
            serve(session, leave);
            ssh_disconnect(session);
            ssh_free(session);
            _exit(0);
        }
        ssh_free(session);
    }
}
