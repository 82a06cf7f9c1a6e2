// Permission cases mean nothing to root (it reads and writes whatever it likes), and CI runs as root. There
// such a test runs again in a child process of this same test program under an unprivileged user id
// (setpriv from util-linux), so the case is exercised in CI too.
#pragma once

namespace bm::test {

// The user and group id the child runs under ("nobody" on Debian).
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

enum class UnprivilegedRun {
    here, // not root (also the child itself): the body runs in this process
    done, // root: the test ran in an unprivileged child, whose failures are reported as this test's
    skipped, // root: the test skipped itself in the child
};

// Call first in a test whose case needs an unprivileged user (through the macro below).
UnprivilegedRun run_unprivileged();

} // namespace bm::test

// Runs the rest of the test as an unprivileged user: here when the process is one, else in a child.
#define BM_TEST_AS_UNPRIVILEGED_USER()                                                                                 \
    do {                                                                                                               \
        switch (::bm::test::run_unprivileged()) {                                                                      \
        case ::bm::test::UnprivilegedRun::here:                                                                        \
            break;                                                                                                     \
        case ::bm::test::UnprivilegedRun::done:                                                                        \
            return;                                                                                                    \
        case ::bm::test::UnprivilegedRun::skipped:                                                                     \
            GTEST_SKIP() << "skipped in the unprivileged child";                                                       \
        }                                                                                                              \
    } while (0)
