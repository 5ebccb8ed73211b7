// waitpid and kill for the children of posix_spawn under Wine (see spawn.h).
#pragma once

#include <csignal>
#include <sys/types.h>

#ifndef WNOHANG
#define WNOHANG 1
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif

// The pid once the child has exited (its status as POSIX encodes an exit), 0 while it
// runs with WNOHANG, -1 (errno ECHILD) for an unknown pid. Without WNOHANG the wait
// is bounded: -1 (errno ETIMEDOUT) after 10 s.
pid_t waitpid(pid_t pid, int *status, int options);
// Sends the signal to the child: 0, or -1 (errno ESRCH) for an unknown pid.
int kill(pid_t pid, int signal);
