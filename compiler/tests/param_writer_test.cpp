// The C source and header of parameter definitions: golden files, the
// variants of their options, and gcc on the result.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <sstream>
#include <string>

#include "param_reader.h"
#include "param_writers.h"
#include "qev_settings.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using corvane_test::read_file;
using corvane_test::write_file;

// Reads the shop.pmf test data quietly and returns its parameters sorted by par_name_less.
// stable_sort keeps parameters that compare equal in file order, so every test sees the same
// order. EXPECT_TRUE is used because gtest's ASSERT macros need a void function.
std::vector<ParamDef> shop_parameters() {
    qev_reset_settings();
    qev_settings().quiet = true;
    ParamRunState state;
    ParamRecords records;
    read_pmf_file(std::string(CORVANE_TESTDATA_DIR) + "/shop.pmf", state, records);
    EXPECT_TRUE(state.ok);
    std::stable_sort(records.parameters.begin(), records.parameters.end(), par_name_less);
    return records.parameters;
}

// Fixed placeholders for version and date keep the generated text the same on every build and run,
// which the golden comparisons depend on.
ParamCOptions fixed_options() {
    ParamCOptions o;
    o.file_stem = "shop";
    o.function_name = "shop_prmdef";
    o.title = "Corvane Definition Compiler";
    o.version = "<VERSION>";
    o.date_time = "<DATE>";
    return o;
}

// QEV_UPDATE_GOLDEN=1 rewrites the golden file.
void expect_golden(const std::string& got, const std::string& golden) {
    const fs::path gold = fs::path(CORVANE_TESTDATA_DIR) / golden;
    // When QEV_UPDATE_GOLDEN is set, the file is written before it is read back, so the comparison
    // then passes by construction.
    if (std::getenv("QEV_UPDATE_GOLDEN")) write_file(gold, got);
    EXPECT_EQ(got, read_file(gold)) << "golden file " << golden;
}

TEST(ParamWriterTest, CSourceAndHeaderMatchGoldenFiles) {
    const std::vector<ParamDef> params = shop_parameters();
    ASSERT_EQ(params.size(), 5u);
    std::ostringstream c, h;
    write_param_c_source(c, params, fixed_options());
    write_param_c_header(h, params, fixed_options());
    expect_golden(c.str(), "shop.c.golden");
    expect_golden(h.str(), "shop.h.golden");
}

TEST(ParamWriterTest, OptionsChangeTheirPartsOnly) {
    const std::vector<ParamDef> params = shop_parameters();
    ParamCOptions o = fixed_options();
    // Four options change at once, and the checks below look for the parts each one touches.
    o.lower_identifiers = true;
    o.old_format = true;
    o.function_name = "init_shop";
    o.h_ext = ".hpp";
    std::ostringstream c, h;
    write_param_c_source(c, params, o);
    write_param_c_header(h, params, o);
    const std::string cs = c.str(), hs = h.str();
    // lower_identifiers gives lower-case C names such as orders_open, and old_format switches to
    // op_param_def_t definitions. The function name shows in both files. h_ext renames only the
    // included header, while the guard stays _shop_h from the file stem.
    const struct {
        const std::string& text;
        const char* part;
    } present[] = {
        {cs, "op_param_def_t orders_open\t= {\"ORDERS_OPEN\", op_quantity, 3, -1};\n"},
        {cs, "\top_define_parameter (&orders_open); \n"},
        {cs, "op_param_def_t stock_level_tpl\t= {\"STOCK_LEVEL\", op_quantity, 0, -1};\n"},
        {cs,
         "    qe_init_dynprm (\"STORE\", InstanceName, &stock_level_tpl,\n"
         "        &((*ParamArray)[STORE_STOCK_LEVEL_id]));\n"},
        {cs, "void init_shop (void)\n"},
        {cs, "#include \"shop.hpp\"\n"},
        {hs, "#include \"gen_op_api.h\"\t\t\t/* parameter definitions */\n"},
        {hs, "#ifndef _shop_h\n"},
        {hs, "extern op_param_def_t stock_level_tpl;\n"},
        {hs, "    STORE_STOCK_VALUE_IN_EURO_CENT_id    = 1,\n    STORE_end_mark_id                    = 2\n"},
        {hs, "void init_shop (void);\n"},
    };
    // Each failure prints the whole generated text it searched.
    for (const auto& p : present) EXPECT_NE(p.text.find(p.part), std::string::npos) << p.part << "\n" << p.text;

    // Only class members: no convenience function, no prototype.
    std::vector<ParamDef> members;
    // Keeping only parameters that have a class leaves nothing for the convenience function, so
    // shop_prmdef appears in neither file.
    for (const ParamDef& p : params)
        if (!p.param_class.empty()) members.push_back(p);
    std::ostringstream c2, h2;
    write_param_c_source(c2, members, fixed_options());
    write_param_c_header(h2, members, fixed_options());
    EXPECT_EQ(c2.str().find("shop_prmdef"), std::string::npos);
    EXPECT_EQ(h2.str().find("shop_prmdef"), std::string::npos);
}

