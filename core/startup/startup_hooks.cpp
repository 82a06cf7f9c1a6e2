// The start-up's log line and its crash hooks: the fault handler, the toolkit message handler and the terminate
// handler (declared in startup.h).
#include "core/startup/startup.h"

#include "core/base/app_logger.h"
#include "core/base/program_paths.h"

#include <QDir>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace bm {

namespace {

// The system keeps 15 characters of a thread's name.
constexpr size_t SYSTEM_THREAD_NAME_LENGTH = 15;
constexpr int MAX_STACK_FRAMES = 64;
constexpr int NAMED_THREAD_SLOTS = 32;
// How long the crashing thread waits for the other threads' stacks, in steps of 1 ms: per thread, and in all
// (a process with many threads that do not answer still ends soon). A thread that has begun to write gets a
// little longer, so that two stacks never interleave.
constexpr int DUMP_WAIT_STEPS = 1000;
constexpr int DUMP_TOTAL_WAIT_STEPS = 3000;
constexpr int DUMP_WRITING_GRACE_STEPS = 1000;

const char* const SCALE_VARIABLES[]
    = { "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING" };

const int FATAL_SIGNALS[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

pid_t current_tid() noexcept { return pid_t(syscall(SYS_gettid)); }

// ---- Thread names, readable from a signal handler ---------------------------------------------------------

struct NamedThread {
    std::atomic<pid_t> tid { 0 };
    char name[64] = {};
};
NamedThread g_named_threads[NAMED_THREAD_SLOTS];
std::atomic<int> g_named_thread_count { 0 };

// The full name the thread was given, when its system name still is the cut form of it (a thread id may be
// used again by a thread of another name); else nullptr.
const char* registered_name(pid_t tid, const char* system_name) noexcept
{
    const int count = g_named_thread_count.load(std::memory_order_acquire);
    for (int i = count < NAMED_THREAD_SLOTS ? count : NAMED_THREAD_SLOTS; i-- > 0;) {
        const NamedThread& slot = g_named_threads[i];
        if (slot.tid.load(std::memory_order_acquire) == tid
            && std::strncmp(slot.name, system_name, SYSTEM_THREAD_NAME_LENGTH) == 0)
            return slot.name;
    }
    return nullptr;
}

// ---- Async-signal-safe writing ------------------------------------------------------------------------------

void write_all(int fd, const char* data, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void write_text(int fd, const char* text) noexcept { write_all(fd, text, std::strlen(text)); }

void write_number(int fd, long long value) noexcept
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long v
        = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 22);
    if (negative)
        digits[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    write_all(fd, out, size_t(n));
}

// "<tid> (<name>)": the full registered name, else the system's.
void write_thread(int fd, pid_t tid, const char* system_name) noexcept
{
    write_number(fd, tid);
    const char* full = registered_name(tid, system_name);
    write_text(fd, " (");
    write_text(fd, full ? full : system_name);
    write_text(fd, ")");
}

// "/proc/self/task/<tid><leaf>" into `out` (64 bytes), without allocating: called from the fault handler.
void task_file_path(pid_t tid, const char* leaf, char* out) noexcept
{
    static constexpr char PREFIX[] = "/proc/self/task/";
    std::memcpy(out, PREFIX, sizeof PREFIX);
    char digits[24];
    int n = 0;
    long long v = tid;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 22);
    size_t at = sizeof PREFIX - 1;
    while (n > 0)
        out[at++] = digits[--n];
    const size_t leaf_length = std::strlen(leaf);
    std::memcpy(out + at, leaf, leaf_length + 1);
}

// The system name of another thread, from /proc.
void read_thread_name(pid_t tid, char* out, size_t size) noexcept
{
    out[0] = '\0';
    char path[64];
    task_file_path(tid, "/comm", path);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t got = ::read(fd, out, size - 1);
    ::close(fd);
    size_t len = got > 0 ? size_t(got) : 0;
    while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\0'))
        --len;
    out[len] = '\0';
}

void own_system_name(char* out) noexcept
{
    out[0] = '\0';
    ::prctl(PR_GET_NAME, out, 0, 0, 0);
    out[16] = '\0';
}

const char* signal_name(int sig) noexcept
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// ---- The fault handler ----------------------------------------------------------------------------------------

int g_fault_fd = -1;
char g_fault_path[4096] = {};
int g_dump_signal = 0;
std::atomic<pid_t> g_crashing_tid { 0 };
// The thread asked for its stack; it claims the request (the negative of its id) before it writes, so that the
// crashing thread never moves on while it writes.
std::atomic<pid_t> g_dump_target { 0 };
// The thread whose stack is written.
std::atomic<pid_t> g_dump_done { 0 };
alignas(16) char g_alt_stack[64 * 1024];

// The handle kept open from the start; when the log was rotated since, the file now at the log's path.
int fault_log_fd() noexcept
{
    struct stat kept { };
    struct stat named { };
    if (g_fault_path[0] != '\0' && ::stat(g_fault_path, &named) == 0
        && (g_fault_fd < 0 || ::fstat(g_fault_fd, &kept) != 0 || kept.st_ino != named.st_ino
            || kept.st_dev != named.st_dev)) {
        const int fd = ::open(g_fault_path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return g_fault_fd;
}

void write_stack(int fd) noexcept
{
    void* frames[MAX_STACK_FRAMES];
    const int n = ::backtrace(frames, MAX_STACK_FRAMES);
    ::backtrace_symbols_fd(frames, n, fd);
}

// Another thread's answer to the crashing thread: its own stack.
void on_dump_signal(int, siginfo_t*, void*) noexcept
{
    const int saved_errno = errno;
    const pid_t self = current_tid();
    pid_t asked = self;
    if (g_crashing_tid.load() != 0 && g_dump_target.compare_exchange_strong(asked, -self)) {
        const int fd = fault_log_fd();
        char name[32];
        own_system_name(name);
        write_text(fd, "[crash] stack of thread ");
        write_thread(fd, self, name);
        write_text(fd, ":\n");
        write_stack(fd);
        if (fd != g_fault_fd)
            ::close(fd);
        g_dump_done.store(self);
    }
    errno = saved_errno;
}

void sleep_one_step() noexcept
{
    const timespec step { 0, 1000000 };
    ::nanosleep(&step, nullptr);
}

// True when the thread holds `sig` blocked (the "SigBlk" mask in its status file): it would never answer.
bool thread_blocks_signal(pid_t tid, int sig) noexcept
{
    char path[64];
    task_file_path(tid, "/status", path);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[2048];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    buffer[got] = '\0';
    const char* field = std::strstr(buffer, "SigBlk:");
    if (!field)
        return false;
    field += 7;
    while (*field == ' ' || *field == '\t')
        ++field;
    unsigned long long mask = 0;
    for (; *field; ++field) {
        const char c = *field;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        mask = (mask << 4) | unsigned(digit);
    }
    return sig >= 1 && sig <= 64 && ((mask >> (sig - 1)) & 1ULL) != 0;
}

// Asks `tid` to write its stack and waits for it within the steps left; true when it wrote it.
bool ask_for_stack(pid_t tid, int& steps_left) noexcept
{
    g_dump_done.store(0);
    g_dump_target.store(tid);
    if (::syscall(SYS_tgkill, ::getpid(), tid, g_dump_signal) != 0) {
        g_dump_target.store(0);
        return false;
    }
    for (int i = 0; i < DUMP_WAIT_STEPS && steps_left > 0; ++i, --steps_left) {
        if (g_dump_done.load() == tid)
            return true;
        sleep_one_step();
    }
    // Withdraw the request; when the thread has claimed it already, it is writing: give it a little longer.
    pid_t asked = tid;
    if (!g_dump_target.compare_exchange_strong(asked, 0)) {
        for (int i = 0; i < DUMP_WRITING_GRACE_STEPS && g_dump_done.load() != tid; ++i)
            sleep_one_step();
        g_dump_target.store(0);
    }
    return g_dump_done.load() == tid;
}

// Asks every other thread of the process, one at a time, to write its stack.
void dump_other_threads(int fd, pid_t self) noexcept
{
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        write_text(fd, "[crash] the other threads cannot be listed\n");
        return;
    }
    alignas(8) char buffer[4096];
    int steps_left = DUMP_TOTAL_WAIT_STEPS;
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
            unsigned short reclen = 0;
            std::memcpy(&reclen, buffer + at + 16, sizeof reclen);
            const char* name = buffer + at + 19;
            at += reclen;
            if (name[0] < '0' || name[0] > '9')
                continue;
            pid_t tid = 0;
            for (const char* c = name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            if (tid == self)
                continue;
            const bool answered
                = steps_left > 0 && !thread_blocks_signal(tid, g_dump_signal) && ask_for_stack(tid, steps_left);
            if (!answered) {
                char system_name[32];
                read_thread_name(tid, system_name, sizeof system_name);
                write_text(fd, "[crash] thread ");
                write_thread(fd, tid, system_name);
                write_text(fd, " wrote no stack\n");
            }
        }
    }
    ::close(dir);
}

void on_fatal_signal(int sig, siginfo_t*, void*) noexcept
{
    const pid_t self = current_tid();
    pid_t first = 0;
    if (!g_crashing_tid.compare_exchange_strong(first, self)) {
        if (first != self) {
            // Another thread writes the record; it ends the process. Its request for this thread's stack still
            // arrives here.
            for (;;)
                ::pause();
        }
        // A fault inside the record itself: end at once.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }

    const int fd = fault_log_fd();
    char name[32];
    own_system_name(name);
    write_text(fd, "[crash] fatal signal ");
    write_text(fd, signal_name(sig));
    write_text(fd, " (");
    write_number(fd, sig);
    write_text(fd, ") in thread ");
    write_thread(fd, self, name);
    write_text(fd, "\n[crash] stack of the crashing thread ");
    write_thread(fd, self, name);
    write_text(fd, ":\n");
    write_stack(fd);
    dump_other_threads(fd, self);
    write_text(fd, "[crash] end of the fault record\n");
    if (fd != g_fault_fd)
        ::close(fd);

    // The signal takes its default course: the process ends as it would have without the handler.
    struct sigaction dfl { };
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

// ---- Toolkit messages -----------------------------------------------------------------------------------------

thread_local bool t_in_qt_message = false;

void qt_msg_handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Logging may itself raise a toolkit warning: that one is not logged again.
    if (t_in_qt_message)
        return;
    t_in_qt_message = true;
    try {
        log_message(QStringLiteral("[qt] ") + message);
    } catch (...) {
    }
    t_in_qt_message = false;
}

// ---- Uncaught exceptions --------------------------------------------------------------------------------------

std::terminate_handler g_previous_terminate = nullptr;
std::thread::id g_main_thread;
std::atomic<bool> g_terminating { false };

QString current_thread_name()
{
    char name[32];
    own_system_name(name);
    const char* full = registered_name(current_tid(), name);
    return QString::fromUtf8(full ? full : name);
}

[[noreturn]] void on_terminate() noexcept
{
    if (!g_terminating.exchange(true)) {
        try {
            if (const std::exception_ptr failure = std::current_exception()) {
                const ExceptionInfo info = exception_info(failure);
                const QString stack = current_stack_text(1);
                if (std::this_thread::get_id() == g_main_thread)
                    log_crash_exception(info.kind, info.text, stack);
                else
                    log_crash_thread_exception(current_thread_name(), info.kind, info.text, stack);
            }
        } catch (...) {
        }
    }
    if (g_previous_terminate)
        g_previous_terminate();
    std::abort();
}

bool is_development_run()
{
#ifdef BRINDLEMAR_SOURCE_DIR
    return QDir::cleanPath(program_files_dir()) == QDir::cleanPath(QStringLiteral(BRINDLEMAR_SOURCE_DIR));
#else
    return false;
#endif
}

} // namespace

void name_current_thread(const char* name) noexcept
{
    if (!name)
        return;
    char cut[SYSTEM_THREAD_NAME_LENGTH + 1] = {};
    std::strncpy(cut, name, SYSTEM_THREAD_NAME_LENGTH);
    ::pthread_setname_np(::pthread_self(), cut);
    const int slot
        = g_named_thread_count.load() < NAMED_THREAD_SLOTS ? g_named_thread_count.fetch_add(1) : NAMED_THREAD_SLOTS;
    if (slot >= NAMED_THREAD_SLOTS)
        return;
    std::strncpy(g_named_threads[slot].name, name, sizeof g_named_threads[slot].name - 1);
    g_named_threads[slot].tid.store(current_tid(), std::memory_order_release);
}

QString current_stack_text(int skip_frames)
{
    void* frames[MAX_STACK_FRAMES];
    const int n = ::backtrace(frames, MAX_STACK_FRAMES);
    char** symbols = ::backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = 1 + skip_frames; i < n; ++i) {
        QString line = symbols ? QString::fromLocal8Bit(symbols[i]) : QString::asprintf("[%p]", frames[i]);
        // "module(mangled+0x1f) [0x...]": the mangled name is made readable.
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype plus = line.indexOf(QLatin1Char('+'), open + 1);
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLocal8Bit();
            int status = 0;
            char* readable = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
            if (status == 0 && readable)
                line.replace(open + 1, plus - open - 1, QString::fromLocal8Bit(readable));
            std::free(readable);
        }
        lines.append(QStringLiteral("  #%1 %2").arg(i - 1 - skip_frames).arg(line));
    }
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

