#pragma once

namespace vellora::cli {

// Exit status of the command line. Scripts rely on these numbers: keep them stable, and keep the
// help text and the README in step when one is added.
enum ExitCode : int {
    Done = 0,            // downloaded (and verified where the server holds a digest)
    Failed = 1,          // any other failure: network, service, transfer tool
    Usage = 2,           // wrong command-line usage
    BadCode = 3,         // not a download code, or nothing at the link
    Refused = 4,         // the service refused the link, or it has expired
    Mismatch = 5,        // the downloaded file's MD5 differs from the server's
    LocalWrite = 6,      // the destination could not be created or written
    Interrupted = 130,   // stopped by Ctrl-C or a termination signal; the same command goes on
};

} // namespace vellora::cli
