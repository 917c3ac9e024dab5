/*
 * Proves that the handset build holds code to bionic's API level 21:
 * PROBE_CALL picks the condition wait that the program calls.
 *   0: pthread_cond_timedwait_monotonic_np, in bionic since API 1: builds.
 *   1: pthread_cond_clockwait, introduced at API 30, through bionic's header:
 *      the compiler must refuse it.
 *   2: the same symbol under another name, past the header's availability
 *      mark: the linker must refuse it.
 */
#include <pthread.h>
#include <time.h>

#if PROBE_CALL == 2
int clockwait_past_header(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                          const struct timespec* timeout) __asm__("pthread_cond_clockwait");
#endif

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;

int main(void) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    pthread_mutex_lock(&mutex);
#if PROBE_CALL == 0
    int result = pthread_cond_timedwait_monotonic_np(&cond, &mutex, &deadline);
#elif PROBE_CALL == 1
    int result = pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, &deadline);
#else
    int result = clockwait_past_header(&cond, &mutex, CLOCK_MONOTONIC, &deadline);
#endif
    pthread_mutex_unlock(&mutex);
    return result;
}
