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
#include "attach/attach.h"
#include "qe_api.h"

namespace {

using RuntimeWiringTest = config_test::ConfigFixture;

TEST_F(RuntimeWiringTest, WiringFromManyThreadsConnectsThePartsOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { qe::wire_runtime(); });
    for (std::thread& t : threads) t.join();
    qe::wire_runtime();  // later calls change nothing

    const qe::AttachHandoffs& handoffs = qe::attach_handoffs();
    EXPECT_NE(handoffs.start_command_thread, nullptr);
    EXPECT_NE(handoffs.install_builtin_modules, nullptr);
    EXPECT_NE(handoffs.reset_slot_parameters, nullptr);
    EXPECT_NE(handoffs.set_event_limits, nullptr);

    // A value only the runtime's configuration holds (not the environment).
    ASSERT_EQ(qe_setconfig("WIRING_PROBE", "from the runtime"), 0);
    char value[64] = "";
    EXPECT_EQ(common_get_config("WIRING_PROBE", nullptr, value, sizeof value), 0);
    EXPECT_STREQ(value, "from the runtime");
    EXPECT_EQ(common_get_config("WIRING_PROBE_MISSING", nullptr, value, sizeof value), kStatusConfigNotFound);
}

}  // namespace
