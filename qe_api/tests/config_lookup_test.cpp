// Configuration lookup: sources and qualifier cascade, the "/QEV_" names,
// value functions and references, statuses, the root and tmp directories.
#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <thread>

#include <new>

#include "config_test_support.h"
#include "platform/registry.h"
#include "settings/config_text.h"

using config_test::ConfigFixture;

namespace {

// Fixture that gives every qualifier of the cascade a value, so each candidate name in kCandidates
// can be formed; tests edit id_ and call config_test::set_identity again to drop qualifiers.
class ConfigLookupTest : public ConfigFixture {
  protected:
    // The base SetUp runs first so the fixture's root and environment exist before the identity is
    // installed; program QEV_MONITOR, subsystem QEV, instance A1, node NODE7 and process instance
    // 2 are the parts the candidate names are built from.
    void SetUp() override {
        ConfigFixture::SetUp();
        id_.application = "MYAPP";
        id_.appl_instance = "A1";
        id_.program = "QEV_MONITOR";
        id_.process_name = "QEV_MONITOR";
        id_.subsystem = "QEV";
        id_.node = "NODE7";
        id_.instance = 2;
        id_.date = "141226";
        id_.next_date = "15122026";
        config_test::set_identity(id_);
    }

    // Gives the store (file table, state 0) the variables of one ini file.
    void StoreFile(const std::string& text) {
        // The ini text is written under root_/store and read into the cache; whatever ReadFiles
        // prints is captured and dropped so it does not mix with the test output.
        WriteFile(root_ / "store" / "s.ini", text);
        testing::internal::CaptureStdout();
        int32_t size = 0;
        config_cache().ReadFiles((root_ / "store").string(), "s.ini", 0, &size);
        testing::internal::GetCapturedStdout();
    }

