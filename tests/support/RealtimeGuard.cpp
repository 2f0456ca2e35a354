#include "RealtimeGuard.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

// glibc's own allocator entry points: the replacements below pass allocations on to them, so
// that no lookup (which may itself allocate) stands between a call and its allocator.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
constexpr int maxFrames = 48;

thread_local bool guarded = false;
thread_local bool reporting = false; // the recording itself may call what it watches

struct Record
{
    const char* call = nullptr;
    void* frames[maxFrames] {};
    int depth = 0;
};
thread_local Record firstRecord;

void note (const char* call) noexcept
{
    if (! guarded || reporting || firstRecord.call != nullptr)
        return;
    reporting = true;
    firstRecord.call = call;
    firstRecord.depth = backtrace (firstRecord.frames, maxFrames);
    reporting = false;
}

/** The next definition of a function after this binary's, looked up once before any test. */
template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

struct Originals
{
    Originals()
    {
        void* warmUp[1];
        backtrace (warmUp, 1); // loads the unwinder now, not inside a guarded section
    }

    decltype (&pthread_mutex_lock) mutexLock = next<decltype (&pthread_mutex_lock)> ("pthread_mutex_lock");
    decltype (&pthread_mutex_trylock) mutexTryLock = next<decltype (&pthread_mutex_trylock)> ("pthread_mutex_trylock");
    decltype (&pthread_rwlock_rdlock) readLock = next<decltype (&pthread_rwlock_rdlock)> ("pthread_rwlock_rdlock");
    decltype (&pthread_rwlock_wrlock) writeLock = next<decltype (&pthread_rwlock_wrlock)> ("pthread_rwlock_wrlock");
    decltype (&pthread_cond_wait) condWait = next<decltype (&pthread_cond_wait)> ("pthread_cond_wait");
    decltype (&pthread_cond_timedwait) condTimedWait = next<decltype (&pthread_cond_timedwait)> ("pthread_cond_timedwait");
    decltype (&pthread_join) join = next<decltype (&pthread_join)> ("pthread_join");
    decltype (&sem_wait) semWait = next<decltype (&sem_wait)> ("sem_wait");
    decltype (&nanosleep) sleepNs = next<decltype (&nanosleep)> ("nanosleep");
    decltype (&clock_nanosleep) clockSleep = next<decltype (&clock_nanosleep)> ("clock_nanosleep");
    decltype (&usleep) sleepUs = next<decltype (&usleep)> ("usleep");
    decltype (&sched_yield) yield = next<decltype (&sched_yield)> ("sched_yield");
    decltype (&poll) pollFds = next<decltype (&poll)> ("poll");
    decltype (&select) selectFds = next<decltype (&select)> ("select");
    decltype (&read) readFd = next<decltype (&read)> ("read");
    decltype (&write) writeFd = next<decltype (&write)> ("write");
    decltype (&close) closeFd = next<decltype (&close)> ("close");
    decltype (&fopen) openFile = next<decltype (&fopen)> ("fopen");
};

const Originals& originals()
{
    static const Originals o;
    return o;
}
const Originals& resolvedBeforeMain = originals();
} // namespace

namespace realtimeguard
{
void enter() noexcept
{
    firstRecord = Record();
    guarded = true;
}

void leave() noexcept
{
    guarded = false;
}

std::string firstViolation()
{
    if (firstRecord.call == nullptr)
        return {};
    std::string text = std::string (firstRecord.call) + " on the real-time path, called from:\n";
    if (char** symbols = backtrace_symbols (firstRecord.frames, firstRecord.depth))
    {
        for (int i = 1; i < firstRecord.depth; ++i) // frame 0 is the recording itself
            text += std::string ("  ") + symbols[i] + "\n";
        free (symbols);
    }
    return text;
}
} // namespace realtimeguard

// The watched calls. Each notes itself, then does what was asked.
extern "C"
{
    void* malloc (size_t size)
    {
        note ("malloc");
        return __libc_malloc (size);
    }
    void* calloc (size_t count, size_t size)
    {
        note ("calloc");
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, size_t size)
    {
        note ("realloc");
        return __libc_realloc (p, size);
    }
    void free (void* p)
    {
        if (p != nullptr)
            note ("free");
        __libc_free (p);
    }
    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        note ("posix_memalign");
        *result = __libc_memalign (alignment, size);
        return *result != nullptr || size == 0 ? 0 : ENOMEM;
    }
    void* aligned_alloc (size_t alignment, size_t size)
    {
        note ("aligned_alloc");
        return __libc_memalign (alignment, size);
    }
    void* memalign (size_t alignment, size_t size)
    {
        note ("memalign");
        return __libc_memalign (alignment, size);
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        note ("pthread_mutex_lock");
        return originals().mutexLock (m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        note ("pthread_mutex_trylock");
        return originals().mutexTryLock (m);
    }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        note ("pthread_rwlock_rdlock");
        return originals().readLock (l);
    }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        note ("pthread_rwlock_wrlock");
        return originals().writeLock (l);
    }
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        note ("pthread_cond_wait");
        return originals().condWait (c, m);
    }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        note ("pthread_cond_timedwait");
        return originals().condTimedWait (c, m, t);
    }
    int pthread_join (pthread_t t, void** result)
    {
        note ("pthread_join");
        return originals().join (t, result);
    }
    int sem_wait (sem_t* s)
    {
        note ("sem_wait");
        return originals().semWait (s);
    }
    int nanosleep (const struct timespec* t, struct timespec* left)
    {
        note ("nanosleep");
        return originals().sleepNs (t, left);
    }
    int clock_nanosleep (clockid_t clock, int flags, const struct timespec* t, struct timespec* left)
    {
        note ("clock_nanosleep");
        return originals().clockSleep (clock, flags, t, left);
    }
    int usleep (useconds_t us)
    {
        note ("usleep");
        return originals().sleepUs (us);
    }
    int sched_yield()
    {
        note ("sched_yield");
        return originals().yield();
    }
    int poll (struct pollfd* fds, nfds_t count, int timeout)
    {
        note ("poll");
        return originals().pollFds (fds, count, timeout);
    }
    int select (int count, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout)
    {
        note ("select");
        return originals().selectFds (count, r, w, e, timeout);
    }
    ssize_t read (int fd, void* data, size_t size)
    {
        note ("read");
        return originals().readFd (fd, data, size);
    }
    ssize_t write (int fd, const void* data, size_t size)
    {
        note ("write");
        return originals().writeFd (fd, data, size);
    }
    int close (int fd)
    {
        note ("close");
        return originals().closeFd (fd);
    }
    FILE* fopen (const char* path, const char* mode)
    {
        note ("fopen");
        return originals().openFile (path, mode);
    }
}

// operator new and delete go through the C allocator above, so they are watched as well.
void* operator new (std::size_t size)
{
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
