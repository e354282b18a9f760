#pragma once

#include <fstream>
#include <string>

// This process's resident memory in MB (VmRSS), or -1 where the system does not say.
inline double residentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return -1.0;
}
