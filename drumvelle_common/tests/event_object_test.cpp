/*
 * Tests for EventObject, an event record written to and parsed from two text forms. The compact
 * "Ev1;" form uses numbered fields such as "13-C". The descriptive "EvD1;" form uses field names.
 * Text fields that may contain ';' are written with their length first, as in "17-41-…", so
 * parsing takes that many characters instead of stopping at a separator. Subclass and dynamic data
 * are TaggedStringList values of "ts:" elements, each carrying a tag number, a type letter and a
 * length. Typed views such as ProcModeEvent wrap an EventObject and report valid only for events
 * of their class.
 */
#include "drumvelle_common/event_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

// Builds the string from Length rather than from the C string, so a cut or wrong terminator would
// show in comparisons.
std::string str(const OpString& s) { return std::string(s.CStr(), s.Length()); }

// In this event, field 1 is msg_type 3, 13 is the severity, 15 the event class 10, and 17 the
// message with its length 41. Field 18 is a list holding integer 8 under tag 1.
const char kModeEvent[] =
    "Ev1;1-3;2-MYAPP;4-ORDERS;5-ORDERS_IN;8-1234;9-NODE1;13-C;14-MYAPP_NODE;15-10;"
    "17-41-Process changed mode to Running, PID=1234;18-9-ts:1i1-8;;19-2004-01-13,10:11:12,123;";
const char kModeEventDescriptive[] =
    " EvD1; msg_type-op_eventmsg; appl-MYAPP; subsys-ORDERS; proc_name-ORDERS_IN; pid-1234;"
    " origin_node-NODE1; severity-C; catalogue-MYAPP_NODE; event_class-procMode;"
    " message-41-Process changed mode to Running, PID=1234; subclass_data-9-ts:1i1-8;;"
    " timestamp-2004-01-13,10:11:12,123;";

TEST(EventObject, ExampleRoundTripsByteForByte) {
    EventObject e(kModeEvent);
    ASSERT_TRUE(e.IsValid());
    EXPECT_EQ(e.msg_type, 3);
    EXPECT_EQ(str(e.Appl()), "MYAPP");
    EXPECT_EQ(e.pid, 1234);
    EXPECT_EQ(e.severity, 'C');
    EXPECT_EQ(e.event_class, 10);
    int32_t mode = 0;
    EXPECT_EQ(e.subclass_data.GetInt(1, mode), 0);
    EXPECT_EQ(mode, 8);
    // Parsing and writing again gives the input back byte for byte, so the writer fixes both field
    // order and number format.
    EXPECT_EQ(str(e.Text(false)), kModeEvent);
    EXPECT_EQ(str(e.Text(true)), kModeEventDescriptive);
    // ProcModeEvent accepts the event because its class is procMode, while ProcInitEvent rejects
    // it.
    ProcModeEvent view(e);
    EXPECT_TRUE(view.IsValid());
    ProcInitEvent other(e);
    EXPECT_FALSE(other.IsValid());
    // SourcePath joins appl, subsys and proc_name with dots. The instance numbers appear only when
    // they are set, as the built event below shows.
    EXPECT_EQ(str(e.SourcePath()), "MYAPP.ORDERS.ORDERS_IN");
}

TEST(EventObject, BuiltEventWritesBothForms) {
    ProcModeEvent e;
    e.SetAppl("MYAPP");
    e.SetApplInst("2");
    e.SetSubsys("ORDERS");
    e.SetProcName("ORDERS_IN");
    e.proc_inst = 3;
    // A negative facility is written as "7--4": the field number, the separator, then the signed
    // value.
    e.facility = -4;
    e.event_class = kEvClassProcMode;
    e.catalogue = "MYAPP_NODE";
    // Written as "17-3-a;;;": the length 3, the text "a;;", then the field's own ';'.
    e.message = "a;;";
    // The domain prefix and MM suffix become tagged strings 1 and 2 inside field 10.
    e.SetDomainPrefix("DOM");
    e.SetMMSuffix("MM1");
    e.subclass_data.SetInt(1, 8);
    // The second argument becomes the three-digit fraction after the 19 characters of date and
    // time, here ",007".
    e.SetTimestamp(0, 7);
    ASSERT_TRUE(e.IsValid());
    const std::string compact = str(e.Text(false));
    EXPECT_NE(compact.find(";17-3-a;;;"), std::string::npos) << compact;
    EXPECT_NE(compact.find(";7--4;"), std::string::npos) << compact;
    EXPECT_NE(compact.find(";10-19-ts:1s3-DOM;2s3-MM1;;"), std::string::npos) << compact;
    EXPECT_EQ(str(e.timestamp).substr(19), ",007");
    const std::string descriptive = str(e.Text(true));
    EXPECT_NE(descriptive.find(" dynamic_data( DomPref-DOM MMSuff-MM1 );"), std::string::npos) << descriptive;
    EventObject back(compact.c_str());
    EXPECT_TRUE(back.IsValid());
    EXPECT_EQ(str(back.Text(false)), compact);
    EXPECT_EQ(str(back.Text(true)), descriptive);
    EXPECT_EQ(str(back.message), "a;;");
    EXPECT_EQ(str(back.GetDomainPrefix()), "DOM");
    // With appl instance "2" and proc_inst 3 set, SourcePath inserts both after their names.
    EXPECT_EQ(str(back.SourcePath()), "MYAPP.2.ORDERS.ORDERS_IN.3");
    EventObject copy;
    // Copy assignment carries every field, so the copy writes identical compact text.
    copy = back;
    EXPECT_EQ(str(copy.Text(false)), compact);
}

