// Protocol messages: encoding, parsing of good and hostile texts, the
// capability table.
#include "drumvelle_common/op_string.h"
#include "zep_exe/protocol/zep_message.h"

#include <gtest/gtest.h>

#include <string>

// A message is written as "version;service;count;" and then "type;id;value;" for each field. Type
// 1 is an integer in decimal. Type 2 is a string preceded by its byte length: "2;600;12;SHOW
// VERSION;" is field 600 holding 12 bytes.
TEST(ZepMessage, EncodesTheDocumentedExamples) {
    ZepMessage empty;
    empty.set_service(kZepGotEventOn);
    EXPECT_EQ(std::string(empty.text(), empty.length()), "1;502;0;");

    ZepMessage command;
    command.set_service(kZepCommand);
    command.add_int(kFldConsumerId, 1001);
    command.add_string(kFldCommand, "SHOW VERSION");
    EXPECT_EQ(std::string(command.text(), command.length()), "1;200;2;1;180;1001;2;600;12;SHOW VERSION;");

    ZepMessage response;
    response.set_service(kZepCommandResponse);
    response.add_int(kFldConsumerId, 1003);
    response.add_string(kFldCmdResponse, OpString("OK"));
    response.add_int(kFldLastPart, 0);
    EXPECT_EQ(std::string(response.text(), response.length()), "1;201;3;1;180;1003;2;601;2;OK;1;602;0;");

    // A change after the text was read rebuilds it; duplicates are all written.
    response.add_int(kFldConsumerId, -7);
    EXPECT_EQ(std::string(response.text()), "1;201;4;1;180;1003;2;601;2;OK;1;602;0;1;180;-7;");
    int32_t id = 0;
    // get_int finds the earlier field, so the result is 1003 and not the appended -7.
    EXPECT_TRUE(response.get_int(kFldConsumerId, id));
    EXPECT_EQ(id, 1003);
    // remove_field returns true when it removed a field with that id, and false once no such field
    // is left.
    EXPECT_TRUE(response.remove_field(kFldLastPart));
    EXPECT_FALSE(response.remove_field(kFldLastPart));
    EXPECT_EQ(std::string(response.text()), "1;201;3;1;180;1003;2;601;2;OK;1;180;-7;");
}

// Because a string value carries its length, an embedded NUL byte is sent and read back whole. The
// expected text is built with an explicit size of 20 so the std::string constructor does not stop
// at the NUL.
TEST(ZepMessage, ValuesWithNulBytesKeepTheirLength) {
    ZepMessage sent;
    sent.set_service(kZepEvent);
    sent.add_string(kFldEventStringRepr, std::string("a\0b", 3));
    std::string text(sent.text(), sent.length());
    EXPECT_EQ(text, std::string("1;101;1;2;530;3;a\0b;", 20));
    ZepMessage got;
    ASSERT_TRUE(got.parse(text.data(), text.size()));
    std::string value;
    ASSERT_TRUE(got.get_string(kFldEventStringRepr, value));
    EXPECT_EQ(value, std::string("a\0b", 3));
}

// For a failing text, only the error code is checked; it stays 0 for plain format faults. A bad
// version or a non-numeric service sets its own code. Bytes after the declared fields are ignored,
// and a negative count parses as zero fields. Numbers may carry a sign, must end at ';' and must
// fit int32. A length or count that runs beyond the data refuses the text.
TEST(ZepMessage, ParsesGoodAndRefusesBadTexts) {
    struct Case {
        std::string text;
        bool ok;
        int error;
        int32_t service;
        size_t fields;
    } cases[] = {
        {"1;502;0;", true, 0, 502, 0},
        {"1;502;", false, 0, 502, 0},
        {"2;502;0;", false, kZepErrorVersion, 0, 0},
        {"1;x;0;", false, kZepErrorServiceId, 0, 0},
        {"1;101;1;2;530;5;a;b;c;", true, 0, 101, 1},
        {"1;502;-3;garbage", true, 0, 502, 0},
        {"1;502;0;anything", true, 0, 502, 0},
        {"1;200;1;3;180;1;", false, 0, 200, 0},    // type 3
        {"+1;+200;1;1;180;-5;", true, 0, 200, 1},  // signs
        {"1;200;1;1;180;5x;", false, 0, 200, 0},   // number followed by a letter
        {"1;200;1;1;180;;", false, 0, 200, 0},     // empty number
        {"1;200;1;1;180;2147483648;", false, 0, 200, 0},
        {"1;200;1;1;180;-2147483648;", true, 0, 200, 1},
        {"1;101;1;2;530;-1;a;", false, 0, 101, 0},      // negative length
        {"1;101;1;2;530;99;short;", false, 0, 101, 0},  // length beyond the data
        {"1;101;1000000;1;1;1;", false, 0, 101, 0},     // count beyond the data
        {"1;101;2;1;1;1;1;2;3;", true, 0, 101, 2},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ZepMessage m;
        EXPECT_EQ(m.parse(c.text.data(), c.text.size()), c.ok) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
        if (c.ok) {
            EXPECT_EQ(m.service_id(), c.service) << c.text;
            EXPECT_EQ(m.field_count(), c.fields) << c.text;
        }
    }
    ZepMessage semicolons;
    // The declared length of 5 takes "a;b;c" as one value, so semicolons inside a string are not
    // treated as separators.
    const std::string text = "1;101;1;2;530;5;a;b;c;";
    ASSERT_TRUE(semicolons.parse(text.data(), text.size()));
    OpString value;
    ASSERT_TRUE(semicolons.get_string(kFldEventStringRepr, value));
    EXPECT_STREQ(value.CStr(), "a;b;c");
    int32_t missing = 42;
    EXPECT_FALSE(semicolons.get_int(kFldConsumerId, missing));
    // A null pointer is refused even when a nonzero size is given.
    EXPECT_FALSE(semicolons.parse(nullptr, 5));
}

// Printable bytes are copied as they are, while the backslash and 0x01 each become four
// characters. The first four bytes therefore give 2+4+4 = 10 characters. Only 256 input bytes are
// escaped, so 252 of the 300 'y' bytes remain.
TEST(ZepMessage, EscapesAtMost256BytesForLogLines) {
    std::string bytes = std::string("ok\\\x01") + std::string(300, 'y');
    std::string escaped = zep_escape_payload(bytes.data(), bytes.size());
    EXPECT_EQ(escaped.substr(0, 10), "ok\\x5c\\x01");
    EXPECT_EQ(escaped.size(), 10u + 252u);
}

// Names match regardless of case, and the result depends on the version asked for: BRIEF_COMMAND
// holds at 2 but not at 1. Only a name missing from the table sets the unknown flag.
TEST(ZepMessage, CapabilityTable) {
    struct Case {
        const char* name;
        int32_t version;
        bool result;
        bool unknown;
    } cases[] = {
        {"brief_command", 2, true, false},       {"BRIEF_COMMAND", 1, false, false}, {"AUTO_EVENT_ON", 3, true, false},
        {"PYK_LOGFILE_LOOKUP", 2, false, false}, {"NO_SUCH", 9, false, true},
    };
    for (const Case& c : cases) {
        // The flag starts at the opposite of its expected value, which proves the call writes it
        // for both known and unknown names.
        bool unknown = !c.unknown;
        EXPECT_EQ(zep_has_capability(c.name, c.version, &unknown), c.result) << c.name;
        EXPECT_EQ(unknown, c.unknown) << c.name;
    }
}
