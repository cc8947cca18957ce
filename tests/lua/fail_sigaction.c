/* Preloaded (LD_PRELOAD) into an interpreter by warp_signal_test.lua: a
 * sigaction that refuses a handler for SIGHUP, as a system may refuse one,
 * so that the test sees what pixbuf's stop handlers and narvolen-warp do
 * when installing them fails part-way. Other calls go through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stddef.h>

__attribute__((visibility("default"))) int sigaction(int signal, const struct sigaction* action,
                                                     struct sigaction* old) {
  static int (*next)(int, const struct sigaction*, struct sigaction*);
  if (signal == SIGHUP && action != NULL && action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) {
    errno = EINVAL;
    return -1;
  }
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "sigaction");
  return next(signal, action, old);
}
