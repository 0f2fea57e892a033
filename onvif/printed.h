// Test helper: what a piece of code prints on standard output.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// Runs `fn` and returns what it printed.
template <typename Fn>
std::string printed(Fn&& fn)
{
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
