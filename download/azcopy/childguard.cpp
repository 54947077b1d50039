#include "download/azcopy/childguard.h"

#include <atomic>
#include <mutex>
#include <QProcess>

#if defined(Q_OS_UNIX)
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif
#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace download {

namespace {

ChildGuardMethod systemMethod()
{
#if defined(Q_OS_WIN)
    return ChildGuardMethod::JobObject;
#elif defined(Q_OS_LINUX)
    return ChildGuardMethod::DeathSignal;
#elif defined(Q_OS_UNIX)
    return ChildGuardMethod::Lifeline;
#else
    return ChildGuardMethod::None;
#endif
}

bool systemHas(ChildGuardMethod method)
{
    switch (method) {
    case ChildGuardMethod::None: return true;
#if defined(Q_OS_LINUX)
    case ChildGuardMethod::DeathSignal: return true;
#endif
#if defined(Q_OS_UNIX)
    case ChildGuardMethod::Lifeline: return true;
#endif
#if defined(Q_OS_WIN)
    case ChildGuardMethod::JobObject: return true;
#endif
    default: return false;
    }
}

std::atomic<ChildGuardMethod> g_method{systemMethod()};

#if defined(Q_OS_UNIX)

constexpr int kWatchPollMs = 500;   // how often the watcher checks that its tool still runs
constexpr int kMaxClosedFd = 65536;

// The lifeline: a pipe that nobody writes to. Both ends are close-on-exec, so no executed program
// (the tool included) keeps the writing end; only this program holds it, until it ends.
struct Lifeline {
    int readEnd = -1;
    int writeEnd = -1;
};

const Lifeline &lifeline()
{
    static Lifeline line;
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
#if defined(Q_OS_LINUX)
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
#else
        if (::pipe(fds) != 0)
            return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
        line.readEnd = fds[0];
        line.writeEnd = fds[1];
    });
    return line;
}

int highestFdToClose()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxClosedFd;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kMaxClosedFd));
}

// Runs in the watcher process, a fork of the tool's process taken right before the tool is executed.
// Only async-signal-safe calls: the program that forked is multi-threaded.
[[noreturn]] void watchTool(pid_t tool, int readEnd, int fdLimit)
{
    // Hold nothing of the program's (its pipes would otherwise look open to their readers) but the lifeline.
    for (int fd = 0; fd < fdLimit; ++fd) {
        if (fd != readEnd)
            ::close(fd);
    }
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        if (::getppid() != tool)
            ::_exit(0);   // the tool has ended: nothing left to guard
        pollfd wait{readEnd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kWatchPollMs);
        if (ready > 0) {
            // Nobody writes to the lifeline, so it is readable only once its writing end is closed:
            // the program has ended.
            if (::getppid() == tool)
                ::kill(tool, SIGKILL);
            ::_exit(0);
        }
        if (ready < 0 && errno != EINTR)
            ::_exit(1);
    }
}

#endif // Q_OS_UNIX

#if defined(Q_OS_WIN)

// One job for every tool of this program. Its handle is not inheritable and is never closed: the system
// closes it when the program ends, however it ends, and then kills every process in the job.
HANDLE killOnCloseJob()
{
    static const HANDLE job = [] {
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ::ZeroMemory(&limits, sizeof(limits));
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                       static_cast<DWORD>(sizeof(limits)))) {
            ::CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

QString lastWindowsError()
{
    return QStringLiteral("Windows error %1").arg(static_cast<qulonglong>(::GetLastError()));
}

#endif // Q_OS_WIN

} // namespace

ChildGuardMethod childGuardMethod()
{
    return g_method.load();
}

void setChildGuardMethod(ChildGuardMethod method)
{
    g_method = systemHas(method) ? method : ChildGuardMethod::None;
}

void guardChildBeforeStart(QProcess &process)
{
#if defined(Q_OS_UNIX)
    const ChildGuardMethod method = childGuardMethod();
    const pid_t parent = ::getpid();
    const int readEnd = method == ChildGuardMethod::Lifeline ? lifeline().readEnd : -1;
    const int fdLimit = readEnd >= 0 ? highestFdToClose() : 0;
    process.setChildProcessModifier([method, parent, readEnd, fdLimit] {
        // A process group of its own: the terminal's Ctrl-C (sent to the foreground group) then reaches
        // this program alone, which stops the tool in its own way.
        ::setpgid(0, 0);
#if defined(Q_OS_LINUX)
        if (method == ChildGuardMethod::DeathSignal) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The program may have ended between the fork and the line above: then no signal comes.
            if (::getppid() != parent)
                ::_exit(127);
        }
#else
        Q_UNUSED(parent);
#endif
        if (method == ChildGuardMethod::Lifeline && readEnd >= 0) {
            const pid_t tool = ::getpid();
            // Our copy of the writing end goes away with the exec of the tool (close-on-exec), so the
            // lifeline closes exactly when the program has ended and the tool has been started.
            if (::fork() == 0)
                watchTool(tool, readEnd, fdLimit);
            // The tool goes on to be executed; should fork fail, it runs unguarded.
        }
    });
#else
    Q_UNUSED(process);
#endif
}

QString guardChildAfterStart(QProcess &process)
{
#if defined(Q_OS_WIN)
    if (childGuardMethod() != ChildGuardMethod::JobObject)
        return {};
    const HANDLE job = killOnCloseJob();
    if (!job)
        return QStringLiteral("no job object for the download tool: ") + lastWindowsError();
    const HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                       static_cast<DWORD>(process.processId()));
    if (!child)
        return QStringLiteral("the download tool could not be opened for its job: ") + lastWindowsError();
    QString error;
    if (!::AssignProcessToJobObject(job, child))
        error = QStringLiteral("the download tool could not join its job: ") + lastWindowsError();
    ::CloseHandle(child);
    return error;
#else
    Q_UNUSED(process);
    return {};
#endif
}

} // namespace download