// Messages full of ';' survive the compact form whatever their shape.
TEST(EventObject, MessagesWithSemicolonsRoundTrip) {
    // A fixed seed makes every run try the same 3000 messages.
    std::mt19937 rng(12345);
    // Half the characters are ';' and one is '-', the field's own separators. Messages therefore
    // often start, end or consist entirely of separators.
    const char alphabet[] = ";;;a-b";
    for (int n = 0; n < 3000; ++n) {
        std::string msg;
        const int len = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < len; ++i) msg += alphabet[rng() % 6];
        EventObject e(op_eventmsg);
        e.severity = 'I';
        e.message = msg.c_str();
        e.subclass_data.SetString(1, msg.c_str());
        e.timestamp = "T";
        const OpString text = e.Text(false);
        EventObject back(text.CStr());
        // Parsing into an already filled object must also succeed and replace its contents.
        ASSERT_EQ(back.Parse(text.CStr()), 0) << text.CStr();
        ASSERT_TRUE(back.IsValid()) << text.CStr();
        ASSERT_EQ(str(back.message), msg) << text.CStr();
        ASSERT_EQ(str(back.subclass_data.StringAt(1)), msg);
        ASSERT_EQ(str(back.timestamp), "T");
    }
}

TEST(EventObject, ParseResults) {
    struct Case {
        const char* text;
        int32_t result;
        bool valid;
    };
    // The parse result and validity are separate. Unknown field numbers 0 and 20 give -3. "13-X"
    // parses with 0 but its severity leaves the event invalid. Malformed lists in fields 18 and 10
    // likewise parse with 0 but leave the event invalid. A bare "Ev1;" header is a valid event.
    const Case cases[] = {
        {"Ev1;1-3;13-I;", 0, true},
        {"Ev1;", 0, true},
        {" EvD1; msg_type-op_eventmsg;", -1, false},
        {"EvD1; msg_type-op_eventmsg;", -2, false},
        {"ev1;1-3;13-I;", -1, false},
        {"", -1, false},
        {"Ev1;1-3;20-x;13-I;", -3, false},
        {"Ev1;1-3;0-x;13-I;", -3, false},
        {"Ev1;1-3;13-X;", 0, false},
        {"Ev1;1-3;13-C;", 0, true},
        // Lengths beyond the text, not numbers, or not matching the value.
        {"Ev1;1-3;17-999999999-abc;", -1, false},
        {"Ev1;1-3;17-4294967297-abc;", -1, false},
        {"Ev1;1-3;17-5-abc;", -1, false},
        {"Ev1;1-3;17-2-abc;", -1, false},
        {"Ev1;1-3;17--1-abc;", -1, false},
        {"Ev1;1-3;17-x-abc;", -1, false},
        {"Ev1;1-3;17-", -1, false},
        {"Ev1;1-3;17-3", -1, false},
        {"Ev1;1-3;18-3-abc;13-I;", 0, false},           // not a list
        {"Ev1;1-3;18-9-ts:1i9-8;;13-I;", 0, false},     // element length past the list
        {"Ev1;1-3;18-11-ts:1i1-8;xy;13-I;", 0, false},  // junk after an element
        {"Ev1;1-3;10-7-ts:1s9-;13-I;", 0, false},
        {"Ev1;1-99999999999999999999;13-I;", 0, true},  // numbers saturate
        {"Ev1;garbage", -3, false},
        {"Ev1;-;;;", 0, true},
    };
    for (const Case& c : cases) {
        EventObject e;
        EXPECT_EQ(e.Parse(c.text), c.result) << c.text;
        EXPECT_EQ(e.IsValid(), c.valid) << c.text;
    }
    EventObject none;
    // A null text is rejected with -1, like a bad header.
    EXPECT_EQ(none.Parse(nullptr), -1);
}

