// A small program with the start-up's fault and exception hooks that fails on purpose, for the core tests:
//   brindlemar_crash_probe <log file> segv-in-thread | segv-with-deaf-threads | uncaught | uncaught-in-thread |
//                          messages [args...] | startup-cmdline [args...]
// startup-cmdline runs the start-up sequence on [args...] and prints the process's /proc/self/cmdline, as the
// process list shows it, from inside the GUI start.
#include "core/base/app_logger.h"
#include "core/startup/startup.h"

#include <QDebug>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

volatile std::uintptr_t g_nowhere = 0;

} // namespace

// Exported (and not inlined) so that the stacks in the record name them.
extern "C" __attribute__((noinline)) void bm_probe_crash_in_worker()
{
    *reinterpret_cast<volatile int*>(g_nowhere) = 1;
}

extern "C" __attribute__((noinline)) void bm_probe_wait_in_main(std::thread& worker)
{
    worker.join();
    // No tail call: this frame stays on the stack while the thread is joined.
    asm volatile("" ::: "memory");
}

extern "C" __attribute__((noinline)) void bm_probe_throw() { throw std::runtime_error("probe failure text"); }

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    bm::reset_logging(bm::LogSources { { QString::fromLocal8Bit(argv[1]) }, {} });
    const std::string mode = argv[2];
    bm::name_current_thread("bm-probe-main-thread");

    if (mode == "startup-cmdline") {
        bm::StartupSeams seams;
        seams.install_hooks = false;
        // The mode stands where the program name stands: the sequence works on the real argument memory.
        return bm::run_startup(
            argc - 2, argv + 2,
            [](int&, char**) {
                std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
                if (!f)
                    return 3;
                char buffer[4096];
                std::size_t n = 0;
                while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                    std::fwrite(buffer, 1, n, stdout);
                std::fclose(f);
                std::fflush(stdout);
                return 0;
            },
            [](const QString&) {}, seams);
    }
    if (mode == "messages") {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args.append(QString::fromLocal8Bit(argv[i]));
        bm::install_log_and_fault_hooks(args);
        qWarning("probe warning %d", 7);
        qDebug() << "probe debug";
        return 0;
    }

    bm::install_fault_handler();
    bm::install_uncaught_exception_handlers();
    if (mode == "segv-in-thread") {
        std::thread worker([] {
            bm::name_current_thread("bm-probe-crashing-worker");
            // The main thread is waiting in its own function when the fault comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            bm_probe_crash_in_worker();
        });
        bm_probe_wait_in_main(worker);
        return 0;
    }
    if (mode == "segv-with-deaf-threads") {
        // Many threads that hold every signal blocked, so they can never write their stacks, and one that can,
        // started after them.
        constexpr int DEAF_THREADS = 40;
        std::vector<std::thread> deaf;
        for (int i = 0; i < DEAF_THREADS; ++i)
            deaf.emplace_back([] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                // Only the system name: the registry of full names is kept for the threads below.
                pthread_setname_np(pthread_self(), "bm-probe-deaf");
                std::this_thread::sleep_for(std::chrono::hours(1));
            });
        std::thread listener([] {
            bm::name_current_thread("bm-probe-late-listener");
            std::this_thread::sleep_for(std::chrono::hours(1));
        });
        std::thread worker([] {
            bm::name_current_thread("bm-probe-crashing-worker");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            bm_probe_crash_in_worker();
        });
        bm_probe_wait_in_main(worker);
        return 0;
    }
    if (mode == "uncaught") {
        bm_probe_throw();
        return 0;
    }
    if (mode == "uncaught-in-thread") {
        std::thread worker([] {
            bm::name_current_thread("bm-probe-throwing-worker");
            bm_probe_throw();
        });
        worker.join();
        return 0;
    }
    return 2;
}
