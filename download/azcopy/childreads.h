#pragma once

#include <QtGlobal>

namespace download {

// The bytes a running process has read so far, from files, pipes and the network alike, as the system
// counts them: on Linux /proc/PID/io's rchar. -1 where the system does not tell, or when the process
// has gone. Only a process of the same user can be asked.
qint64 bytesReadByProcess(qint64 pid);

// Follows what the transfer tool has received: the bytes it read since the first look, which (the tool
// reads little else once it runs) are the answers' bytes coming in, the pieces still in flight
// included. The bytes it has written move a wave of pieces at a time.
class ToolReads {
public:
    // Takes the first look.
    explicit ToolReads(qint64 pid);
    // The bytes read since the first look; -1 where the system does not tell.
    qint64 sinceStart() const;

private:
    qint64 m_pid;
    qint64 m_first;
};

} // namespace download
