/*
 * Isolates the environment before Qt starts, runs the tests, then deletes the isolated folder and
 * returns the result.
 */
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    bm::test::isolate_environment();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    QDir(bm::test::isolated_root()).removeRecursively();
    return rc;
}
