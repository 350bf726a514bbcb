// The runtime's wiring: one call from any number of threads connects the
// parts, and the common helpers then read the runtime's configuration.
#include "attach/runtime_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "config_test_support.h"
#include "drumvelle_common/runtime_hooks.h"
#include "settings/config_hooks.h"
#include "qe_api.h"

namespace {

using RuntimeWiringTest = config_test::ConfigFixture;

TEST_F(RuntimeWiringTest, WiringFromManyThreadsConnectsThePartsOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { qe::wire_runtime(); });
    for (std::thread& t : threads) t.join();
    qe::wire_runtime();  // later calls change nothing

    // The configuration reaches the reset, the message texts and the MIB.
    const ConfigHooks& hooks = config_hooks();
    EXPECT_NE(hooks.ensure_reset, nullptr);
    EXPECT_NE(hooks.msgtext, nullptr);
    EXPECT_NE(hooks.mib_info, nullptr);

    // A value only the runtime's configuration holds (not the environment).
    ASSERT_EQ(qe_setconfig("WIRING_PROBE", "from the runtime"), 0);
    char value[64] = "";
    EXPECT_EQ(common_get_config("WIRING_PROBE", nullptr, value, sizeof value), 0);
    EXPECT_STREQ(value, "from the runtime");
    EXPECT_EQ(common_get_config("WIRING_PROBE_MISSING", nullptr, value, sizeof value), kStatusConfigNotFound);
}

}  // namespace
