#pragma once
// Lock rules the compiler checks. Clang's -Wthread-safety reads these attributes; other
// compilers ignore them. Write the rule where the data is:
//
//   Mutex mutex_;
//   std::deque<Job> jobs_ QOKS_GUARDED_BY(mutex_);
//   void drainLocked() QOKS_REQUIRES(mutex_);
//
// and take the lock with MutexLock (common/platform/mutex.h).
#if defined(__clang__)
#define QOKS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QOKS_THREAD_ANNOTATION(x)
#endif

#define QOKS_CAPABILITY(x) QOKS_THREAD_ANNOTATION(capability(x))
#define QOKS_SCOPED_CAPABILITY QOKS_THREAD_ANNOTATION(scoped_lockable)
#define QOKS_GUARDED_BY(x) QOKS_THREAD_ANNOTATION(guarded_by(x))
#define QOKS_PT_GUARDED_BY(x) QOKS_THREAD_ANNOTATION(pt_guarded_by(x))
#define QOKS_ACQUIRED_BEFORE(...) QOKS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QOKS_ACQUIRED_AFTER(...) QOKS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QOKS_REQUIRES(...) QOKS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QOKS_REQUIRES_SHARED(...) QOKS_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define QOKS_ACQUIRE(...) QOKS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QOKS_ACQUIRE_SHARED(...) QOKS_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QOKS_RELEASE(...) QOKS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QOKS_RELEASE_SHARED(...) QOKS_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QOKS_TRY_ACQUIRE(...) QOKS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QOKS_EXCLUDES(...) QOKS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QOKS_ASSERT_CAPABILITY(x) QOKS_THREAD_ANNOTATION(assert_capability(x))
#define QOKS_RETURN_CAPABILITY(x) QOKS_THREAD_ANNOTATION(lock_returned(x))
#define QOKS_NO_THREAD_SAFETY_ANALYSIS QOKS_THREAD_ANNOTATION(no_thread_safety_analysis)