QString startup_argv_line(const QStringList& args)
{
    QStringList quoted;
    for (const QString& arg : mask_secret_args(args))
        quoted.append(quoted_text(arg));
    return QStringLiteral("[startup] argv=[") + quoted.join(QStringLiteral(", ")) + QStringLiteral("] qt=")
        + QString::fromLatin1(qVersion()) + QStringLiteral(" frozen=")
        + (is_development_run() ? QStringLiteral("False") : QStringLiteral("True")) + QStringLiteral(" logfile=")
        + get_log_file_path();
}

void install_fault_handler()
{
    const QByteArray path = get_log_file_path().toLocal8Bit();
    if (path.isEmpty() || size_t(path.size()) >= sizeof g_fault_path)
        throw std::runtime_error("no log file for the fault records");
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open the log file: ") + std::strerror(errno));
    std::memcpy(g_fault_path, path.constData(), size_t(path.size()) + 1);
    g_fault_fd = fd;

    // The unwinder is loaded now: the handler must not load a library (which allocates) when it first runs.
    void* warm[4];
    ::backtrace(warm, 4);

    // A stack of its own, so that a stack overflow of the main thread still gets its record.
    stack_t alt {};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&alt, nullptr);

    g_dump_signal = SIGRTMIN + 7;
    struct sigaction dump { };
    dump.sa_sigaction = on_dump_signal;
    dump.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&dump.sa_mask);
    if (::sigaction(g_dump_signal, &dump, nullptr) != 0)
        throw std::runtime_error(std::string("sigaction: ") + std::strerror(errno));

    struct sigaction fatal { };
    fatal.sa_sigaction = on_fatal_signal;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fatal.sa_mask);
    for (int sig : FATAL_SIGNALS)
        if (::sigaction(sig, &fatal, nullptr) != 0)
            throw std::runtime_error(std::string("sigaction: ") + std::strerror(errno));
}

void install_qt_message_handler() noexcept { qInstallMessageHandler(qt_msg_handler); }

void install_log_and_fault_hooks(const QStringList& args) noexcept
{
    try {
        log_message(startup_argv_line(args));
        try {
            install_fault_handler();
            log_message(QStringLiteral("[startup] fault handler enabled (stacks of all threads to the log)"));
        } catch (const std::exception& e) {
            log_message(QStringLiteral("[startup] fault handler enable failed: ") + QString::fromLocal8Bit(e.what()));
        }
        install_qt_message_handler();
        log_message(QStringLiteral("[startup] Qt message handler installed"));
        for (const char* name : SCALE_VARIABLES)
            if (qEnvironmentVariableIsSet(name))
                log_message(QStringLiteral("[startup] env ") + QLatin1String(name) + QLatin1Char('=')
                    + qEnvironmentVariable(name));
    } catch (...) {
    }
}

void install_uncaught_exception_handlers() noexcept
{
    g_main_thread = std::this_thread::get_id();
    const std::terminate_handler previous = std::set_terminate(on_terminate);
    if (previous != on_terminate)
        g_previous_terminate = previous;
}

} // namespace bm
