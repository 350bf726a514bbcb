/*
 * Tests the status helpers and the message-definition tables. The helpers decide which codes count
 * as success and which severity letter each code gets. The tables are loaded from a directory of
 * definition files, written sorted into a MemoryMib, and searched by code, symbol, subsystem range
 * and symbol pattern. The last test feeds the compiler's MDF golden output, copied into a
 * temporary directory, through the same loading and lookups.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "mib/mib_definitions.h"
#include "mib/mib_status.h"
#include "mib_test_util.h"
#include "tests/support/temp_installation.h"

#include "qe_api.h"

TEST(MibStatus, SuccessAndSeverity) {
    // Only 0 and 1 count as success; every negative code tried fails.
    for (auto [code, ok] : {std::pair{0, true}, {1, true}, {2, false}, {-1, false}, {-999044, false}})
        EXPECT_EQ(status_success(code), ok) << code;
    for (auto [code, sev] :
         {std::pair{0, 'I'}, {5, 'I'}, {8, 'W'}, {10, 'E'}, {12, 'F'}, {14, 'F'}, {16, 'W'}, {-1, 'W'}, {-2, 'E'}})
        EXPECT_EQ(qe_msgsev(code), sev) << code;
}

TEST(MibStatus, DefinitionsFromTwoFilesAreMergedSortedAndFound) {
    mib::LoadedDefinitions loaded;
    mib::load_message_definitions(CORVANE_TESTDATA_DIR "/mdf", &loaded);
    ASSERT_EQ(loaded.definitions.size(), 5u);
    ASSERT_EQ(loaded.subsystems.size(), 1u);
    EXPECT_EQ(loaded.subsystems[0].low_, 100);
    EXPECT_EQ(loaded.subsystems[0].high_, 400);
    // For 120 definitions the record count is 150. For 4 it is 10, the value of the third
    // argument.
    EXPECT_EQ(mib::definition_records_for(120, 25, 10), 150);
    EXPECT_EQ(mib::definition_records_for(4, 25, 10), 10);

    MibCounts counts = MemoryMib::Small();
    counts.definitions = mib::definition_records_for(5, 25, 10);
    MemoryMib m(counts);
    EXPECT_TRUE(mib::write_definitions(m.view, loaded));
    // write_definitions stores the records in ascending code order, each code strictly greater
    // than the one before.
    for (int32_t i = 2; i <= 5; ++i) EXPECT_LT(m.view.definition(i - 1)->code_, m.view.definition(i)->code_);

    // Negative codes are found as well as positive ones, and codes inside the subsystem range with
    // no record, such as 103, are not.
    for (int32_t code : {-999153, -399, -102, 101, 151}) ASSERT_NE(mib::find_definition(m.view, code), nullptr) << code;
    EXPECT_EQ(mib::find_definition(m.view, 0), nullptr);  // empty records never match
    EXPECT_EQ(mib::find_definition(m.view, 103), nullptr);
    EXPECT_EQ(mib::find_definition(m.view, 101)->Text(), "First message, with a comma");
    EXPECT_EQ(mib::find_code(m.view, "ABC_THIRD"), 151);
    // find_code compares symbols with case, so the lower-case name finds nothing and gives -1.
    EXPECT_EQ(mib::find_code(m.view, "abc_third"), -1);

    EXPECT_EQ(mib::subsystem_of(m.view, -102), "ABC");     // by range
    EXPECT_EQ(mib::subsystem_of(m.view, -999153), "ABC");  // by symbol
    // The first record is renamed to a symbol with no underscore. -999153 then belongs to no
    // subsystem, because its symbol was the only link to ABC.
    m.view.definition(1)->Set("NOUNDERSCORE", -999153, "x");
    EXPECT_EQ(mib::subsystem_of(m.view, -999153), "");

    int32_t index = 1;
    // The pattern search returns the matching code and moves index, here to 5. A search that
    // matches nothing returns 0 and sets index to -1. Starting from index 0 returns 0 and leaves
    // index unchanged.
    EXPECT_EQ(mib::find_next_symbol(m.view, "ABC_%%%%%", &index), 101);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(mib::find_next_symbol(m.view, "*WARN*", &index), 0);
    EXPECT_EQ(index, -1);
    index = 0;
    EXPECT_EQ(mib::find_next_symbol(m.view, "*", &index), 0);
    EXPECT_EQ(index, 0);
}

// The compiler's MDF output (its golden file is checked byte for byte on the
// compiler side) loads into the runtime's definitions and answers lookups.
TEST(MibStatus, CompilerOutputLoads) {
    namespace fs = std::filesystem;
    // The golden file is copied in as db.mdf, because the loader is given a directory, not a file.
    corvane_test::TempDir tmp;
    const fs::path dir = tmp.root();
    fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "compiler/tests/testdata/db.mdf.golden", dir / "db.mdf",
                  fs::copy_options::overwrite_existing);
    mib::LoadedDefinitions loaded;
    mib::load_message_definitions(dir.c_str(), &loaded);

    ASSERT_EQ(loaded.subsystems.size(), 1u);
    EXPECT_EQ(loaded.subsystems[0].low_, 5001);
    EXPECT_EQ(loaded.subsystems[0].high_, 5103);
    ASSERT_EQ(loaded.definitions.size(), 4u);

    MibCounts counts = MemoryMib::Small();
    counts.definitions = mib::definition_records_for(4, 25, 10);
    MemoryMib m(counts);
    ASSERT_TRUE(mib::write_definitions(m.view, loaded));
    ASSERT_NE(mib::find_definition(m.view, -5100), nullptr);
    EXPECT_EQ(mib::find_definition(m.view, -5100)->Text(), "Connection to %s lost");
    EXPECT_EQ(mib::find_code(m.view, "DB_START"), 5001);
    EXPECT_EQ(mib::subsystem_of(m.view, 5101), "DB");
}
