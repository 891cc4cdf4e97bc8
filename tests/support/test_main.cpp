/*
 * Runs the registered GoogleTest tests with a temporary folder of their own.
 */
#include "private_temp.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const korvex::testing::PrivateTemp temp;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
