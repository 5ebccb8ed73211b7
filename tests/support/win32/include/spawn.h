// posix_spawn for test programs running under Wine: the child is a native program,
// started through Wine's launch of Unix executables (see posix_process.cpp). Only what
// the network-test fixture uses: opening a file on a descriptor and dup2.
#pragma once

#include <sys/types.h>

constexpr int SPAWN_MAX_ACTIONS = 4;

struct posix_spawn_file_action {
    int fd;
    int source_fd; // dup2 source, or -1 for an open
    char path[260];
};

struct posix_spawn_file_actions_t {
    int count;
    posix_spawn_file_action actions[SPAWN_MAX_ACTIONS];
};

using posix_spawnattr_t = void;

int posix_spawn_file_actions_init(posix_spawn_file_actions_t *actions);
int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t *actions);
int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t *actions, int fd, const char *path,
                                     int flags, int mode);
int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t *actions, int fd, int new_fd);
// 0 and a pid valid for waitpid and kill below, or an errno value.
int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);

// A fresh folder from a template ending in XXXXXX: the template, or null.
char *mkdtemp(char *path_template);
