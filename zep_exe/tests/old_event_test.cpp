// Conversion of service-100 events: fields into the event, the node path
// and argument split, timestamps, control-event subclass data, and fields
// that end early or hold no terminator.
#include "zep_exe/protocol/old_event.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixes node, catalogue and severity text, so each case varies only origin, arguments, text and
// class.
OldEventFields fields(std::string_view origin, std::string_view args, std::string_view text = "hello",
                      std::string_view class_text = "QEV_INFORMATION") {
    OldEventFields f;
    f.node = "NODE7";
    f.catalogue = "ACC_EVENTS";
    f.class_text = class_text;
    f.origin = origin;
    f.severity = "Warning";
    f.text = text;
    f.arguments = args;
    return f;
}

TEST(OldEvent, NodePathAndArgumentsTable) {
    // Each row gives an origin and tab-separated arguments, then the expected application,
    // instance, subsystem, process, process instance, pid, facility and domain. With a third
    // argument of 0, the fourth dotted element is the numeric process instance: APP.SUB.PROC.2
    // gives 2. With 1, the elements shift by one: SUB becomes the instance and "2" the process
    // name. A leading @@@@ marks the text up to the first dot as the domain.
    struct Case {
        const char* origin;
        const char* args;
        const char* appl;
        const char* inst;
        const char* subsys;
        const char* proc;
        int32_t proc_inst;
        int32_t pid;
        int32_t facility;
        const char* domain;
    } cases[] = {
        {"APP.SUB.PROC.2", "1234\t7\t0\tx", "APP", "", "SUB", "PROC", 2, 1234, 7, ""},
        {"APP.SUB.PROC.2", "1234\t7\t1\tx", "APP", "SUB", "PROC", "2", 0, 1234, 7, ""},
        {"@@@@DOM.APP.SUB.PROC.2", "1234\t7\t0\tx", "APP", "", "SUB", "PROC", 2, 1234, 7, "DOM"},
        {"@@@@DOM.APP.SUB.PROC", "55\t1\t0", "APP", "", "SUB", "PROC", 0, 55, 1, "DOM"},
        {"APP.SUB.PROC.", "9\t0\t0\t0", "APP", "", "SUB", "PROC", 0, 9, 0, ""},
        // Missing elements stay empty; a missing pid becomes 1.
        {"APP", "", "APP", "", "", "", 0, 1, 0, ""},
        {"", "0", "", "", "", "", 0, 1, 0, ""},
        {"@@@@DOM", "", "", "", "", "", 0, 1, 0, "DOM"},
        // Numbers beyond 32 bits are held at the bound, text reads as 0.
        {"A.S.P.99999999999", "99999999999\tx\t0", "A", "", "S", "P", INT32_MAX, INT32_MAX, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " / " + c.args);
        auto e = zep_convert_old_event(fields(c.origin, c.args));
        // Every case, whatever its path, yields an event message carrying the node and catalogue
        // unchanged.
        EXPECT_EQ(e->msg_type, op_eventmsg);
        EXPECT_STREQ(e->Appl().CStr(), c.appl);
        EXPECT_STREQ(e->ApplInst().CStr(), c.inst);
        EXPECT_STREQ(e->Subsys().CStr(), c.subsys);
        EXPECT_STREQ(e->ProcName().CStr(), c.proc);
        EXPECT_EQ(e->proc_inst, c.proc_inst);
        EXPECT_EQ(e->pid, c.pid);
        EXPECT_EQ(e->facility, c.facility);
        EXPECT_STREQ(e->GetDomainPrefix().CStr(), c.domain);
        EXPECT_STREQ(e->OriginNode().CStr(), "NODE7");
        EXPECT_STREQ(e->catalogue.CStr(), "ACC_EVENTS");
        // The severity text Warning becomes 'W' in every row.
        EXPECT_EQ(e->severity, 'W');
    }
}