    // Identity the tests change; a change takes effect only after config_test::set_identity is
    // called with it.
    ConfigIdentity id_;
};

// Every candidate of the cascade, most specific first.
const char* const kCandidates[] = {
    "LKV_QEV_MONITOR_A1_NODE7_2",
    "LKV_QEV_MONITOR_A1_NODE7",
    "LKV_QEV_MONITOR_A1_2",
    "LKV_QEV_MONITOR_NODE7_2",
    "LKV_QEV_MONITOR_A1",
    "LKV_QEV_MONITOR_NODE7",
    "LKV_QEV_MONITOR_2",
    "LKV_QEV_MONITOR",
    "LKV_QEV_A1_NODE7_2",
    "LKV_QEV_A1_NODE7",
    "LKV_QEV_A1_2",
    "LKV_QEV_NODE7_2",
    "LKV_QEV_A1",
    "LKV_QEV_NODE7",
    "LKV_QEV_2",
    "LKV_QEV",
    "LKV_A1_NODE7_2",
    "LKV_A1_NODE7",
    "LKV_A1_2",
    "LKV_NODE7_2",
    "LKV_A1",
    "LKV_NODE7",
    "LKV_2",
    "LKV",
};

// Running out of memory during a lookup is reported as such, never as
// "not found" (which would let the caller go on with its default).
TEST_F(ConfigLookupTest, OutOfMemoryIsNotReportedAsNotFound) {
    // The identity hook throws bad_alloc, so the lookup fails at its first step before any source
    // is read; the buffer, preset to "junk", must come back empty.
    ConfigHooks hooks = config_hooks();
    hooks.identity = [](ConfigIdentity&) { throw std::bad_alloc(); };
    config_set_hooks(hooks);
    char buffer[64] = "junk";
    EXPECT_EQ(qe_getconfig("/QEV_ANY_SETTING", "fallback", buffer, sizeof buffer), kStatusNoMemory);
    EXPECT_STREQ(buffer, "");
}

// Going from the last entry (plain LKV) to the first, each newly set variable is more specific
// than all set before, so it must take over; e.g. once LKV and LKV_2 are both set, Get("lkv")
// returns "LKV_2".
TEST_F(ConfigLookupTest, CascadeGoesFromMostToLeastSpecificName) {
    // Set the candidates from the least specific up: each new one must win.
    const int count = static_cast<int>(std::size(kCandidates));
    for (int i = count - 1; i >= 0; --i) {
        SetEnv(kCandidates[i], kCandidates[i]);
        SCOPED_TRACE(kCandidates[i]);
        EXPECT_EQ(Get("lkv"), std::make_pair(0, std::string(kCandidates[i])));
    }
}

// Each candidate alone, in the environment or in the files, is found from
// the plain name in lower case.
TEST_F(ConfigLookupTest, EachCandidateAloneIsFoundInEitherSource) {
    // n grows over all 48 cases (24 candidates times two sources), so each case has a fresh base
    // name and no earlier case can answer a later one.
    int n = 0;
    for (const char* candidate : kCandidates) {
        for (bool in_env : {true, false}) {
            const std::string base = std::string(in_env ? "alone_env" : "alone_file") + std::to_string(n++);
            // candidate + 3 drops the three letters LKV and keeps the suffix; e.g. base
            // "alone_env0" with "LKV_QEV_MONITOR_A1_NODE7_2" gives config_upper("alone_env0")
            // followed by "_QEV_MONITOR_A1_NODE7_2".
            const std::string name = config_upper(base) + (candidate + 3);  // the candidate with LKV replaced
            if (in_env)
                SetEnv(name, "found");
            else
                StoreFile(name + "=found\n");
            EXPECT_EQ(Get(base.c_str()), std::make_pair(0, std::string("found"))) << name;
        }
    }
}

// With appl_instance empty and instance 0, names with A1 or the trailing 2 are not candidates, so
// SKV_A1 and SKV_2 are never read and plain SKV answers; SKV_QEV_NODE7 is still a candidate and
// wins once set.
TEST_F(ConfigLookupTest, SkipsQualifiersThatAreNotSet) {
    id_.appl_instance = "";
    id_.instance = 0;
    config_test::set_identity(id_);
    SetEnv("SKV_A1", "with instance");
    SetEnv("SKV_2", "with process instance");
    SetEnv("SKV", "plain");
    EXPECT_EQ(Get("SKV").second, "plain");
    SetEnv("SKV_QEV_NODE7", "node");
    EXPECT_EQ(Get("SKV").second, "node");
}

// Each case names which sources hold the name and which value must win; a fresh name SRCn per case
// keeps values of earlier cases from answering.
TEST_F(ConfigLookupTest, SourcesOfOneCandidateAndAcrossCandidates) {
    struct SourceCase {
        const char* what;
        bool local, env, store;
        const char* expect;
    };
    // One name in several sources: local storage, environment, store.
    const SourceCase cases[] = {
        {"all three", true, true, true, "local"},
        {"env and store", false, true, true, "env"},
        {"store only", false, false, true, "store"},
    };
    int n = 0;
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "SRC" + std::to_string(n++);
        if (c.local) qe_setconfig(name.c_str(), "local");
        if (c.env) SetEnv(name, "env");
        if (c.store) StoreFile(name + "=store\n");
        EXPECT_EQ(Get(name.c_str()).second, c.expect);
    }
    // A more specific candidate in the store beats a plain one in the
    // environment: the cascade runs over names, each name over the sources.
    StoreFile("ACROSS_QEV_MONITOR=store\n");
    SetEnv("ACROSS", "env");
    EXPECT_EQ(Get("ACROSS").second, "store");
}

// For "/QEV_LOG_DIR", QEV_LOG_DIR is tried first and the application's name (MYAPP_LOG_DIR) only
// when that resolves nowhere; a missing name with a default gives status 0 and the default,
// without one -999011.
TEST_F(ConfigLookupTest, SlashNamesFallBackToTheApplicationsName) {
    SetEnv("MYAPP_LOG_DIR", "/var/myapp");
    EXPECT_EQ(Get("/QEV_LOG_DIR", "x"), std::make_pair(0, std::string("/var/myapp")));
    SetEnv("QEV_LOG_DIR", "/var/qev");
    EXPECT_EQ(Get("/QEV_LOG_DIR", "x").second, "/var/qev");
    EXPECT_EQ(Get("/QEV_NOTHING_SET", "x"), std::make_pair(0, std::string("x")));
    EXPECT_EQ(Get("/QEV_NOTHING_SET").first, -999011);

    // With no application set there is no fallback name; defaults, not-found status and the QEV_
    // name behave as before.
    id_.application = "";
    config_test::set_identity(id_);
    EXPECT_EQ(Get("/QEV_NOTHING_SET", "d"), std::make_pair(0, std::string("d")));
    EXPECT_EQ(Get("/QEV_LOG_DIR", "d").second, "/var/qev");
    EXPECT_EQ(Get("/QEV_NOTHING_SET").first, -999011);
}

