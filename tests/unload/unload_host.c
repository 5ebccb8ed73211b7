/* A host that loads and unloads the shared library again and again while threads of
 * its own live on: each round it loads the library, lets 8 long-lived threads and 8
 * threads made for the round look up a name once each, waits for the round's threads
 * to end and unloads the library. Every block the library made for a thread must be gone
 * after the unload, those of the threads still running included: the heap in use after
 * the last round is what it was after the first. Prints the figures; exits 1 when a
 * lookup failed or the heap grew by a round's blocks or more. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREADS 8
#define BLOCK_BYTES 16384

typedef void *(*lookup_fn)(const char *);

static pthread_barrier_t start, done;
static lookup_fn lookup;
static int stop;
static int failures;
static pthread_mutex_t failures_lock = PTHREAD_MUTEX_INITIALIZER;

static void look_up_once(void) {
    if (lookup("192.0.2.1") == NULL) {
        pthread_mutex_lock(&failures_lock);
        ++failures;
        pthread_mutex_unlock(&failures_lock);
    }
}

static void *long_lived(void *unused) {
    (void)unused;
    for (;;) {
        pthread_barrier_wait(&start);
        if (stop) return NULL;
        look_up_once();
        pthread_barrier_wait(&done);
    }
}

static void *short_lived(void *unused) {
    (void)unused;
    look_up_once();
    return NULL;
}

static long rss_kb(void) {
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
    if (f) fclose(f);
    return kb;
}

static int round_once(const char *library) {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return -1;
    }
    *(void **)&lookup = dlsym(handle, "gethostbyname_nt");
    if (lookup == NULL) return -1;
    pthread_t round_threads[THREADS];
    for (int i = 0; i < THREADS; ++i)
        if (pthread_create(&round_threads[i], NULL, short_lived, NULL) != 0) return -1;
    pthread_barrier_wait(&start);
    pthread_barrier_wait(&done);
    for (int i = 0; i < THREADS; ++i)
        pthread_join(round_threads[i], NULL);
    return dlclose(handle);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY ROUNDS\n", argv[0]);
        return 2;
    }
    const int rounds = atoi(argv[2]);
    pthread_barrier_init(&start, NULL, THREADS + 1);
    pthread_barrier_init(&done, NULL, THREADS + 1);
    pthread_t threads[THREADS];
    for (int i = 0; i < THREADS; ++i)
        pthread_create(&threads[i], NULL, long_lived, NULL);
    /* The first rounds settle the loader's and the threads' own allocations. */
    for (int r = 0; r < 3; ++r)
        if (round_once(argv[1]) != 0) return 1;
    const long rss_before = rss_kb();
    const size_t heap_before = mallinfo2().uordblks;
    for (int r = 0; r < rounds; ++r)
        if (round_once(argv[1]) != 0) return 1;
    const long rss_after = rss_kb();
    const size_t heap_after = mallinfo2().uordblks;
    stop = 1;
    pthread_barrier_wait(&start);
    for (int i = 0; i < THREADS; ++i)
        pthread_join(threads[i], NULL);
    const long growth = (long)heap_after - (long)heap_before;
    printf("rounds %d: RSS %ld kB before, %ld kB after; heap in use %+ld bytes; %d failed "
           "lookups\n",
           rounds, rss_before, rss_after, growth, failures);
    return failures == 0 && growth < 2L * THREADS * BLOCK_BYTES ? 0 : 1;
}
