// A running process and the command tool qe on one MIB: configuration
// values that change while the process runs are seen by its next lookup,
// although the process remembers what its lookups found and missed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qe_api.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"

namespace {

class ConfigRefreshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        install_.write("dat/qev_config.ini", "REFRESH_KEPT=first\n");
        app_ = "R" + std::to_string(getpid() % 1000000);
        install_.set_env("QEV_APPL_NAME", app_);
        install_.set_env("QEV_LOG_TO_STDOUT", "NO");
        install_.set_env("QEV_LOG_DIR", install_.path("tmp"));
        install_.set_env("QEV_CACHE_CONFIG", "TRUE");
        unsetenv("QEV_APPL_INSTANCE");
        ASSERT_EQ(qe_init(nullptr, "refresher", -2, nullptr), 0);
        attached_ = true;
    }

    void TearDown() override {
        if (attached_) qe_exit(0);
    }

    static std::pair<int32_t, std::string> Get(const char* name) {
        char value[512] = "";
        const int32_t status = qe_getconfig(name, nullptr, value, sizeof value);
        return {status, value};
    }

    // The real command tool against the application's MIB, time-bounded.
    corvane_test::ProgramResult Qe(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(CORVANE_BIN_DIR) + "/qe");
        return corvane_test::run_program(args);
    }

    corvane_test::TempInstallation install_{"ipc", "dat", "tmp"};
    std::string app_;
    bool attached_ = false;
};

TEST_F(ConfigRefreshTest, ValuesRereadByTheToolAreSeenByTheNextLookup) {
    // A hit and a miss, each asked twice: both are remembered now.
    EXPECT_EQ(Get("REFRESH_KEPT"), std::make_pair(0, std::string("first")));
    EXPECT_EQ(Get("REFRESH_KEPT").second, "first");
    EXPECT_EQ(Get("REFRESH_LATE").first, -999011);
    EXPECT_EQ(Get("REFRESH_LATE").first, -999011);

    install_.write("dat/qev_config.ini", "REFRESH_KEPT=second\nREFRESH_LATE=arrived\n");
    const corvane_test::ProgramResult refreshed = Qe({"REFRESH", "CONFIGURATION"});
    ASSERT_EQ(refreshed.exit_code, 0) << refreshed.output;

    EXPECT_EQ(Get("REFRESH_LATE"), std::make_pair(0, std::string("arrived")));
    EXPECT_EQ(Get("REFRESH_KEPT"), std::make_pair(0, std::string("second")));
}

TEST_F(ConfigRefreshTest, AValueSetByTheProcessIsSeenByItsNextLookup) {
    EXPECT_EQ(Get("/QEV_REFRESH_SET").first, -999011);
    ASSERT_EQ(qe_setconfig("/QEV_REFRESH_SET", "now"), 0);
    EXPECT_EQ(Get("/QEV_REFRESH_SET"), std::make_pair(0, std::string("now")));
    ASSERT_EQ(qe_setconfig("/QEV_REFRESH_SET", "later"), 0);
    EXPECT_EQ(Get("/QEV_REFRESH_SET").second, "later");
}

}  // namespace
