#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace download {

// The folder under which AzCopy keeps its logs and job plans: "azcopy" in the user's cache folder, or a
// folder of this process in the temporary folder when there is no writable cache folder (a user without
// a writable home). "" when neither can be made.
QString azcopyFilesRoot();

// The files of one run of AzCopy. Its logs go to the shared log folder under azcopyFilesRoot(), where a
// user can look at them later; its job plan goes to a folder of this run alone, removed when the run is
// over: this program never continues a job through its plan, it runs the same command again. The tool
// therefore writes nothing into the user's home folder, and needs no writable home.
class ToolFiles {
public:
    ToolFiles();
    ~ToolFiles();
    ToolFiles(const ToolFiles &) = delete;
    ToolFiles &operator=(const ToolFiles &) = delete;

    // The program's environment with AZCOPY_LOG_LOCATION and AZCOPY_JOB_PLAN_LOCATION set.
    QProcessEnvironment environment() const;
    QString logFolder() const { return m_logFolder; }
    QString planFolder() const { return m_planFolder; }

    // Notes the job's id from the tool's output ("Job <id> has started", or "JobID" in its JSON output).
    void watch(const QStringList &lines);
    QString jobId() const { return m_jobId; }

    // After the tool was killed: removes the partial files that it was writing (".azDownload-<job id>-"
    // and the file's name, beside each file) in the destination, a file path or a folder. Nothing is
    // removed before the job's id is known, so no file of another transfer is ever touched.
    void removePartials(const QString &saveDirectory, bool isDirectory) const;

    // Before a run: removes the partial files (".azDownload-<job id>-<name>") that earlier runs of the tool
    // left in the destination (a file path: those of that file beside it; a folder: those anywhere under
    // it) when they ended without a stop that the program saw (killed, crashed, a closed terminal). The
    // tool never continues them. Those in the destinations of other running transfers (`othersRunning`,
    // absolute and cleaned) may belong to a job that still runs, and stay. Returns how many files and bytes
    // went.
    struct Removed {
        qint64 files = 0;
        qint64 bytes = 0;
    };
    static Removed removeLeftovers(const QString &saveDirectory, bool isDirectory, const QStringList &othersRunning);

private:
    QString m_logFolder;
    QString m_planFolder;
    QString m_jobId;
};

} // namespace download
