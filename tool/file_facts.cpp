/*
 * Answers questions about files and the machine with plain system calls, handing failures back as
 * a message and an errno instead of raising them. The search for leftover files resolves the
 * save's real target, then scans that target's directory and packs the matches into one block the
 * caller frees. A failure midway drops the partial list.
 */
#include "tool/file_facts.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pixbuf/image_file.h"

namespace narvolen {
bool FindTemporaryFiles(const char* path, pid_t writer, char** paths, size_t* bytes, size_t* count,
                        char* message, int* error) {
  *paths = nullptr;
  *bytes = *count = 0;
  *error = 0;
  char* final = nullptr;
  char text[kImageMessageSize];
  if (!SaveTargetOf(path, &final, text)) {
    std::snprintf(message, kFactMessageSize, "%s", text);
    return false;
  }
  const char* slash = std::strrchr(final, '/');
  // The slash is kept, so "out/a.png" gives "out/" and "a.png" gives "", which opens "." yet
  // leaves the paths found without a prefix.
  char* directory = strndup(final, slash ? static_cast<size_t>(slash - final) + 1 : 0);
  DIR* listing = directory ? opendir(directory[0] != '\0' ? directory : ".") : nullptr;
  bool ok = listing != nullptr;
  if (!ok) {
    if (directory != nullptr) SetSystemError(message, error, errno);
    else std::snprintf(message, kFactMessageSize, "out of memory");
  }
  while (ok) {
    // readdir returns null both at the end and on failure; only errno, cleared first, tells them
    // apart.
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        SetSystemError(message, error, errno);
        ok = false;
      }
      break;
    }
    if (!IsTemporaryOf(final, entry->d_name, static_cast<long>(writer))) continue;
    const size_t length = std::strlen(directory) + std::strlen(entry->d_name) + 1;
    // If realloc fails, the old block is still in *paths and is freed below.
    char* grown = static_cast<char*>(std::realloc(*paths, *bytes + length));
    if (grown == nullptr) {
      std::snprintf(message, kFactMessageSize, "out of memory");
      ok = false;
      break;
    }
    *paths = grown;
    std::snprintf(grown + *bytes, length, "%s%s", directory, entry->d_name);
    *bytes += length;
    ++*count;
  }
  if (listing != nullptr) closedir(listing);
  std::free(directory);
  std::free(final);
  if (!ok) {
    std::free(*paths);
    *paths = nullptr;
    *bytes = *count = 0;
  }
  return ok;
}

bool MakeDirectories(const char* path, char* message, int* error) {
  *error = 0;
  if (*path == '\0') {  // no directory at all: mkdir("") says so
    SetSystemError(message, error, ENOENT);
    return false;
  }
  char* copy = strdup(path);
  if (copy == nullptr) {
    std::snprintf(message, kFactMessageSize, "out of memory");
    return false;
  }
  // Each prefix that ends before a slash, then the whole path; one that
  // exists already (as a directory or a link to one) is passed over.
  bool ok = true;
  // Starting past the first character keeps a leading slash from becoming an empty prefix: "/a/b"
  // makes "/a", then "/a/b".
  for (char* at = copy + 1; ok; ++at) {
    const bool end = *at == '\0';
    if (!end && *at != '/') continue;
    *at = '\0';
    struct stat status;
    if (mkdir(copy, 0777) != 0 && !(errno == EEXIST && stat(copy, &status) == 0 && S_ISDIR(status.st_mode))) {
      // A plain file in the way is reported as ENOTDIR, a link to nothing with stat's own errno.
      const int code = errno == EEXIST ? ENOTDIR : errno;
      SetSystemError(message, error, code);
      ok = false;
    }
    if (end) break;
    *at = '/';
  }
  std::free(copy);
  return ok;
}

int UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  // When the mask can't be read, the count of online processors below stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace narvolen
