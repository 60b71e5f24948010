#pragma once
// Starts a copy of the fake tool that shares its standard output and error
// (inherited, as a child of a real tool would) and outlives it.

#include <string>
#include <vector>

bool StartHolder(const std::string& self, const std::vector<std::string>& args);

// Out of reach of a kill of the run's process group or job, the standard
// output and error go on being held after the tool has ended.
// POSIX: a holder as above, in a session (and so a process group) of its own.
bool StartHolderApart(const std::string& self, const std::vector<std::string>& args);
// Windows, where everything the tool starts stays in the run's job: copies of
// the handles go to the process whose id is given, which is outside the job.
bool LendOutput(long pid);