// The generated files compile with every warning an error.
TEST(ParamWriterTest, GeneratedCodeCompilesWithGcc) {
    corvane_test::TempDir dir;
    const std::vector<ParamDef> params = shop_parameters();
    // Both formats are written in turn into the same two files, each compiled before the next
    // overwrites them.
    for (bool old_format : {false, true}) {
        ParamCOptions o = fixed_options();
        o.old_format = old_format;
        std::ostringstream c, h;
        write_param_c_source(c, params, o);
        write_param_c_header(h, params, o);
        dir.write("shop.c", c.str());
        dir.write("shop.h", h.str());
        corvane_test::Child gcc([&] {
            // The generated code finds the framework headers in qe_api/include and its own header
            // in the temporary directory.
            const std::string include = std::string(CORVANE_SOURCE_DIR) + "/qe_api/include";
            execlp(QEV_TEST_CC, QEV_TEST_CC, "-Wall", "-Wextra", "-Werror", "-c", "-I", include.c_str(), "-I",
                   dir.root().c_str(), dir.path("shop.c").c_str(), "-o", dir.path("shop.o").c_str(),
                   static_cast<char*>(nullptr));
            return 127;
        });
        EXPECT_EQ(gcc.wait_exit(60000), 0) << (old_format ? "1.0 format" : "current format");
    }
}

// Small stand-ins for the framework's Java runtime classes that the
// generated classes use.
void write_java_stand_ins(const corvane_test::TempDir& dir) {
    const char* const kConstants =
        "    public static final int TYPE_QUANTITY = 3, TYPE_NUMBEROF = 2;\n"
        "    public static final int ADDTYPE_NONE = 0, ADDTYPE_MIN = 1, ADDTYPE_MAX = 2, ADDTYPE_AVE = 4,\n"
        "        ADDTYPE_SUM = 8, INT = 16;\n"
        "    public void init() {}\n";
    dir.write("src/com/corvane/qev/QEVParameter.java",
              std::string("package com.corvane.qev;\npublic class QEVParameter {\n") + kConstants +
                  "    public QEVParameter(String name, int type, int mask) {}\n}\n");
    dir.write("src/com/corvane/qev/QEV.java",
              "package com.corvane.qev;\npublic class QEV {\n    public static void init() {}\n}\n");
    // YOTParameter differs only in its constructor, which takes an owner before the name.
    dir.write("src/com/corvane/yot/YOTParameter.java",
              std::string("package com.corvane.yot;\npublic class YOTParameter {\n") + kConstants +
                  "    public YOTParameter(String owner, String name, int type, int mask) {}\n}\n");
}

// The same PATH lookup as have in the RTF tests, fixed to javac.
bool have_javac() { return std::system("command -v javac >/dev/null 2>&1") == 0; }

TEST(ParamWriterTest, JavaClassesCompileWithJavac) {
    if (!have_javac()) GTEST_SKIP() << "javac is not installed (scripts/install-deps.sh installs it)";
    corvane_test::TempDir dir;
    write_java_stand_ins(dir);
    std::vector<ParamDef> params = shop_parameters();
    // MEAN parameters are removed before the Java classes are written.
    std::erase_if(params, [](const ParamDef& p) { return p.type == kParMean; });
    // Descriptions that would end the comment or break the build unescaped.
    params[0].description = "\"Ends */ here, \\u002a/ and \\u000a too; C:\\\\dir \\nnext \\\"line\\\" *\"";
    // An empty description, without even quotes, checks that the writer copes with no text.
    params[1].description = "";
    for (bool yot : {false, true}) {
        ParamJavaOptions o;
        o.class_name = yot ? "ShopYot" : "Shop";
        o.package = "com.shop";
        o.version = "1.2";
        o.yot = yot;
        o.program_name = "qev";
        o.program_version = "<VERSION>";
        o.date_time = "<DATE>";
        // description_width is set to 30, shorter than the first description.
        o.description_width = 30;
        std::ostringstream java;
        write_param_java(java, params, o);
        dir.write("src/com/shop/" + o.class_name + ".java", java.str());
        // Only the plain class has a golden file; the YOT class is checked by compiling it.
        if (!yot) expect_golden(java.str(), "Shop.java.golden");
    }
    corvane_test::Child javac([&] {
        const std::string log = dir.path("javac.log");
        // javac's messages go to the log, stdout included through dup2, so a failure can print
        // them.
        freopen(log.c_str(), "w", stderr);
        dup2(fileno(stderr), 1);
        execlp("javac", "javac", "-d", dir.path("classes").c_str(), dir.path("src/com/shop/Shop.java").c_str(),
               dir.path("src/com/shop/ShopYot.java").c_str(), dir.path("src/com/corvane/qev/QEVParameter.java").c_str(),
               dir.path("src/com/corvane/qev/QEV.java").c_str(),
               dir.path("src/com/corvane/yot/YOTParameter.java").c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(javac.wait_exit(120000), 0) << read_file(dir.path("javac.log"));
}

TEST(ParamWriterTest, AtfFileMatchesItsGoldenFile) {
    std::ostringstream atf;
    // The ATF options carry the same version and date placeholders as the C options, keeping the
    // golden file stable.
    write_param_atf(atf, shop_parameters(), ParamAtfOptions{"shop.atf", "qev", "<VERSION>", "<DATE>"});
    expect_golden(atf.str(), "shop.atf.golden");
}

}  // namespace