TEST(EventObject, EmptyFieldsAndTypeZero) {
    EventObject e;
    // An object with no message type gives a placeholder from Text but an empty string from
    // NewText.
    EXPECT_EQ(str(e.Text(false)), "Not a valid event object");
    // NewText returns a malloc'd string that the caller must release with free.
    char* t = e.NewText(false);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    std::free(t);
    EventObject one(op_commandmsg);
    // Only fields that are set are written, so this message has nothing beyond msg_type 1.
    EXPECT_EQ(str(one.Text(false)), "Ev1;1-1;");
    t = one.NewText(true);
    EXPECT_STREQ(t, " EvD1; msg_type-op_commandmsg;");
    std::free(t);
    one.SetConsumerId(-1005);
    one.SetMoreParts(true);
    EventObject back(one.Text(false).CStr());
    // The consumer id and the more-parts flag survive the compact round trip.
    EXPECT_EQ(back.GetConsumerId(), -1005);
    EXPECT_TRUE(back.HasMoreParts());
    // The parsed event reports class 1 and proc_inst 0, although neither was set on the original.
    EXPECT_EQ(back.event_class, 1);
    EXPECT_EQ(back.proc_inst, 0);
}

TEST(EventObject, ClassNamesAndSeverities) {
    EventObject e(op_eventmsg);
    // Class 0 has an empty name.
    EXPECT_EQ(str(e.ClassName()), "");
    e.event_class = 23;
    EXPECT_EQ(str(e.ClassName()), "QEV_SUCCESS_EVENT");
    // SetStatusCodeClass sets class 5 and keeps the given symbol as the class name. This is why
    // the filter test can match such an event by its symbol.
    e.SetStatusCodeClass("QEV_NOTFOUND");
    EXPECT_EQ(e.event_class, 5);
    EXPECT_EQ(str(e.ClassName()), "QEV_NOTFOUND");
    e.event_class = 13;
    EXPECT_EQ(str(e.ClassName()), "classExit");
    // Out-of-range codes return fixed texts rather than null.
    EXPECT_STREQ(event_class_name(25), "Erroneous");
    EXPECT_STREQ(event_field_name(20), "None");
    EXPECT_STREQ(op_message_type_name(10), " unknown messagetype");
    EXPECT_EQ(event_class_of_severity('S'), 23);
    EXPECT_EQ(event_class_of_severity('C'), 1);
    // Under threshold 'W' only W, E and F pass. Under lower-case 'd' every letter listed passes,
    // including C and X. 'N' lets even F through.
    for (char s : std::string("WEF")) EXPECT_TRUE(event_severity_passes('W', s)) << s;
    for (char s : std::string("SIDC")) EXPECT_FALSE(event_severity_passes('W', s)) << s;
    for (char s : std::string("DISWEFCX")) EXPECT_TRUE(event_severity_passes('d', s)) << s;
    EXPECT_FALSE(event_severity_passes('N', 'F'));
    EXPECT_TRUE(event_valid_severity('w'));
    // Lower case 'w' is accepted, but 'C' is not a valid severity here, even though 'C' events are
    // valid as control events.
    EXPECT_FALSE(event_valid_severity('C'));
}

TEST(EventObject, ControlEventViews) {
    ControlEvent c;
    // ControlEvent starts as an event message (type 3) with severity 'C' and is valid as built.
    EXPECT_EQ(c.msg_type, 3);
    EXPECT_EQ(c.severity, 'C');
    EXPECT_TRUE(c.IsValid());
    EventObject plain(op_eventmsg);
    plain.severity = 'C';
    EXPECT_TRUE(plain.IsValid());
    EXPECT_EQ(MibStartEvent().event_class, 6);
    EXPECT_EQ(ProcDeleteEvent().event_class, 9);
    EXPECT_EQ(ClassDeleteEvent().event_class, 14);
    EXPECT_EQ(AgentLostEvent().event_class, 21);
    EXPECT_TRUE(AgentLostEvent().IsValid());
    MibStartEvent start;
    start.msg_type = op_startmsg;
    // MibStartEvent stays valid when its message type is changed to op_startmsg.
    EXPECT_TRUE(start.IsValid());
    plain.event_class = kEvClassProxyExit;
    // ProcExitEvent also accepts the proxy exit class.
    EXPECT_TRUE(ProcExitEvent(plain).IsValid());
    plain.event_class = kEvClassClassExit;
    EXPECT_TRUE(ClassExitEvent(plain).IsValid());
    plain.severity = 'I';
    // Changing only the severity invalidates the ClassExitEvent view, so the view checks severity
    // as well as class.
    EXPECT_FALSE(ClassExitEvent(plain).IsValid());
}

