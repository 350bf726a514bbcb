// Reader of parameter-definition files: records built from bodies, and a
// table of broken bodies with the diagnostic each gives.
#include <gtest/gtest.h>

#include <string>

#include "param_reader.h"
#include "qev_settings.h"

namespace {

// Bundles what one read leaves behind: the run state with its ok flag and diagnostic counts, the
// records built, and everything the reader printed to stderr.
struct Read {
    ParamRunState state;
    ParamRecords records;
    std::string err;
};

// Reads a body that follows a "SUBSYSTEM: SHOP" line (line 1).
Read read_body(const std::string& body, int32_t help_base = -1) {
    // Settings are reset first, so quiet or width changes from an earlier test cannot alter this
    // read's output.
    qev_reset_settings();
    qev_settings().line_width = 10000;  // one diagnostic per line
    Read r;
    r.state.facility = "SHOP";
    // The default of -1 passes no help base; RecordsOfAFullFile passes 100 and gets its ids
    // counted from it.
    r.state.help_base = help_base;
    ::testing::internal::CaptureStderr();
    parse_pmf_body(body, 1, r.state, r.records);
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// A minimal valid parameter; the broken cases append range or statistic lines to it.
const std::string kPar = "PARAMETER: P\nTYPE: QUANTITY\nDESCRIPTION: \"d\"\n";

TEST(ParamReaderTest, RecordsOfAFullFile) {
    // Keywords and values are partly in lower case here. parameter:, type: quantity_x and
    // PARAM_CLASS: volume are all accepted, and the class comes back as VOLUME.
    const Read r = read_body(
        "! comment\n"
        "parameter: CPU\n"
        "type: quantity_x\n"
        "ADDITIONAL_STAT: sum,int\n"
        "OUTPUT: gauge\n"
        "DESCRIPTION: \"Load of\n"
        "   the processor \\\"now\\\".\"\n"
        "B_MIN: 0\nB_MAX: 100\nB_STATE: OK\n"
        "A1_MIN: 80\nA1_MAX: 100\nA1_STATE: WARN\nA1_TRIGG_ALARM: AFTER_X\n"
        "FACILITY: DISK, 1234\n"
        "PARAM_CLASS: volume\n"
        "PARAMETER: FREE\nTYPE: NUMBER\nDESCRIPTION: \"Free space.\"\n"
        "PARAMETER: USED\nPARAM_CLASS: other\nTYPE: MEAN\nDESCRIPTION: \"Used space.\"\n"
        "COMMAND: CLEAN\nTITLE: Clean a volume\nTYPE: INTERACTIVE_REPEAT\n"
        "SYNTAX: CLEAN <volume> <mode> <confirm> <now()>\n"
        "FIELD: volume\nTYPE: TEXT\nLABEL: The volume to clean\n"
        "FIELD: mode\nTYPE: ENUM\nCHOICES: a, b&\"Second choice\", c\nDEFAULT: b\n"
        "FIELD: confirm\nTYPE: TOGGLE\nDEFAULT: NO\n"
        "PROC_DESCRIPTION: \"<P>The disk\n"
        "  watcher.</P>\"\n",
        100);
    ASSERT_TRUE(r.state.ok) << r.err;
    // The summary line counts all three kinds of record and uses the singular for one command and
    // one description.
    EXPECT_NE(r.err.find("Read 3 parameters, 1 command and 1 process information description."), std::string::npos)
        << r.err;
    // AFTER_X without ALARM_N is warned about and becomes INSTANT.
    EXPECT_NE(r.err.find("warning: Expected value for A1_ALARM_N since A1_TRIGG_ALARM"), std::string::npos) << r.err;
    // The AFTER_X fallback is the only warning this body gives.
    EXPECT_EQ(r.state.diag.warnings, 1);
    // The number after the comma of FACILITY: DISK, 1234 lands in the run state, not in a record.
    EXPECT_EQ(r.state.dsi_class_number, 1234);

    ASSERT_EQ(r.records.parameters.size(), 3u);
    const ParamDef& cpu = r.records.parameters[0];
    EXPECT_EQ(cpu.name, "CPU");
    EXPECT_EQ(cpu.type, kParQuantity);
    EXPECT_EQ(cpu.stat_mask, 24);
    EXPECT_EQ(cpu.output, kOutGauge);
    // Continuation lines are taken as they stand, after one separating blank.
    EXPECT_EQ(cpu.description, "\"Load of    the processor \\\"now\\\".");
    EXPECT_EQ(cpu.ranges[kRangeA1].trigger, kTrigInstant);
    // B has no trigger line and is INSTANT as well.
    EXPECT_EQ(cpu.ranges[kRangeB].trigger, kTrigInstant);
    // The facility in force when the block closes (FACILITY: leaves it open).
    EXPECT_EQ(cpu.facility, "DISK");
    EXPECT_EQ(cpu.param_class, "");
    // With help base 100, the first parameter takes 100 and the second takes 105.
    EXPECT_EQ(cpu.help_id, 100);
    // A PARAM_CLASS: line after the PARAMETER: line gives the class before it.
    EXPECT_EQ(r.records.parameters[1].param_class, "VOLUME");
    EXPECT_EQ(r.records.parameters[1].facility, "DISK");
    EXPECT_EQ(r.records.parameters[1].help_id, 105);
    // USED keeps VOLUME from the earlier class line, while its own PARAM_CLASS: other goes to the
    // next block, the command CLEAN.
    EXPECT_EQ(r.records.parameters[2].param_class, "VOLUME");

    ASSERT_EQ(r.records.commands.size(), 1u);
    const CommandDef& clean = r.records.commands[0];
    EXPECT_EQ(clean.type, kCmdInteractiveRepeat);
    // No EXEC_TYPE is given, so the default 1 holds; ValuesOfFieldsAndCommands shows OS giving 0.
    EXPECT_EQ(clean.exec_type, 1);
    EXPECT_EQ(clean.param_class, "OTHER");
    ASSERT_EQ(clean.fields.size(), 3u);
    // The widest label, The volume to clean, has 19 characters.
    EXPECT_EQ(clean.label_width, 19);
    // The &"Second choice" label is split off the choice list, leaving a,b,c.
    EXPECT_EQ(clean.fields[1].choices, "a,b,c");
    EXPECT_EQ(clean.fields[1].choice_labels, "2#a#Second choice#c");
    // A TOGGLE default is stored as the chosen word, a semicolon, then the false and the true
    // word.
    EXPECT_EQ(clean.fields[2].default_value, "NO;NO,YES");
    // Unlike a parameter description, the process text loses only its enclosing quotes and keeps
    // its line end and leading blanks.
    EXPECT_EQ(r.records.proc.text, "<P>The disk\n  watcher.</P>");
    EXPECT_TRUE(r.records.proc_taken);
}

TEST(ParamReaderTest, ValuesOfFieldsAndCommands) {
    const struct {
        std::string field;  // TYPE and more of one field
        std::string expected_default;
    } toggles[] = {
        {"TYPE: TOGGLE\n", "OFF;OFF,ON"},
        {"TYPE: TOGGLE\nDEFAULT: TRUE\n", "TRUE;FALSE,TRUE"},
        {"TYPE: TOGGLE\nDEFAULT: ON;OFF\n", "ON;OFF,ON"},
        {"TYPE: TOGGLE\nDEFAULT: YES\n", "YES;NO,YES"},
    };
    // Without DEFAULT the pair is OFF,ON. A given word picks its own pair, as TRUE brings
    // FALSE,TRUE and YES brings NO,YES. In ON;OFF only the part before the semicolon becomes the
    // default.
    for (const auto& t : toggles) {
        const Read r = read_body("COMMAND: C\nSYNTAX: C <f>\nFIELD: f\n" + t.field);
        ASSERT_TRUE(r.state.ok) << t.field << r.err;
        EXPECT_EQ(r.records.commands.at(0).fields.at(0).default_value, t.expected_default) << t.field;
    }
    const struct {
        const char* type;
        int expected;
    } types[] = {{"I", kCmdInteractive},
                 {"D", kCmdDirect},
                 {"INTERACTIVE_REPEAT", kCmdInteractiveRepeat},
                 {"confirm_r", kCmdConfirmRepeat}};
    for (const auto& t : types) {
        // CONFIRM_LABEL is always given because the confirm types need it. The list shows that
        // one-letter abbreviations and lower case are accepted.
        const Read r = read_body(std::string("COMMAND: C\nSYNTAX: C\nCONFIRM_LABEL: Sure?\nTYPE: ") + t.type + "\n");
        ASSERT_TRUE(r.state.ok) << t.type << r.err;
        EXPECT_EQ(r.records.commands.at(0).type, t.expected) << t.type;
    }
    // Every command starts from the defaults: QE after an OS command.
    const Read r = read_body("COMMAND: A\nSYNTAX: A\nEXEC_TYPE: OS\nCOMMAND: B\nSYNTAX: B\n");
    ASSERT_EQ(r.records.commands.size(), 2u) << r.err;
    // A's EXEC_TYPE: OS gives 0 and does not carry over to B, which gets the default 1.
    EXPECT_EQ(r.records.commands[0].exec_type, 0);
    EXPECT_EQ(r.records.commands[1].exec_type, 1);
}

// Broken bodies: each stops the reading with its diagnostic.
TEST(ParamReaderTest, BrokenFilesGiveTheirDiagnostics) {
    // Builds a command with 11 placeholders and 11 TEXT fields, one more than the limit of 10.
    std::string eleven = "COMMAND: C\nSYNTAX: C";
    for (int i = 0; i < 11; ++i) eleven += " <f" + std::to_string(i) + ">";
    eleven += "\n";
    for (int i = 0; i < 11; ++i) eleven += "FIELD: f" + std::to_string(i) + "\nTYPE: TEXT\n";
    const struct {
        std::string body;
        std::string diagnostic;
    } cases[] = {
        {"PARAMETERS: X\n", "error  : Unexpected token 'PARAMETERS' found on line 2!"},
        {"TYPE: QUANTITY\n", "error  : Unexpected token 'TYPE' found on line 2!"},
        {"hello\n", "error  : Expected token on line 2, found text 'hello'."},
        {"SUBSYSTEM: X\n", "error  : Unexpected token 'SUBSYSTEM' found on line 2!"},
        {"PARAMETER: P\nDESCRIPTION: \"d\"\n", "error  : No TYPE specified for parameter P [line 2]"},
        {"PARAMETER: P\nTYPE: NUMBER\n", "error  : No DESCRIPTION specified for parameter P [line 2]"},
        {"PARAMETER: P\nTYPE: AVERAGE\n",
         "TYPE value AVERAGE for parameter P is not valid. Valid types are: QUANTITY, NUMBER, MEAN and NO_TYPE."},
        {kPar + "B_MIN: 20\nB_MAX: 10\nB_STATE: OK\n", "P - B_MAX must be greater than B_MIN"},
        {kPar + "B_MIN: 20\n", "P - B_MAX must be defined when defining B_MIN"},
        {kPar + "A1_MAX: 20\n", "P - A1_MIN must be defined when defining A1_MAX"},
        {kPar + "B_MIN: 1\nB_MAX: 10\n", "P - B_STATE must be specified when border ranges are defined!"},
        {kPar + "A2_ALARM_N: 1000\n", "A2_ALARM_N value for parameter P must be within the range [0,999]"},
        {kPar + "A2_ALARM_T: 0\n", "A2_ALARM_T value for parameter P must be within the range [1 s, 1 year"},
        {kPar + "B_MIN: abc\n", "B_MINabc value for parameter P is not a valid integer value!"},
        {kPar + "B_MIN: 99999999999\n", "B_MIN99999999999 value for parameter P is not a valid integer value!"},
        {kPar + "ADDITIONAL_STAT: MIN,\n", "ADDITIONAL_STAT value  for parameter P is not valid."},
        {kPar + "B_MIN: 0\nB_MAX: 10\nB_STATE: OK\nA1_MIN: -1\nA1_MAX: 5\nA1_STATE: WARN\n",
         "P - A1_MIN must be > than B_MIN"},
        {"PARAMETER: P\nTYPE: NUMBER\nDESCRIPTION: \"a\"b\"\n",
         "Unable to retrieve description text for parameter P. A description text must be enclosed between quotes"},
        {"PARAMETER: " + std::string(27, 'X') + "\n", "is too long. Max 26 characters allowed!"},
        {"PARAMETER: P\nTITLE: " + std::string(2000, 't') + "\n", "error  : Line 3 is longer than 1023 characters!"},
        {"PARAM_CLASS: bad-name\n", "The class name can only contain alphanumeric characters and underscores (_)!"},
        {eleven, "Command 'C' has too many dynamic fields, max 10 fields are allowed!"},
        {"COMMAND: C\nTYPE: DIRECT\nSYNTAX: C <f>\nFIELD: f\nTYPE: TEXT\n",
         "Only commands of type INTERACTIVE or INTERACTIVE_REPEAT can have dynamic fields!"},
        {"COMMAND: C\nSYNTAX: C <host>\n", "Missing field definition for field 'host' specified for command 'C'"},
        {"COMMAND: C\nSYNTAX: C\nFIELD: f\nTYPE: TEXT\n",
         "The field description 'f' specified for command 'C' is not included in the command syntax: 'C'!"},
        {"COMMAND: C\nSYNTAX: C <f>\nFIELD: f\nTYPE: TEXT\nFIELD: f\nTYPE: TEXT\n",
         "Found duplicate field 'f' for command 'C'"},
        {"COMMAND: C\nEXEC_TYPE: OS\nEXEC_TYPE: QE\n", "Duplicate command exec type found for command 'C'"},
        {"COMMAND: C\nTYPE: CONFIRM\nSYNTAX: C\n", "that is of type CONFIRM or CONFIRM_REPEAT must have CONFIRM_LABEL"},
        {"FIELD: f\nTYPE: TEXT\n", "No SYNTAX: specified for command"},
        {"COMMAND: C\nSYNTAX: C <f>\nFIELD: f\nTYPE: ENUM\nCHOICES: a,b,c\nDEFAULT: B\n",
         "The default value 'B' is not within the choices 'a,b,c' for field 'f'"},
        {"COMMAND: C\nSYNTAX: C <f>\nFIELD: f\nTYPE: TOGGLE\nDEFAULT: ;NO,YES\n",
         "The DEFAULT: value for a TOGGLE is specified as"},
        {"COMMAND: C\nSYNTAX: C <f>\nFIELD: f\nTYPE: TOGGLE\nDEFAULT: yes\n",
         "The found default value 'yes' is not found in the specified values 'NO' or 'YES'."},
        {"COMMAND: C\nSYNTAX: C <f>\nFIELD: f\nTYPE: ENUM\nCHOICES: a&\"open\n",
         "Missing end quoute (\") for choice label 'a', defined in field 'f'"},
        {"COMMAND: C\nSYNTAX: C <f>\nFIELD: f\nTYPE: SCALE\nLIMITS: 10, 20\n",
         "The field limit max value ' 20' is not a valid interger number!"},
        {"COMMAND: C\nSYNTAX: C <f>\nFIELD: f\nTYPE: SCALE\nLIMITS: ,20\n",
         "The LIMITS: minumum value must specified for field 'f'"},
        {"PROC_DESCRIPTION: \"a\"\nPROC_DESCRIPTION: \"b\"\n", "Found duplicate process description!"},
    };
    for (const auto& c : cases) {
        const Read r = read_body(c.body);
        // Every case must clear ok, count at least one error and print its diagnostic. It must
        // also not print the Read summary line that the successful reads end with.
        EXPECT_FALSE(r.state.ok) << c.body;
        EXPECT_GE(r.state.diag.errors, 1) << c.body;
        EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << c.body << "\n" << r.err;
        EXPECT_EQ(r.err.find("Read "), std::string::npos) << c.body;
    }
}

TEST(ParamReaderTest, EmptyBodyAndLastLineWithoutLineEnd) {
    // A body of only a comment still succeeds and prints the summary with zero counts, in the
    // plural.
    Read r = read_body("! nothing\n");
    EXPECT_TRUE(r.state.ok);
    EXPECT_NE(r.err.find("Read 0 parameters, 0 commands and 0 process information descriptions."), std::string::npos)
        << r.err;
    // The final line lacks a newline and is still read as the closing DESCRIPTION.
    r = read_body("PARAMETER: P\nTYPE: MEAN\nDESCRIPTION: \"d\"");
    EXPECT_TRUE(r.state.ok) << r.err;
    EXPECT_EQ(r.records.parameters.size(), 1u);
}

}  // namespace
