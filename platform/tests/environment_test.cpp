#include "platform/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Environment, SetGetRemoveAndFallback) {
    const char* name = "CORVANE_ENV_TEST_VAR";
    ASSERT_EQ(platform::env_set(name, "value"), 0);
    EXPECT_EQ(platform::env_get(name).value_or("<unset>"), "value");
    EXPECT_EQ(platform::env_get_or(name, "dflt"), "value");
    ASSERT_EQ(platform::env_set(name, ""), 0);  // empty removes
    EXPECT_FALSE(platform::env_get(name).has_value());
    EXPECT_EQ(platform::env_get_or(name, "dflt"), "dflt");
    EXPECT_FALSE(platform::env_get(nullptr).has_value());
}

// Readers copy under the lock, so a writer that keeps replacing the value
// never hands a reader freed memory (the sanitizer build checks this).
TEST(Environment, ConcurrentReadersAndWriterSeeWholeValues) {
    const char* name = "CORVANE_ENV_RACE_VAR";
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) platform::env_set(name, (i % 2) ? "aaaaaaaa" : "bbbbbbbbbbbbbbbb");
    });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::string v = platform::env_get_or(name, "aaaaaaaa");
                ASSERT_TRUE(v == "aaaaaaaa" || v == "bbbbbbbbbbbbbbbb") << v;
            }
        });
    for (auto& t : threads) t.join();
    platform::env_set(name, "");
}

}  // namespace
