#pragma once

#include <QString>

class QProcess;

namespace download {

// Ties a child process to this program's life: when the program ends in any way (closed, crashed,
// killed, "End task"), the child is killed too, so that no hidden transfer tool goes on writing into a
// folder that a later run of the program downloads into again.
//
//   DeathSignal  Linux: the kernel sends the child SIGKILL when the thread that started it ends
//                (PR_SET_PDEATHSIG). The thread must therefore outlive the child, as a download
//                worker does: it waits for its tool before it returns.
//   Lifeline     Any Unix (the method on macOS): right before the tool is executed, the child forks a
//                small watcher that blocks on a pipe whose only writing end this program holds. The
//                kernel closes that end when the program ends, also after a crash or SIGKILL; the
//                watcher then sees end-of-file and kills the tool. The watcher is the tool's own child
//                and leaves as soon as the tool has ended, so it can never hit a reused process id.
//   JobObject    Windows: the child joins a job object created with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
//                whose only handle this program holds; the system closes it when the program ends.
//   None         Nothing is tied.
enum class ChildGuardMethod { None, DeathSignal, Lifeline, JobObject };

// The method of the running system, unless setChildGuardMethod() chose another one.
ChildGuardMethod childGuardMethod();
// Lets a test run the method of another Unix system here. A method the system lacks falls back to None.
void setChildGuardMethod(ChildGuardMethod method);

// Before QProcess::start(): prepares the child's side. On Unix the child also gets a process group of
// its own (on Windows the runner creates it with CREATE_NEW_PROCESS_GROUP), so that a terminal's Ctrl-C
// reaches the program only and never the tool behind its back.
void guardChildBeforeStart(QProcess &process);
// Right after the process has started: the parent's side. Returns an empty string, or what could not be
// done (the tool then runs unguarded; the transfer itself is not affected).
QString guardChildAfterStart(QProcess &process);

} // namespace download
