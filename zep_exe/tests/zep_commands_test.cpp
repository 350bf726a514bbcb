// The proxy's command parsing: LIST AGENTS option values and the remote
// command ON <node> COMMAND.
#include <gtest/gtest.h>

#include "zep_exe/commands/zep_commands.h"

namespace {

struct OptionCase {
    const char* value;
    uint32_t bit;
};

// The cases show the expected matching rules. Case is ignored and leading blanks and tabs are
// skipped. A value may be a prefix of a keyword ("b", "ONLYE") or run past it ("Patrolling").
// "EXPECTED" sets all three only-bits at once. A value shorter than the compared length, or one
// that matches no keyword, yields kListNone.
TEST(ListAgentsOptions, ValuesSelectTheFirstMatchingKeyword) {
    const OptionCase cases[] = {
        {"BRIEF", kListBrief},
        {"b", kListBrief},
        {"  \tPATROL", kListPatrol},
        {"Patrolling", kListPatrol},
        {"INCLUDELOST", kListIncludeLost},
        {"TRUENAMES", kListTrueNames},
        {"ONLYE", kListOnlyExpected},
        {"onlymissing", kListOnlyMissing},
        {"ONLYUNEXPECTED", kListOnlyUnexpected},
        {"EXPECTED", kListOnlyExpected | kListOnlyMissing | kListOnlyUnexpected},
        {"ONLY", kListNone},  // fewer than the five compared characters
        {"NONE", kListNone},
        {"XYZ", kListNone},
        {"", kListNone},
        {"   ", kListNone},
    };
    // The value is streamed in quotes so that an empty or all-blank case can still be told apart
    // in a failure message.
    for (const OptionCase& c : cases) EXPECT_EQ(list_option_bit(c.value), c.bit) << "'" << c.value << "'";
}

// Describes one input line and what parse_remote_command should return for it. The node is checked
// in every case; the kind and the command text are checked only when no error is expected.
struct RemoteCase {
    const char* text;
    const char* node;
    RemoteCommand::Kind kind;
    const char* command;
    const char* first_error;  // null when the command is well formed
};

// The keyword after the node is accepted in any case and may be shortened to one letter ("com",
// "c"). Quote characters and tabs around the node are dropped, and blanks before the command text
// are skipped. PATROL_COMMAND and BRIEF_COMMAND select the other two kinds. A node already read is
// kept even when a later part fails. "COMMANDS" and a bare "PATROL" are refused rather than
// matched as a keyword or its short form.
TEST(RemoteCommand, NodeKeywordAndCommandText) {
    const RemoteCase cases[] = {
        {"ON NODE1 COMMAND SHOW VERSION", "NODE1", RemoteCommand::kPlain, "SHOW VERSION", nullptr},
        {"on NODE1 com  SHOW VERSION", "NODE1", RemoteCommand::kPlain, "SHOW VERSION", nullptr},
        {"ON \t'NODE1\" c X", "NODE1", RemoteCommand::kPlain, "X", nullptr},
        {"ON NODE1 PATROL_COMMAND REPORT PARAMETERS", "NODE1", RemoteCommand::kPatrol, "REPORT PARAMETERS", nullptr},
        {"ON NODE1 brief_command X", "NODE1", RemoteCommand::kBrief, "X", nullptr},
        {"ON", "", RemoteCommand::kPlain, "", "Error: Missing <agent> specification!"},
        {"ON ''", "", RemoteCommand::kPlain, "", "Error: Missing <agent> specification!"},
        {"ON NODE1", "NODE1", RemoteCommand::kPlain, "", "Error: Missing <command> specification!"},
        {"ON NODE1 COMMAND   ", "NODE1", RemoteCommand::kPlain, "", "Error: Missing <command> specification!"},
        {"ON NODE1 COMMANDS X", "NODE1", RemoteCommand::kPlain, "", "Error: Dont understand (COMMANDS)"},
        {"ON NODE1 PATROL X", "NODE1", RemoteCommand::kPlain, "", "Error: Dont understand (PATROL)"},
    };
    for (const RemoteCase& c : cases) {
        const RemoteCommand parsed = parse_remote_command(c.text);
        EXPECT_EQ(parsed.node, c.node) << c.text;
        if (c.first_error == nullptr) {
            EXPECT_TRUE(parsed.errors.empty()) << c.text;
            EXPECT_EQ(parsed.kind, c.kind) << c.text;
            EXPECT_EQ(parsed.text, c.command) << c.text;
        } else {
            // ASSERT stops the whole test when the count is not two, so errors[0] and errors[1]
            // are never read out of range; later cases are then skipped. Every error is expected
            // to be followed by the syntax line.
            ASSERT_EQ(parsed.errors.size(), 2u) << c.text;
            EXPECT_EQ(parsed.errors[0], c.first_error) << c.text;
            EXPECT_EQ(parsed.errors[1], "Command syntax: ON <agent> COMMAND <command>") << c.text;
        }
    }
}

}  // namespace
