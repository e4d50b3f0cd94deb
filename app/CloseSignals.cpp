/*
 * Turns stop signals into a call on the event loop. The handler writes to one end of a socket
 * pair, and a notifier on the other end runs the stored request; both ends and the request are
 * shared by the whole process.
 */
#include "app/CloseSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pair[2] = {-1, -1};
volatile std::sig_atomic_t g_signalled = 0;
QSocketNotifier *g_notifier = nullptr;

std::function<void()> &Request()
{
    static std::function<void()> request;
    return request;
}

void OnSignal(int)
{
    // write may change errno, and the code that was interrupted must find its own value again.
    const int saved = errno;
    g_signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pair[0], &byte, 1); // a full pipe already holds a request
    errno = saved;
}
}

void CatchStopSignals()
{
    if (g_pair[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_pair) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

bool StopSignalled() { return g_signalled != 0; }

void CloseOnSignals(std::function<void()> closeRequest)
{
    Request() = std::move(closeRequest);
    CatchStopSignals();
    if (g_notifier || g_pair[1] < 0)
        return;
    // A byte written before this point is still in the pair: the notifier
    // fires for it once the event loop runs.
    g_notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(g_notifier, &QSocketNotifier::activated, g_notifier, [] {
        char bytes[64];
        // Empties the pair, so several signals that arrived together give one request. The loop
        // ends because the socket does not block.
        while (::read(g_pair[1], bytes, sizeof bytes) > 0) {
        }
        if (Request())
            Request()();
    });
}
