/*
 * Prepares the working folder for a run of the program and collects how that run ended. The wait
 * alternates between this thread's events and the process, so objects living here can answer it
 * meanwhile.
 */
#include "common/programrun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/testenv.h"

namespace testsupport {

bool placeAzcopy(const QString &workDir)
{
    const QString azcopy = serviceEnv("VELLORA_TEST_AZCOPY");
    if (azcopy.isEmpty() || !QFileInfo(azcopy).isExecutable())
        return false;
    const QDir dir(workDir);
    // A second call for the same folder succeeds through the first test, as linking over an
    // existing file would fail.
    return dir.exists("data/azcopy") || (dir.mkpath("data") && QFile::link(azcopy, dir.filePath("data/azcopy")));
}

ProgramRun finishServing(QProcess *process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    process->waitForStarted();
    while (process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process->waitForFinished(20);
    }
    if (process->state() != QProcess::NotRunning)
        process->kill();
    process->waitForFinished();
    ProgramRun r;
    // A killed process counts as a crash exit, so a timeout gives -1.
    r.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    r.out = QString::fromLocal8Bit(process->readAllStandardOutput());
    r.err = QString::fromLocal8Bit(process->readAllStandardError());
    return r;
}

} // namespace testsupport
