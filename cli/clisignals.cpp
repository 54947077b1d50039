#include "cli/clisignals.h"

#include <atomic>
#include <csignal>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace vellora::cli {

namespace {

std::atomic<int> g_requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

#ifdef Q_OS_UNIX
// A closed terminal (SIGHUP) stops the transfer as a termination request does, so that nothing it was
// writing is left behind half done.
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

extern "C" void countStop(int)
{
    g_requests.fetch_add(1);
}
#else
const int kSignals[] = {SIGINT, SIGTERM, SIGBREAK};
void (*g_previous[3])(int);

extern "C" void countStop(int signal)
{
    g_requests.fetch_add(1);
    std::signal(signal, countStop);   // the C runtime resets the handler before calling it
}
#endif

} // namespace

StopSignals::StopSignals()
{
    g_requests = 0;
#ifdef Q_OS_UNIX
    struct sigaction action = {};
    action.sa_handler = countStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
#else
    for (int i = 0; i < 3; ++i)
        g_previous[i] = std::signal(kSignals[i], countStop);
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_UNIX
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
#else
    for (int i = 0; i < 3; ++i)
        std::signal(kSignals[i], g_previous[i] == SIG_ERR ? SIG_DFL : g_previous[i]);
#endif
}

int StopSignals::stopRequests() const
{
    return g_requests.load();
}

} // namespace vellora::cli