// qe_setconfig stores under the resolved name: "/QEV_X" becomes MYAPP_X while an application is
// set, "qev_y" is kept as QEV_Y, and a null name gives -999013.
TEST_F(ConfigLookupTest, SetConfigNamesAndLocalStorageFirst) {
    EXPECT_EQ(qe_setconfig("/QEV_X", "1"), 0);
    EXPECT_EQ(config_cache().FindLocal("MYAPP_X"), "1");
    EXPECT_EQ(qe_setconfig("qev_y", "2"), 0);
    EXPECT_EQ(config_cache().FindLocal("QEV_Y"), "2");
    EXPECT_EQ(qe_setconfig(nullptr, "2"), -999013);
    // /QEV_X meets MYAPP_X only once QEV_X is found nowhere.
    EXPECT_EQ(Get("/QEV_X").second, "1");
    SetEnv("QEV_X", "env");
    EXPECT_EQ(Get("/QEV_X").second, "env");
    // Without an application, "/QEV_Z" is stored under QEV_Z.
    id_.application = "";
    config_test::set_identity(id_);
    qe_setconfig("/QEV_Z", "3");
    EXPECT_EQ(config_cache().FindLocal("QEV_Z"), "3");
}

// Each case puts a value in the environment and checks the expanded result: <<NAME>> is replaced
// by that variable's looked-up value, which can itself hold references (REF_INNER) and is matched
// regardless of case, and <<F()>> by a part of the identity.
TEST_F(ConfigLookupTest, ValueFunctionsAndReferences) {
    struct ExpandCase {
        std::string value;
        int32_t status;
        std::string expect;
    };
    SetEnv("REF_TARGET", "/opt/q");
    SetEnv("REF_INNER", "<<REF_TARGET>>/in");
    // Text without a complete << >> pair stays as it is; DATE(NEXT) and date(nextday) both give
    // next_date; an unknown variable, an unknown function, or the reference followed by 300
    // characters each fail with -999058 and an empty value.
    const ExpandCase cases[] = {
        {"<<REF_TARGET>>/bin", 0, "/opt/q/bin"},
        {"<<ref_inner>>-<<REF_TARGET>>", 0, "/opt/q/in-/opt/q"},
        {"n=<<NODE()>> p=<<PGM()>> i=<<INST()>> s=<<SUBS()>> x=<<EXCH()>>", 0, "n=NODE7 p=QEV_MONITOR i=2 s=QEV x=A1"},
        {"<<PID()>>", 0, std::to_string(getpid())},
        {"<<DATE(NEXT)>>", 0, "15122026"},
        {"<<date(nextday)>>", 0, "15122026"},
        {"<<DATE()>>", 0, "141226"},
        {">>x<<Y>>", 0, ">>x<<Y>>"},
        {"<<open only", 0, "<<open only"},
        {"<<NOSUCH_VARIABLE>>", -999058, ""},
        {"<<FOO(1)>>", -999058, ""},
        {"<<REF_TARGET>>" + std::string(300, 't'), -999058, ""},
    };
    int n = 0;
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string name = "EXP" + std::to_string(n++);
        SetEnv(name, c.value);
        EXPECT_EQ(Get(name.c_str()), std::make_pair(c.status, c.expect));
    }
    // With appl_instance and date cleared, EXCH() and DATE() have nothing to return, so each fails
    // with -999058, and the EXCH failure is logged with the value.
    id_.appl_instance = "";
    id_.date = "";
    config_test::set_identity(id_);
    SetEnv("EXCH_NONE", "<<EXCH()>>");
    EXPECT_EQ(Get("EXCH_NONE").first, -999058);
    EXPECT_TRUE(LogHas("No exchange set: <<EXCH()>>"));
    SetEnv("DATE_NONE", "<<DATE()>>");
    EXPECT_EQ(Get("DATE_NONE").first, -999058);
}

