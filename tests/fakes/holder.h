#pragma once
// Starts a copy of the fake tool that shares its standard output and error
// (inherited, as a child of a real tool would) and outlives it.

#include <string>
#include <vector>

bool StartHolder(const std::string& self, const std::vector<std::string>& args);
