#pragma once
// GoogleTest's view of an outcome: a failed one shows its text.
#include "core/base/outcome.h"

#include <gtest/gtest.h>

namespace quenvale::testing {

inline ::testing::AssertionResult Done(const Outcome& outcome)
{
    if (outcome)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << outcome.Text();
}

}  // namespace quenvale::testing
