// What narvolen-warp needs to know of files and of the machine, without
// Lua: the temporary files a killed writer left, a folder made with its
// parents, the processors this process may run on.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "pixbuf/image_file.h"

namespace narvolen {

constexpr size_t kFactMessageSize = kImageMessageSize;

// The temporary files that saves to `path` by process `writer` left beside
// the file they would replace (symbolic links followed, as SaveImage
// follows them; pixbuf/image_file.h names them): a malloc'd block of
// `*count` NUL-terminated paths, or null with none. False with one line in
// `message` and the errno (0 when the system gave no reason) in *error.
bool FindTemporaryFiles(const char* path, pid_t writer, char** paths, size_t* bytes, size_t* count,
                        char* message, int* error);

// mkdir -p: `path` and every missing parent, 0777 less the umask. False
// with the system's words and errno for the first that cannot be made.
bool MakeDirectories(const char* path, char* message, int* error);

// The processors this process may run on (its affinity mask, where the
// system has one), at least 1.
int UsableProcessors();

}  // namespace narvolen
