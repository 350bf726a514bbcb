// The ini files each installation kind writes, against golden files (the
// installation root written as @ROOT@), and what the configurator refuses.
// Each configuration runs in a child process of the test, bounded in time,
// with a recording program as the command tool and the node starter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qev_config/qev_config.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::read_file;

struct Kind {
    const char* name;
    bool proxy;
    bool agent;
    const char* list;
    int ems;
    int port;
    const char* host;
};

// The nine kinds of the library's self-test.
const Kind kKinds[] = {
    {"standalone", false, false, "", kEmsNone, 0, ""},
    {"agent", false, true, "proxyhost1,proxyhost2", kEmsNone, 0, ""},
    {"proxy", true, false, "", kEmsNone, 0, ""},
    {"local_patrol", false, false, "", kEmsPatrol, 3581, ""},
    {"proxy_patrol", true, false, "", kEmsPatrol, 3581, ""},
    {"local_ovo", false, false, "", kEmsOvo, 0, ""},
    {"proxy_ovo", true, false, "", kEmsOvo, 0, ""},
    {"local_tivoli", false, false, "", kEmsTivoli, 1234, "tecserver"},
    {"proxy_tivoli", true, false, "", kEmsTivoli, 1234, "tecserver"},
};

class ConfigKindsTest : public ::testing::Test {
  protected:
    void SetUp() override { Prepare(); }

    // A fresh installation state: recording programs, the registry, a
    // public file with values of others, no private or startup file.
    void Prepare() {
        for (const char* program : {"qe", "qev_startup"}) {
            fs::copy_file(QEV_CONFIG_RECORDER, inst_.path(std::string("bin/") + program),
                          fs::copy_options::overwrite_existing);
        }
        fs::remove(inst_.path("dat/corvane_private.ini"));
        fs::remove(inst_.path("dat/qev_startup.ini"));
        fs::remove(inst_.path("record.txt"));
        // The OVO agent with MeasureWare; the DSI data directory is the
        // second one of its list.
        inst_.write("ovdata/perflbd.mwc", "");
        inst_.write("registry.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hewlett-Packard\\OpenView\\ITO]\n"
                    "\"Agent Version\"=\"A.07.10\"\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hewlett-Packard\\MeasureWare]\n"
                    "\"CommonApplicationPath\"=\" " +
                        inst_.root() +
                        "/mwa/ \"\n\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hewlett-Packard\\HP OpenView]\n"
                        "\"DataDir\"=\"" +
                        inst_.root() + "/nothere;" + inst_.root() + "/ovdata\"\n");
        // Values someone else set, and one of the library's own defaults
        // set differently: both stay.
        inst_.write("dat/corvane_public.ini", "OTHER_SETTING=kept\nQEV_LOG_MAX_FILE_SIZE_QEV=500000\n");
    }

    // SetConfig in a child; its result (1 or 0), or -1 when it hung.
    int Configure(const Kind& k, const std::string& user = "") {
        const std::string out = inst_.path("output.txt");
        corvane_test::Child child([&] {
            setenv("CORVANE_STANDIN_RECORD", inst_.path("record.txt").c_str(), 1);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) return 99;
            dup2(fd, 1);
            CQEVConfig config;
            int result = config.SetConfig(k.proxy, k.agent, k.list, k.ems, k.port, k.host, user, user) ? 1 : 0;
            fflush(stdout);
            return result;
        });
        return child.wait_exit(corvane_test::kHangMs);
    }

    std::string Files() const {
        std::string text;
        for (const char* name : {"corvane_private.ini", "corvane_public.ini", "qev_startup.ini"}) {
            text += std::string("## ") + name + "\n" + read_file(inst_.path(std::string("dat/") + name));
        }
        for (size_t at; (at = text.find(inst_.root())) != std::string::npos;) {
            text.replace(at, inst_.root().size(), "@ROOT@");
        }
        return text;
    }

    corvane_test::TempInstallation inst_{{"bin", "dat"}};
};

TEST_F(ConfigKindsTest, EachKindWritesItsGoldenFiles) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        Prepare();
        ASSERT_EQ(Configure(k), 1) << read_file(inst_.path("output.txt"));
        const std::string golden = std::string(CORVANE_TESTDATA_DIR) + "/kinds/" + k.name + ".golden";
        if (std::getenv("CORVANE_UPDATE_GOLDEN")) corvane_test::write_file(golden, Files());
        EXPECT_EQ(Files(), read_file(golden));
    }
}

TEST_F(ConfigKindsTest, RefusedConfigurationsTouchNothing) {
    const Kind kRefused[] = {
        {"proxy and agent", true, true, "alpha", kEmsNone, 0, ""},
        {"agent with EMS", false, true, "alpha", kEmsPatrol, 0, ""},
        {"unknown EMS", false, false, "", kEmsMom, 0, ""},
        {"EMS all", true, false, "", kEmsAll, 0, ""},
        {"port too large", false, false, "", kEmsTivoli, 65536, "tec"},
        {"bad host", false, false, "", kEmsTivoli, 1234, "tec;reboot"},
    };
    const std::string public_before = read_file(inst_.path("dat/corvane_public.ini"));
    for (const Kind& k : kRefused) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(Configure(k), 0);
        EXPECT_FALSE(fs::exists(inst_.path("dat/corvane_private.ini")));
        EXPECT_EQ(read_file(inst_.path("dat/corvane_public.ini")), public_before);
        EXPECT_FALSE(fs::exists(inst_.path("record.txt")));
    }
    // A line break in the user name would end up in printed lines.
    EXPECT_EQ(Configure(kKinds[3], "pat\nrol"), 0);
    EXPECT_FALSE(fs::exists(inst_.path("dat/corvane_private.ini")));
}

TEST_F(ConfigKindsTest, OvoNeedsTheAgentUnlessDryRun) {
    inst_.write("registry.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n");
    EXPECT_EQ(Configure(kKinds[5]), 0);
    EXPECT_FALSE(fs::exists(inst_.path("dat/corvane_private.ini")));
}

TEST_F(ConfigKindsTest, GetConfigReadsBackWhatSetConfigWrote) {
    struct Expect {
        const Kind& kind;
        bool proxy;
        bool agent;
        const char* list;
        int ems;
    };
    const Expect kExpected[] = {
        {kKinds[0], false, false, "", kEmsNone}, {kKinds[1], false, true, "proxyhost1,proxyhost2", kEmsNone},
        {kKinds[2], true, false, "", kEmsNone},  {kKinds[3], false, false, "", kEmsPatrol},
        {kKinds[6], true, false, "", kEmsOvo},   {kKinds[8], true, false, "", kEmsTivoli},
    };
    for (const Expect& e : kExpected) {
        SCOPED_TRACE(e.kind.name);
        ASSERT_EQ(Configure(e.kind), 1);
        CQEVConfig config;
        bool proxy = !e.proxy, agent = !e.agent;
        std::string list = "x";
        int ems = 0;
        EXPECT_TRUE(config.GetConfig(proxy, agent, list, ems));
        EXPECT_EQ(proxy, e.proxy);
        EXPECT_EQ(agent, e.agent);
        EXPECT_EQ(list, e.list);
        EXPECT_EQ(ems, e.ems);
    }
}

}  // namespace