// The whole service-100 case: the event the proxy inserts carries the path,
// pid and domain, and survives its own compact text.
TEST(OldEvent, DomainPathEventRoundTripsThroughItsText) {
    // The compact text is parsed back into a fresh event. The domain returns separately from the
    // source path, which no longer holds the @@@@DOM prefix.
    auto e = zep_convert_old_event(fields("@@@@DOM.APP.SUB.PROC.2", "1234\t7\t0\tx", "disk full"));
    EventObject back;
    ASSERT_EQ(back.Parse(e->Text(false).CStr()), 0);
    EXPECT_STREQ(back.SourcePath().CStr(), "APP.SUB.PROC.2");
    EXPECT_EQ(back.pid, 1234);
    EXPECT_STREQ(back.GetDomainPrefix().CStr(), "DOM");
    EXPECT_STREQ(back.message.CStr(), "disk full");
    EXPECT_EQ(back.event_class, kEvClassInformation);
}

// A leading timestamp is taken out of the text only when it is complete with milliseconds and has
// a year of at most four digits. Short fields are padded, so 2004-1-3,8:2:4,5 becomes
// 2004-01-03,08:02:04,005. Otherwise the text stays whole and the event gets the current time.
TEST(OldEvent, TimestampAtTheStartOfTheText) {
    struct Case {
        const char* text;
        const char* stamp;  // null: the current time
        const char* message;
    } cases[] = {
        {"2004-01-13,18:12:34,005 Process started in mode Running", "2004-01-13,18:12:34,005",
         "Process started in mode Running"},
        {"2004-1-3,8:2:4,5 x y", "2004-01-03,08:02:04,005", "x y"},
        {"2004-01-13,18:12:34 no milliseconds", nullptr, "2004-01-13,18:12:34 no milliseconds"},
        {"20040-01-13,18:12:34,005 too wide", nullptr, "20040-01-13,18:12:34,005 too wide"},
        {"2004-01-13,18:12:34,005", "2004-01-13,18:12:34,005", ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = zep_convert_old_event(fields("A.S.P", "1\t0\t0", c.text, "QEV_PROC_INIT"));
        EXPECT_STREQ(e->message.CStr(), c.message);
        if (c.stamp) {
            EXPECT_STREQ(e->timestamp.CStr(), c.stamp);
        } else {
            // 23 is the length of a full stamp such as 2004-01-13,18:12:34,005.
            EXPECT_EQ(e->timestamp.Length(), 23) << e->timestamp.CStr();
        }
    }
}

// Element 1 of the subclass data is derived from the text. The mode words give Running 8, Lost 13
// and Server 3, while lowercase running gives 0, so the words match case-sensitively. Delete
// classes replace the text with a fixed message and take element 1 from the leading number, so "1
// \t\r\n" gives 1. Exit classes read an embedded Ev; sequence: the text after the second dash of
// the third field becomes the message ("gone"), and the last field's number after its dash becomes
// element 1 (17).
TEST(OldEvent, ControlEventSubclassData) {
    struct Case {
        const char* class_text;
        const char* text;
        int32_t event_class;
        const char* message;
        char severity;
        int32_t element1;
        int32_t element2;  // -1: absent
    } cases[] = {
        {"procInit", "2004-01-13,18:12:34,005 Process started in mode Running", kEvClassProcInit,
         "Process started in mode Running", 'W', 8, -1},
        {"procMode", "Process changed mode to Lost", kEvClassProcMode, "Process changed mode to Lost", 'C', 13, -1},
        {"procMode", "Process changed mode to Server", kEvClassProcMode, "Process changed mode to Server", 'W', 3, -1},
        {"classInit", "New Class in mode Running", kEvClassClassInit, "New Class in mode Running", 'W', 8, -1},
        {"classInit", "New Class in mode running", kEvClassClassInit, "New Class in mode running", 'W', 0, -1},
        {"procDelete", "1  \t\r\n", kEvClassProcDelete, "Process deleted", 'C', 1, -1},
        {"classDelete", "0", kEvClassClassDelete, "Class deleted", 'C', 0, -1},
        {"procExit", "Process terminated in mode Stopped Ev;1-3;18-1s4-gone;2i2-17;", kEvClassProcExit, "gone", 'W', 17,
         15},
        {"classExit", "Ev;1-3;18-x-bye;y-42;", kEvClassClassExit, "bye", 'W', 42, -1},
        {"procExit", "no embedded text", kEvClassProcExit, "", 'W', 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.class_text) + ": " + c.text);
        auto e = zep_convert_old_event(fields("A.S.P", "3\t0\t0", c.text, c.class_text));
        EXPECT_EQ(e->event_class, c.event_class);
        EXPECT_STREQ(e->message.CStr(), c.message);
        EXPECT_EQ(e->severity, c.severity);
        // Element 1 is preset to -5 so that a zero return without a write would show. Element 2 is
        // preset to -1, which stands for absent, and its return is ignored.
        int32_t value = -5;
        EXPECT_EQ(e->subclass_data.GetInt(1, value), 0);
        EXPECT_EQ(value, c.element1);
        value = -1;
        e->subclass_data.GetInt(2, value);
        EXPECT_EQ(value, c.element2);
    }
}

