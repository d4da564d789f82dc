// What /proc says of a process: its files' text, children, threads, memory and mapped libraries.
#pragma once

#include <dirent.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::testing {

/// The whole text of a file; empty when it cannot be read.
inline std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// The entries of `folder` other than "." and ".."; -1 when it cannot be opened.
inline int Entries(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir.get()))
        if (entry->d_name[0] != '.')
            ++count;
    return count;
}

/// The process ids of `pid`'s children.
inline std::vector<int> Children(int pid) {
    std::vector<int> children;
    std::istringstream list(
        FileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (int child = 0; list >> child;)
        children.push_back(child);
    return children;
}

/// Resident kibibytes of a process; 0 when it is gone.
inline long ResidentKiB(int pid) {
    std::istringstream status(FileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

/// Whether the client library is mapped into process `pid`.
inline bool MapsClientLibrary(int pid) {
    return FileText("/proc/" + std::to_string(pid) + "/maps").find("libfbclient") !=
           std::string::npos;
}

} // namespace vantrel::testing
