/* The start of a console program without a C runtime library of its own: msvcrt.dll's
 * arguments, main, exit. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv);
int __cdecl __getmainargs(int *argc, char ***argv, char ***env, int expand, int *info);

/* stdin, stdout and stderr as the headers name them, from msvcrt.dll's table. */
FILE *__cdecl __acrt_iob_func(unsigned index) { return &_iob[index]; }

void mainCRTStartup(void) {
    int argc = 0, info = 0;
    char **argv = NULL, **env = NULL;
    __getmainargs(&argc, &argv, &env, 0, &info);
    exit(main(argc, argv));
}
