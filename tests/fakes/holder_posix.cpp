#include <spawn.h>
#include <sys/wait.h>

#include "holder.h"

extern char** environ;

namespace {

bool Spawn(const std::string& self, const std::vector<std::string>& args, const posix_spawnattr_t* attr) {
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // No file actions: descriptors 0 to 2 are inherited.
    return ::posix_spawn(&pid, self.c_str(), nullptr, attr, argv.data(), environ) == 0;
}

}  // namespace

bool StartHolder(const std::string& self, const std::vector<std::string>& args) {
    return Spawn(self, args, nullptr);  // same process group
}

bool StartHolderApart(const std::string& self, const std::vector<std::string>& args) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const bool started = Spawn(self, args, &attr);
    posix_spawnattr_destroy(&attr);
    return started;
}

bool LendOutput(long) { return false; }  // a descriptor cannot be handed to another process here
