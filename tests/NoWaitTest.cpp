// The audio thread must never wait for another thread. This binary wraps the
// pthread locking functions to count the calls made from the audio path, and
// (outside sanitizer builds) traps every system call made there with a
// seccomp filter, so a lock that sleeps in the kernel (futex) is seen too.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define MUTEBROOK_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define MUTEBROOK_SANITIZED 1
 #endif
#endif

namespace
{
thread_local bool onAudioPath = false;
std::atomic<int> lockCalls { 0 };
std::atomic<int> systemCalls { 0 };
std::atomic<long> firstSystemCall { -1 };

/** Counts the call when it comes from the audio path, then calls the C library's own. */
template <typename Function, typename... Args>
int countAndForward (const char* name, Args... args)
{
    if (onAudioPath)
        ++lockCalls;

    static std::atomic<Function*> real { nullptr };
    auto* function = real.load();
    if (function == nullptr)
    {
        function = reinterpret_cast<Function*> (dlsym (RTLD_NEXT, name));
        real = function;
    }
    return function (args...);
}
}

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m) { return countAndForward<int (pthread_mutex_t*)> ("pthread_mutex_lock", m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { return countAndForward<int (pthread_mutex_t*)> ("pthread_mutex_trylock", m); }
int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) { return countAndForward<int (pthread_mutex_t*, const timespec*)> ("pthread_mutex_timedlock", m, t); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { return countAndForward<int (pthread_rwlock_t*)> ("pthread_rwlock_rdlock", l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { return countAndForward<int (pthread_rwlock_t*)> ("pthread_rwlock_wrlock", l); }
int pthread_spin_lock (pthread_spinlock_t* l) { return countAndForward<int (pthread_spinlock_t*)> ("pthread_spin_lock", l); }
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { return countAndForward<int (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait", c, m); }
int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) { return countAndForward<int (pthread_cond_t*, pthread_mutex_t*, const timespec*)> ("pthread_cond_timedwait", c, m, t); }
int sem_wait (sem_t* s) { return countAndForward<int (sem_t*)> ("sem_wait", s); }
}

namespace
{
using namespace mutebrook;
using namespace mutebrook::test;

#if ! MUTEBROOK_SANITIZED
// A trapped system call is counted when it comes from the audio path and fails
// with ENOSYS; only what a thread needs to end is let through.
void onTrappedSystemCall (int, siginfo_t* info, void* context)
{
    if (onAudioPath && systemCalls++ == 0)
        firstSystemCall = info->si_syscall;
    static_cast<ucontext_t*> (context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

bool trapSystemCallsOfThisThread()
{
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 3, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 2, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { (unsigned short) std::size (filter), filter };
    return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}
#endif

/** Runs the work on a new thread that counts what the audio path calls. The
    work must not allocate: the allocator may need the kernel when it runs out. */
template <typename Work>
void runOnCountedThread (Work&& work, std::atomic<bool>& trapped)
{
    std::thread thread ([&]
    {
        // The thread's allocator state is set up here, while the kernel still answers.
        std::free (std::malloc (64));

       #if ! MUTEBROOK_SANITIZED
        if (! trapSystemCallsOfThisThread())
            trapped = false;
       #else
        trapped = false;
       #endif
        work();
    });
    thread.join();
}

class NoWait : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
       #if ! MUTEBROOK_SANITIZED
        struct sigaction action {};
        action.sa_sigaction = onTrappedSystemCall;
        action.sa_flags = SA_SIGINFO;
        sigaction (SIGSYS, &action, nullptr);
       #endif
    }

    void SetUp() override
    {
        lockCalls = 0;
        systemCalls = 0;
        firstSystemCall = -1;
    }

    /** Runs audioThread (0) and audioThread (1) on two counted threads that
        start together, and expects neither to have taken a lock or made a
        system call on the audio path. */
    template <typename MakeWork>
    static void expectNoWaitOnTwoThreads (MakeWork& audioThread)
    {
        std::atomic<int> ready { 0 };
        std::atomic<bool> trapped[2] { { true }, { true } };
        auto together = [&] (int t)
        {
            return [&, t]
            {
                // Both threads start together, without any call that could wait.
                ++ready;
                while (ready.load() < 2)
                {
                }
                audioThread (t)();
            };
        };

        std::thread second ([&] { runOnCountedThread (together (1), trapped[1]); });
        runOnCountedThread (together (0), trapped[0]);
        second.join();

        EXPECT_EQ (lockCalls.load(), 0);
        EXPECT_EQ (systemCalls.load(), 0) << "first system call: " << firstSystemCall.load();

       #if ! MUTEBROOK_SANITIZED
        EXPECT_TRUE (trapped[0] && trapped[1]) << "the seccomp filter could not be installed";
       #endif
    }
};

TEST_F (NoWait, ProcessBlockTakesNoLockAndMakesNoSystemCallOnTwoThreads)
{
    SharedMixTable table;
    constexpr int perThread = 4;
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> processors;
    for (int i = 0; i < 2 * perThread; ++i)
    {
        processors.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
        processors.back()->prepareToPlay (48000.0, 256);
    }

    juce::AudioBuffer<float> buffers[2] { steadyBlock (2, 256, 0.05f), steadyBlock (2, 256, 0.1f) };
    auto audioThread = [&] (int t)
    {
        return [&, t]
        {
            juce::MidiBuffer midi;
            auto& buffer = buffers[t];

            for (int block = 0; block < 400; ++block)
            {
                for (int k = 0; k < perThread; ++k)
                {
                    auto& p = *processors[(size_t) (t * perThread + k)];
                    onAudioPath = true;
                    if (block % 50 < 10 && k == 0)
                        p.processBlockBypassed (buffer, midi);
                    else
                        p.processBlock (buffer, midi);
                    onAudioPath = false;
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.05f * (float) (t + 1), 256);
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.05f * (float) (t + 1), 256);
                }
            }
        };
    };

    expectNoWaitOnTwoThreads (audioThread);
}

// With the host's positions: the second thread's tracks run ahead of the
// first's, blocks take every size from 1 to 256 samples, and each thread
// locates now and then, so that instances read each other's history on the
// timeline and open and join epochs while the other thread writes.
TEST_F (NoWait, ProcessBlockOnTheTimelineTakesNoLockAndMakesNoSystemCall)
{
    SharedMixTable table;
    constexpr int perThread = 4;
    std::vector<std::unique_ptr<NXBleedAutomixerProcessor>> processors;
    std::vector<std::unique_ptr<MovingPlayHead>> heads;
    for (int i = 0; i < 2 * perThread; ++i)
    {
        processors.push_back (std::make_unique<NXBleedAutomixerProcessor> (table));
        heads.push_back (std::make_unique<MovingPlayHead>());
        processors.back()->setPlayHead (heads.back().get());
        processors.back()->prepareToPlay (48000.0, 256);
    }

    juce::AudioBuffer<float> buffers[2] { steadyBlock (2, 256, 0.05f), steadyBlock (2, 256, 0.1f) };
    auto audioThread = [&] (int t)
    {
        return [&, t]
        {
            juce::MidiBuffer midi;
            std::int64_t playback = t == 1 ? 8192 : 0;
            std::uint32_t noise = 12345u + (std::uint32_t) t;

            for (int block = 0; block < 1500; ++block)
            {
                noise = noise * 1664525u + 1013904223u;
                const int length = block % 3 == 0 ? 1 + (int) (noise >> 24) : 256 - 32 * (block % 4);
                if (block % 400 == 399)
                    playback = (std::int64_t) (noise % 480000u); // a locate
                for (int k = 0; k < perThread; ++k)
                {
                    // One instance per thread is silent in stretches and not
                    // called once silent, as hosts suspend plug-ins on silence.
                    const bool silent = k == 0 && (playback / 20000) % 2 == 1;
                    if (silent && (playback / 10000) % 2 == 1)
                        continue;
                    const auto i = (size_t) (t * perThread + k);
                    heads[i]->position = playback;
                    if (silent)
                        buffers[t].clear();
                    onAudioPath = true;
                    juce::AudioBuffer<float> view (buffers[t].getArrayOfWritePointers(), 2, length);
                    processors[i]->processBlock (view, midi);
                    onAudioPath = false;
                    juce::FloatVectorOperations::fill (buffers[t].getWritePointer (0), 0.05f * (float) (t + 1), 256);
                    juce::FloatVectorOperations::fill (buffers[t].getWritePointer (1), 0.05f * (float) (t + 1), 256);
                }
                playback += length;
            }
        };
    };

    expectNoWaitOnTwoThreads (audioThread);
}

// The counters do see what they are meant to, so the zeros above mean something.
TEST_F (NoWait, CountersSeeALockAndASystemCallOnTheAudioPath)
{
    std::atomic<bool> trapped { true };
    runOnCountedThread ([]
    {
        juce::CriticalSection lock;
        onAudioPath = true;
        {
            const juce::ScopedLock sl (lock);
        }
       #if ! MUTEBROOK_SANITIZED
        syscall (SYS_getpid);
       #endif
        onAudioPath = false;
    }, trapped);

    EXPECT_EQ (lockCalls.load(), 1);
   #if ! MUTEBROOK_SANITIZED
    EXPECT_TRUE (trapped);
    EXPECT_EQ (systemCalls.load(), 1);
    EXPECT_EQ (firstSystemCall.load(), SYS_getpid);
   #endif
}
}