// Each CHAINi refers to CHAIN(i+1); ten references are followed before "end" is reached, eleven
// fail with -999060 and an empty value, and a self-reference fails the same way.
TEST_F(ConfigLookupTest, ReferenceChainsResolveTenDeepAndFailEleven) {
    // CHAIN0 -> CHAIN1 -> ... -> CHAINk holds "end".
    auto build = [this](int depth) {
        for (int i = 0; i < depth; ++i) {
            SetEnv("CHAIN" + std::to_string(i), "<<CHAIN" + std::to_string(i + 1) + ">>");
        }
        SetEnv("CHAIN" + std::to_string(depth), "end");
    };
    build(10);
    EXPECT_EQ(Get("CHAIN0"), std::make_pair(0, std::string("end")));
    build(11);
    // build(11) rewrites CHAIN0 to CHAIN10 as references and sets CHAIN11, so the chain is one
    // step longer than before.
    EXPECT_EQ(Get("CHAIN0"), std::make_pair(-999060, std::string("")));
    SetEnv("SELF", "<<SELF>>");
    EXPECT_EQ(Get("SELF").first, -999060);
}

TEST_F(ConfigLookupTest, EveryStatusOfGetConfig) {
    SetEnv("STATUS_LONG", std::string(600, 'v'));
    SetEnv("STATUS_SHORT", "abcdef");
    SetEnv("STATUS_BAD", "<<EXCH(>>");
    // Four bytes hold three characters plus the terminator, so "abcdef" comes back as "abc" with
    // -999021.
    char small[4];
    const std::string long_default(512, 'd');
    struct StatusCase {
        const char* what;
        int32_t status;
        int32_t got;
        std::string value;
    };
    // Buffer content is read back only when there is a buffer with room.
    auto get = [](const char* name, const char* def, char* buffer, int32_t size) {
        const int32_t status = qe_getconfig(name, def, buffer, size);
        return std::make_pair(status, std::string(buffer != nullptr && size > 0 ? buffer : ""));
    };
    char buffer[1024];
    // Each pair copies the buffer into a string at call time, so reusing one buffer for all ten
    // calls does not overwrite earlier results.
    const std::pair<int32_t, std::string> results[] = {
        get("STATUS_SHORT", nullptr, buffer, sizeof buffer),
        get("STATUS_MISSING", nullptr, buffer, sizeof buffer),
        get("STATUS_SHORT", nullptr, small, sizeof small),
        get("STATUS_LONG", nullptr, buffer, sizeof buffer),
        get(nullptr, "x", buffer, sizeof buffer),
        get("", "x", buffer, sizeof buffer),
        get(std::string(64, 'N').c_str(), "x", buffer, sizeof buffer),
        get("STATUS_MISSING", long_default.c_str(), buffer, sizeof buffer),
        get("STATUS_MISSING", std::string(511, 'd').c_str(), buffer, sizeof buffer),
        get("STATUS_BAD", nullptr, buffer, sizeof buffer),
    };
    // Matched to results by index; values over 511 characters are cut to 511 with -999021, names
    // over 63 characters are rejected like null or empty ones with -999013, and a default is
    // accepted up to 511 characters but not at 512 (-999056).
    const StatusCase expected[] = {
        {"found", 0, 0, "abcdef"},
        {"not found", -999011, 0, ""},
        {"cut to the buffer", -999021, 0, "abc"},
        {"value over 511 characters", -999021, 0, std::string(511, 'v')},
        {"null name", -999013, 0, ""},
        {"empty name", -999013, 0, ""},
        {"name over 63 characters", -999013, 0, ""},
        {"default of 512 characters", -999056, 0, ""},
        {"default of 511 characters", 0, 0, std::string(511, 'd')},
        {"function failed", -999058, 0, ""},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].what);
        EXPECT_EQ(results[i].first, expected[i].status);
        EXPECT_EQ(results[i].second, expected[i].value);
    }
    // -999060 is covered by the reference chains; a failure other than "not
    // found" is logged with -999079.
    EXPECT_TRUE(LogHas("0 -999079"));
    EXPECT_TRUE(LogHas("-999013 Missing configuration variable name when calling QE function"));
    // A null buffer only tells whether the name resolves.
    EXPECT_EQ(qe_getconfig("STATUS_SHORT", nullptr, nullptr, 0), 0);
}

