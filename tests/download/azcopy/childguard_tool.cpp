// A stand-in for the transfer tool that runs on every system: writes its process id to "pid" in the
// working directory, prints "started", and then stays for a minute unless a file "quick" is there.
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

int main()
{
    {
        std::ofstream pid("pid");
        pid << getpid() << '\n';
    }
    std::cout << "started" << std::endl;
    if (!std::ifstream("quick"))
        std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
