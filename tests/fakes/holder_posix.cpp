#include <spawn.h>
#include <sys/wait.h>

#include "holder.h"

extern char** environ;

bool StartHolder(const std::string& self, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // No file actions: descriptors 0 to 2 are inherited; same process group.
    return ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}