// Class names match exactly. An unknown name, the empty name and a lowercase known name all become
// status-code events that carry the name in mmf_class. Known names leave mmf_class empty.
TEST(OldEvent, ClassNamesAndStatusCodeEvents) {
    struct Case {
        const char* class_text;
        int32_t event_class;
        const char* mmf_class;
    } cases[] = {
        {"QEV_ALARM", kEvClassAlarm, ""},
        {"QEV_WARNING", kEvClassWarning, ""},
        {"MyClass", kEvClassStatusCode, "MyClass"},
        {"qev_alarm", kEvClassStatusCode, "qev_alarm"},  // names are case-sensitive
        {"", kEvClassStatusCode, ""},
        {"agentLost", kEvClassAgentLost, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.class_text);
        auto e = zep_convert_old_event(fields("A.S.P", "3", "t", c.class_text));
        EXPECT_EQ(e->event_class, c.event_class);
        EXPECT_STREQ(e->mmf_class.CStr(), c.mmf_class);
    }
    // These checks pin the edges of the control test: 5 and 24 fall outside, while 6, 21, 25 and
    // -1 fall inside.
    EXPECT_TRUE(zep_is_framework_control_class(-1));
    EXPECT_FALSE(zep_is_framework_control_class(5));
    EXPECT_TRUE(zep_is_framework_control_class(6));
    EXPECT_TRUE(zep_is_framework_control_class(21));
    EXPECT_FALSE(zep_is_framework_control_class(24));
    EXPECT_TRUE(zep_is_framework_control_class(25));
}

// Fields are views into the received bytes: nothing past their end is read.
TEST(OldEvent, FieldsEndWhereTheReceivedBytesEnd) {
    // The origin view covers the first 14 bytes, APP.SUB.PROC.2, and the arguments view covers the
    // 10 bytes from offset 18, 1234\t7\t0\tx. The XXXX and 9999 after them lie outside both views.
    const std::string buffer =
        "APP.SUB.PROC.2XXXX"
        "1234\t7\t0\tx9999";
    OldEventFields f =
        fields(std::string_view(buffer.data(), 14), std::string_view(buffer.data() + 18, 10), "", "QEV_INFORMATION");
    auto e = zep_convert_old_event(f);
    EXPECT_EQ(e->proc_inst, 2);
    EXPECT_EQ(e->pid, 1234);
    std::string s;
    int32_t n = 0;
    const std::string text = "Ev;1-3;18-a-bc;d-12345";
    // Dropping the last three characters cuts "12345" to "12". The value reads as 12 and the text
    // as "bc".
    zep_embedded_subclass_values(std::string_view(text.data(), text.size() - 3), s, n);
    EXPECT_EQ(s, "bc");
    EXPECT_EQ(n, 12);
}

}  // namespace
