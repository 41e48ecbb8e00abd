#pragma once
// For tests that need a tool or a display the machine may lack. scripts/test sets TARVEN_REQUIRE_ALL,
// having installed everything: there a missing part fails the test; elsewhere the test is skipped and
// says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tarven::test {

inline bool requireAll() {
    const char* value = std::getenv("TARVEN_REQUIRE_ALL");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

} // namespace tarven::test

// Returns from the test body (or SetUp) either way.
#define TARVEN_MISSING(why)                                                                                  \
    do {                                                                                                     \
        if (::tarven::test::requireAll()) {                                                                  \
            GTEST_FAIL() << (why) << " (TARVEN_REQUIRE_ALL is set: every part must be there)";               \
        } else {                                                                                             \
            GTEST_SKIP() << (why);                                                                           \
        }                                                                                                    \
    } while (false)
