// What the save tests look for after a save: the entries a folder holds
// whose names start with a dot, as temporary files' names do.
#pragma once

#include <cstdio>
#include <string>

namespace narvolen {

// The number of such entries in `dir`, or -1 when they cannot be listed.
inline int CountHidden(const std::string& dir) {
  const std::string command = "ls -A '" + dir + "' | grep -c '^[.]' || true";
  FILE* pipe = popen(command.c_str(), "r");
  int count = 0;
  if (pipe == nullptr || std::fscanf(pipe, "%d", &count) != 1) count = -1;
  if (pipe) pclose(pipe);
  return count;
}

}  // namespace narvolen