TEST(EventObject, ApplyMMSuffix) {
    EventObject e(op_eventmsg);
    // Without a catalogue the suffix cannot be applied, and the call returns -1.
    EXPECT_EQ(e.ApplyMMSuffix("X"), -1);
    e.catalogue = "QEV";
    // Catalogue "QEV" returns 1 but stores no suffix.
    EXPECT_EQ(e.ApplyMMSuffix("X"), 1);
    EXPECT_EQ(str(e.GetMMSuffix()), "");
    e.catalogue = "MYAPP_ORDERS";
    EXPECT_EQ(e.ApplyMMSuffix("X"), 1);
    // A second suffix replaces the first.
    EXPECT_EQ(e.ApplyMMSuffix("Y"), 1);
    EXPECT_EQ(str(e.GetMMSuffix()), "Y");
}

TEST(TaggedStringList, SetGetAndOrder) {
    TaggedStringList l;
    EXPECT_TRUE(l.IsEmpty());
    EXPECT_EQ(l.SetString(2, "ab"), 0);
    EXPECT_EQ(l.SetInt(1, 8), 0);
    // Elements are kept in tag order, whatever order they were set in. Each is written as tag,
    // type letter, length, '-', value and ';'.
    EXPECT_EQ(str(l), "ts:1i1-8;2s2-ab;");
    // Replacing an existing tag returns 1 instead of 0.
    EXPECT_EQ(l.SetInt(1, -12), 1);
    EXPECT_EQ(str(l), "ts:1i3--12;2s2-ab;");
    // The length 3 makes the ';' inside "x;y" part of the value.
    EXPECT_EQ(l.SetString(5, "x;y"), 0);
    EXPECT_EQ(str(l), "ts:1i3--12;2s2-ab;5s3-x;y;");
    int32_t v = 77;
    // Tag 2 holds a string, so reading it as an int fails with -1 and leaves v unchanged.
    EXPECT_EQ(l.GetInt(2, v), -1);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(l.GetInt(1, v), 0);
    EXPECT_EQ(v, -12);
    // A tag that is absent returns 2.
    EXPECT_EQ(l.GetInt(3, v), 2);
    OpString s("keep");
    EXPECT_EQ(l.GetString(1, s), -1);
    EXPECT_EQ(str(s), "keep");
    EXPECT_EQ(l.GetString(5, s), 0);
    EXPECT_EQ(str(s), "x;y");
    OpString el;
    EXPECT_EQ(l.GetElement(2, el), 0);
    // GetElement returns a single element as a list of its own, with the "ts:" prefix.
    EXPECT_EQ(str(el), "ts:2s2-ab;");
    EXPECT_EQ(str(l.StringAt(9)), "");

    TaggedStringList bad;
    bad = TaggedStringList();
    // Assigning through the OpString base skips the list's own checks, so the list can hold text
    // without the "ts:" prefix.
    static_cast<OpString&>(bad) = "xx";
    EXPECT_FALSE(bad.IsValid());
    // Text that is not a list is neither valid nor empty, and both setting and getting refuse it
    // with -1.
    EXPECT_FALSE(bad.IsEmpty());
    EXPECT_EQ(bad.SetInt(1, 1), -1);
    EXPECT_EQ(bad.GetInt(1, v), -1);
    // Cut or broken elements are never read past the text.
    for (const char* text : {"ts:1i", "ts:1i5-12;", "ts:1s2-a", "ts:1x1-a;", "ts:-", "ts:1i1-8;junk"}) {
        TaggedStringList t;
        static_cast<OpString&>(t) = text;
        EXPECT_FALSE(t.IsWellFormed()) << text;
        EXPECT_EQ(t.SetInt(1, 2), -1) << text;
        OpString out;
        EXPECT_NE(t.GetString(1, out), 0) << text;
    }
}

}  // namespace