// A miss is remembered like a hit: a value that appears in the store
// afterwards is not seen until the configuration changes. A set, a changed
// environment and a cleared cache are such changes.
TEST_F(ConfigLookupTest, MissesAreRememberedUntilTheConfigurationChanges) {
    // Caching on; each case first misses on a new name, then stores the value, and the second Get
    // still misses because the miss is cached, so even a default answers; only the change makes
    // the stored value visible.
    config_set_cache_flag(true);
    struct Case {
        const char* what;
        // An action the cache counts as a configuration change.
        std::function<void()> change;
    };
    const Case cases[] = {
        {"qe_setconfig", [] { qe_setconfig("UNRELATED", "x"); }},
        {"environment", [this] { SetEnv("SOME_OTHER_VARIABLE", "y"); }},
        {"cleared cache", [] { config_cache().ClearLocalCache(); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "LATE" + std::to_string(++n);
        EXPECT_EQ(Get(name.c_str()).first, -999011);
        StoreFile(name + "=arrived\n");
        EXPECT_EQ(Get(name.c_str()).first, -999011);  // the miss answers
        EXPECT_EQ(Get(name.c_str(), "dflt").second, "dflt");
        c.change();
        EXPECT_EQ(Get(name.c_str()).second, "arrived");
    }
    // Without caching nothing is remembered.
    config_set_cache_flag(false);
    // With caching off, every lookup reads the sources again, so a value stored after a miss is
    // seen at once.
    EXPECT_EQ(Get("UNCACHED").first, -999011);
    StoreFile("UNCACHED=seen\n");
    EXPECT_EQ(Get("UNCACHED").second, "seen");
}

TEST_F(ConfigLookupTest, CachedValuesAnswerUntilTheCacheIsCleared) {
    config_set_cache_flag(true);
    // Configuration tracing is set to 'L' before the lookups whose log lines are checked below.
    qev_trace_configuration = 'L';
    SetEnv("CACHED_QEV_MONITOR_A1", "first");
    EXPECT_EQ(Get("CACHED").second, "first");
    std::string tag;
    // FindLocal gives the cached value and, in tag, the candidate that supplied it, here the
    // program-and-instance name rather than CACHED itself.
    EXPECT_EQ(config_cache().FindLocal("CACHED", &tag), "first");
    EXPECT_EQ(tag, "CACHED_QEV_MONITOR_A1");
    EXPECT_TRUE(LogHas("Found configuration variable CACHED, stored in local storage"));
    EXPECT_TRUE(
        LogHas("Lookup used CACHED with version=, program=QEV_MONITOR, subsystem=QEV, "
               "app_instance=A1, \ngot: first"));
    // The cached hit keeps answering after its environment variable changes; only ClearLocalCache
    // makes "second" visible, while KEPT, set with qe_setconfig, survives the clearing.
    SetEnv("CACHED_QEV_MONITOR_A1", "second");
    EXPECT_EQ(Get("CACHED").second, "first");
    EXPECT_TRUE(LogHas("Lookup found CACHED in local storage (tag=CACHED_QEV_MONITOR_A1) got: first"));
    qe_setconfig("KEPT", "set");
    config_cache().ClearLocalCache();
    EXPECT_EQ(Get("CACHED").second, "second");
    EXPECT_EQ(Get("KEPT").second, "set");
    // Defaults are not cached.
    EXPECT_EQ(Get("UNSET_WITH_DEFAULT", "dflt").second, "dflt");
    // Only values found in a source are cached; a default that answered leaves no entry.
    EXPECT_FALSE(config_cache().FindLocal("UNSET_WITH_DEFAULT"));
}

// op_get_qualified_config tries the name with the whole object appended (QEV_OBJ_SEV_CLS_SUB),
// then with the object's part before its underscore (QEV_OBJ_SEV_CLS), then the plain name, and
// the default last; a null buffer of size 0 returns the status only.
TEST_F(ConfigLookupTest, QualifiedConfigTriesObjectThenItsPrefixThenPlain) {
    SetEnv("QEV_OBJ_SEV", "plain");
    EXPECT_EQ(op_get_qualified_config("CLS_SUB", "/QEV_OBJ_SEV", "dflt", nullptr, 0), 0);
    char buffer[64];
    EXPECT_EQ(op_get_qualified_config("CLS_SUB", "/QEV_OBJ_SEV", "dflt", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "plain");
    SetEnv("QEV_OBJ_SEV_CLS", "prefix");
    op_get_qualified_config("CLS_SUB", "/QEV_OBJ_SEV", "dflt", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "prefix");
    SetEnv("QEV_OBJ_SEV_CLS_SUB", "object");
    op_get_qualified_config("CLS_SUB", "/QEV_OBJ_SEV", "dflt", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "object");
    op_get_qualified_config("OTHER", "/QEV_NO_SUCH_SEV", "dflt", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "dflt");
}

// The root dir is QEV_ROOT, then the subdirectory, each followed by a slash; an empty subdirectory
// gives "/q/".
TEST_F(ConfigLookupTest, RootAndTmpDirectories) {
    SetEnv("QEV_ROOT", "/q");
    char buffer[64];
    EXPECT_EQ(op_get_root_dir("dat", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/q/dat/");
    EXPECT_EQ(op_get_root_dir("", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/q/");
    EXPECT_EQ(op_get_root_dir("dat", nullptr, 10), -999013);
    // Six bytes hold "/q/da" plus the terminator, so "/q/dat/" is cut and -999021 returned.
    char tiny[6];
    EXPECT_EQ(op_get_root_dir("dat", tiny, sizeof tiny), -999021);
    EXPECT_STREQ(tiny, "/q/da");
    // The root found first is kept in local storage for the process.
    EXPECT_EQ(config_cache().FindLocal("QEV_ROOT"), "/q");

    // For "qev" the result comes from the root, "/q/tmp/", with status 1; for ZEP with ZEP_TMP set
    // the status is 0 and the last argument decides whether a slash is appended (0 gives "/zt", 1
    // gives "/zt/").
    EXPECT_EQ(op_get_tmp_dir("qev", buffer, sizeof buffer, 1), 1);
    EXPECT_STREQ(buffer, "/q/tmp/");
    SetEnv("ZEP_TMP", "/zt");
    EXPECT_EQ(op_get_tmp_dir("ZEP", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "/zt");
    EXPECT_EQ(op_get_tmp_dir("ZEP", buffer, sizeof buffer, 1), 0);
    EXPECT_STREQ(buffer, "/zt/");
    // Three bytes cannot hold "/zt/" plus the terminator.
    EXPECT_EQ(op_get_tmp_dir("ZEP", tiny, 3, 1), -999021);
    EXPECT_EQ(op_get_tmp_dir("ZEP", nullptr, 3, 1), -999013);
}

TEST_F(ConfigLookupTest, MissingRootIsAnError) {
    // QEV_ROOT is removed so no root can be found; the status -999011 is returned and logged with
    // the name.
    unsetenv("QEV_ROOT");
    char buffer[64];
    EXPECT_EQ(op_get_root_dir("dat", buffer, sizeof buffer), -999011);
    EXPECT_TRUE(LogHas("Error -999011 when retrieving value of QEV_ROOT"));
}

// Four threads run 200 rounds each, reading CONC, setting SET_t_0 to SET_t_19 and clearing the
// cache every 50 rounds; SET_3_19 is set last at round 199 and must stay in local storage.
TEST_F(ConfigLookupTest, ConcurrentLookupsAndSets) {
    config_set_cache_flag(true);
    SetEnv("CONC", "v");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                char buffer[64];
                EXPECT_EQ(qe_getconfig("CONC", nullptr, buffer, sizeof buffer), 0);
                const std::string name = "SET_" + std::to_string(t) + "_" + std::to_string(i % 20);
                qe_setconfig(name.c_str(), "x");
                if (i % 50 == 0) config_cache().ClearLocalCache();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(config_cache().FindLocal("SET_3_19"), "x");
}

}  // namespace

namespace {

// Adds version V1 to the identity, which becomes a key level under the registry path.
class ConfigRegistryTest : public ConfigLookupTest {
  protected:
    void SetUp() override {
        ConfigLookupTest::SetUp();
        id_.version = "V1";
        config_test::set_identity(id_);
    }
    // Creates the key and writes the value, ending the test if either step returns nonzero.
    void Put(const std::string& key, const std::string& name, const std::string& value) {
        ASSERT_EQ(platform::registry_create_key(key), 0);
        ASSERT_EQ(platform::registry_write(key, name, value), 0);
    }
};

// Keys are the registry path, then V1, then qualifier levels such as NODE7 or QEV\A1\NODE7\2;
// plain candidates use REGV as the value name, program candidates REGV_QEV_MONITOR.
TEST_F(ConfigRegistryTest, RegistryKeysFollowTheQualifiers) {
    SetEnv("QEV_REGISTRY_PATH", "SOFTWARE\\Corvane\\Config");
    const std::string base = "SOFTWARE\\Corvane\\Config\\V1";
    Put(base, "REGV", "plain");
    EXPECT_EQ(Get("REGV").second, "plain");
    Put(base + "\\NODE7", "REGV", "node");
    EXPECT_EQ(Get("REGV").second, "node");
    // The program's candidates come first; their value is named by the base.
    Put(base + "\\QEV\\A1", "REGV_QEV_MONITOR", "program with subsystem key");
    EXPECT_EQ(Get("REGV").second, "program with subsystem key");
    Put(base + "\\QEV\\A1\\NODE7\\2", "REGV_QEV_MONITOR", "most specific");
    EXPECT_EQ(Get("REGV").second, "most specific");
    // The environment and the store come before the registry for one name.
    SetEnv("REGV_QEV_MONITOR_A1_NODE7_2", "env");
    EXPECT_EQ(Get("REGV").second, "env");
}

// Without QEV_REGISTRY_PATH the registry value is not read and the lookup gives -999011; once the
// path is set, the registry answers.
TEST_F(ConfigRegistryTest, WithoutRegistryPathTheRegistryIsNotRead) {
    Put("SOFTWARE\\Corvane\\Config\\V1", "NOPATH", "registry");
    EXPECT_EQ(Get("NOPATH").first, -999011);
    // The path itself is looked up without the registry, and found later.
    SetEnv("QEV_REGISTRY_PATH", "SOFTWARE\\Corvane\\Config");
    EXPECT_EQ(Get("NOPATH").second, "registry");
}

// QEV_REGISTRY_FILE names a directory, so the registry cannot be read; the lookup ends with that
// error and an empty value instead of falling back to the default.
TEST_F(ConfigRegistryTest, UnreadableRegistryEndsTheLookupWithItsError) {
    SetEnv("QEV_REGISTRY_PATH", "SOFTWARE\\Corvane\\Config");
    std::filesystem::create_directories(root_ / "regdir");
    SetEnv("QEV_REGISTRY_FILE", (root_ / "regdir").string());
    const auto [status, value] = Get("ANY_NAME", "default");
    EXPECT_LT(status, 0);
    EXPECT_NE(status, -999011);
    EXPECT_GT(status, -4096);  // a system error number, negated
    EXPECT_EQ(value, "");
}

// QEV_ROOT is written under the key one level above the configuration path, with no registry path
// set, and op_get_root_dir builds "dat/" on it.
TEST_F(ConfigRegistryTest, RootFromTheProductKeyBeforeTheEnvironment) {
    Put("SOFTWARE\\Corvane", "QEV_ROOT", (root_ / "fromreg").string());
    char buffer[256];
    EXPECT_EQ(op_get_root_dir("dat", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), (root_ / "fromreg").string() + "/dat/");
}

// A whole installation: values from local storage, the environment, the ini
// files (through the MIB's configuration area) and the registry.
TEST_F(ConfigRegistryTest, ReadsEverySourceOfARealInstallation) {
    const auto dat = root_ / "dat";
    WriteFile(dat / "qev_config.ini",
              "QEV_REGISTRY_PATH = SOFTWARE\\Corvane\\Config\nFROM_INI = qev_config\n"
              "LOG_DIR_QEV_MONITOR = <<QEV_ROOT>>/log\n");
    WriteFile(dat / "corvane_public.ini", "FROM_INI=public\nSHARED=ini\n");
    WriteFile(dat / "myapp_a1_config.ini", "MYAPP_WIDTH=132\n");
    Put("SOFTWARE\\Corvane\\Config\\V1", "FROM_REGISTRY", "registry");
    Put("SOFTWARE\\Corvane\\Config\\V1", "SHARED", "registry");
    SetEnv("FROM_ENV", "environment");
    qe_setconfig("FROM_LOCAL", "local");

    testing::internal::CaptureStdout();
    // op_read_config_files(0) reads the ini files and returns the size of the area they need;
    // CopyToMib then fills an area of exactly that size.
    const int32_t size = op_read_config_files(0);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(size, 0);
    std::vector<uint8_t> area(static_cast<size_t>(size), 0);
    ASSERT_EQ(config_cache().CopyToMib(area.data(), static_cast<uint32_t>(size), false), 0);

    // FROM_INI is in two files and the public one wins; SHARED comes from the ini file over the
    // registry; "/QEV_WIDTH" falls back to MYAPP_WIDTH; log_dir finds LOG_DIR_QEV_MONITOR, whose
    // <<QEV_ROOT>> expands to root_.
    EXPECT_EQ(Get("FROM_LOCAL").second, "local");
    EXPECT_EQ(Get("FROM_ENV").second, "environment");
    EXPECT_EQ(Get("FROM_INI").second, "public");
    EXPECT_EQ(Get("FROM_REGISTRY").second, "registry");
    EXPECT_EQ(Get("SHARED").second, "ini");
    EXPECT_EQ(Get("/QEV_WIDTH").second, "132");
    EXPECT_EQ(Get("log_dir").second, root_.string() + "/log");
}

}  // namespace

namespace {

// A writer thread keeps rewriting 64 variables with 0 to 299 characters while this thread reads
// them; the default "" and a 512-byte buffer mean every read must give status 0.
TEST_F(ConfigLookupTest, EnvironmentChangesWhileOtherThreadsRead) {
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        for (int i = 0; !stop; ++i) {
            config_setenv("ENVLOCK_" + std::to_string(i % 64), std::string(static_cast<size_t>(i % 300), 'e'));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        char buffer[512];
        const int32_t status = qe_getconfig(("ENVLOCK_" + std::to_string(i % 64)).c_str(), "", buffer, sizeof buffer);
        EXPECT_TRUE(status == 0) << status;
    }
    stop = true;
    writer.join();
    // Each variable is reset to an empty value so later tests see no leftover content.
    for (int i = 0; i < 64; ++i) config_setenv("ENVLOCK_" + std::to_string(i), "");
}

}  // namespace

namespace {

// The exported C API of the shared library, as an application reaches it.
TEST(ConfigSharedLibrary, ExportsSetAndGetOnly) {
    // Kept loaded, as in an application: the library's process state lives
    // until the process ends.
    void* library = dlopen(CORVANE_LIB_DIR "/libqe_api.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    using Set = int32_t (*)(const char*, const char*);
    using Get = int32_t (*)(const char*, const char*, char*, int32_t);
    // Symbols are found by their C names: qe_setconfig, qe_getconfig and op_get_environment are
    // exported, op_get_root_dir is not; a name set in upper case is found from lower case.
    auto set = reinterpret_cast<Set>(dlsym(library, "qe_setconfig"));
    auto get = reinterpret_cast<Get>(dlsym(library, "qe_getconfig"));
    auto old_get = reinterpret_cast<Get>(dlsym(library, "op_get_environment"));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(get, nullptr);
    ASSERT_NE(old_get, nullptr);
    EXPECT_EQ(dlsym(library, "op_get_root_dir"), nullptr);
    EXPECT_EQ(set("SHARED_LIB_VAR", "from the library"), 0);
    char buffer[64];
    EXPECT_EQ(get("shared_lib_var", nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "from the library");
    EXPECT_EQ(old_get("SHARED_LIB_MISSING", "dflt", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "dflt");
    dlclose(library);
}

}  // namespace
