#pragma once

#include <QProcess>
#include <QString>

namespace testsupport {

// How a run of the program's command line ended.
struct ProgramRun {
    int status = -1;   // the exit status; -1 when it crashed or was killed
    QString out;
    QString err;
};

// AzCopy of the test services (VELLORA_TEST_AZCOPY) in `workDir`'s data folder, where the program looks
// for it; false when the services have none.
bool placeAzcopy(const QString &workDir);

// Waits for `process` to end while this thread's events are served (its service may be an object of
// this thread, such as a FaultProxy), killing it after `timeoutMs`; then its status and output.
ProgramRun finishServing(QProcess *process, int timeoutMs);

} // namespace testsupport
