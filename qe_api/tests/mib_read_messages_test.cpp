// Reading messages from several real MIBs into event objects.
#include <unistd.h>

#include <string>
#include <vector>

#include "events/event_send.h"
#include "events/mib_read_messages.h"
#include "mib/event_reader_wake.h"
#include "mib/mib_manager.h"
#include "platform/event.h"
#include "two_mibs_fixture.h"

namespace {

using MibReadMessages = TwoMibs;

// The fixture stores five messages over two MIBs. A response read for id 5 returns one event per
// MIB. MIB 0's two id-5 responses are joined with a newline, and the trailing spaces of the long
// text are dropped. MIB 1 gives "third". The id-7 response and the command stay unread.
TEST_F(MibReadMessages, ResponsesOfOneIdAreJoinedAcrossMibsUpToTheMaximum) {
    Store(0, "first", op_responsemsg, 5);
    Store(0, "other", op_responsemsg, 7);
    Store(0, std::string(100, 'x') + "   ", op_responsemsg, 5);
    Store(1, "third", op_responsemsg, 5);
    Store(1, "a command", op_commandmsg, 5);

    MibEventList got;
    // Both outputs are preset to values the read must overwrite, so the asserts below show that
    // the call set them.
    int32_t count = -1;
    bool more = true;
    ASSERT_EQ(mib_access_read_messages(op_responsemsg, &got, 10, true, 5, &count, &more, false, false), 0);
    ASSERT_EQ(count, 2);
    EXPECT_FALSE(more);
    EXPECT_TRUE(got[0]->IsValid());
    EXPECT_EQ(got[0]->msg_type, op_responsemsg);
    EXPECT_EQ(got[0]->GetConsumerId(), 5);
    EXPECT_STREQ(got[0]->message.CStr(), ("first\n" + std::string(100, 'x')).c_str());
    EXPECT_STREQ(got[1]->message.CStr(), "third");

    // The other id's response and the command are still there; with any id
    // and a maximum of 1 the array fills and says so.
    Store(1, "later", op_responsemsg, 9);
    // With a maximum of 1, only the id-7 response from MIB 0 fits, so more is set. The id-9
    // response stored in MIB 1 waits for the next read.
    ASSERT_EQ(mib_access_read_messages(op_responsemsg, &got, 1, false, 0, &count, &more, true, false), 0);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(more);
    EXPECT_EQ(got[0]->GetConsumerId(), 7);
    EXPECT_STREQ(got[0]->message.CStr(), "other");
    // This read takes the remaining id-9 response. Nothing is left after it, so more comes back
    // false.
    ASSERT_EQ(mib_access_read_messages(op_responsemsg, &got, 5, true, 0, &count, &more, true, false), 0);
    ASSERT_EQ(count, 1);
    EXPECT_FALSE(more);
    EXPECT_EQ(got[0]->GetConsumerId(), 9);
    std::string text;
    int32_t id = 5;
    // None of the response reads took the command stored at the start, so reading it from MIB 1
    // for id 5 still succeeds.
    EXPECT_TRUE(mib_access_read_message(index_[1], &text, nullptr, op_commandmsg, &id, false, true));
}

// Only MIB 0 collects events at first, so the first read returns its two events and leaves out MIB
// 1's. The process in slot 2 gives its pid, name and instance to the event stored with sender 2.
TEST_F(MibReadMessages, EventsAndStartMessagesBecomeEventObjects) {
    CMibProcess* sender = Mib(0)->view_.process(2);
    sender->Define("ORD_TAKER", 3, nullptr, nullptr, true, true);
    sender->SetPid(4242);
    Mib(0)->collect_events_ = true;
    CMibHeader* header0 = Mib(0)->view_.header();
    header0->EnableEvents(op_eventmsg);
    // The gate is taken once before the reads, so the later AdmitEvent call can show that a read
    // pass opened it again.
    ASSERT_EQ(header0->AdmitEvent(op_eventmsg, 10), 1);
    Store(0, EventText(op_eventmsg, kEvClassInformation, "order taken"), op_eventmsg, 2);
    // Sender 99 names no process defined in this MIB, so its event is expected with pid 0.
    Store(0, EventText(op_eventmsg, kEvClassInformation, "no sender"), op_eventmsg, 99);
    Store(1, EventText(op_eventmsg, kEvClassInformation, "not collected"), op_eventmsg, 2);
    Store(1, EventText(op_startmsg, kEvClassMibStart, "start"), op_startmsg, 0);

    MibEventList got;
    int32_t count = 0;
    bool more = false;
    ASSERT_EQ(mib_access_read_messages(op_eventmsg, &got, 10, true, 0, &count, &more, true, false), 0);
    ASSERT_EQ(count, 2);
    ASSERT_TRUE(got[0]->IsValid());
    EXPECT_STREQ(got[0]->message.CStr(), "order taken");
    EXPECT_EQ(got[0]->pid, 4242);
    EXPECT_STREQ(got[0]->ProcName().CStr(), "ORD_TAKER");
    EXPECT_EQ(got[0]->proc_inst, 3);
    EXPECT_STREQ(got[1]->message.CStr(), "no sender");
    EXPECT_EQ(got[1]->pid, 0);
    bool warned = false;
    // The warning is matched by its prefix only, because the rest of the line carries the message
    // text.
    for (const std::string& line : lines())
        warned |= line.rfind("W Failed to unpack message, skipping forwarding: <Ev1;", 0) == 0;
    EXPECT_TRUE(warned);
    EXPECT_EQ(header0->AdmitEvent(op_eventmsg, 10), 1);  // the reader reset the gate

    // The second MIB does not collect events unless all MIBs are asked.
    ASSERT_EQ(mib_access_read_messages(op_eventmsg, &got, 10, true, 0, &count, &more, true, true), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(got[0]->message.CStr(), "not collected");

    // A start message read from MIB 1 comes back as a MibStartMessage, so callers can tell the
    // classes apart with dynamic_cast.
    ASSERT_EQ(mib_access_read_messages(op_startmsg, &got, 10, true, 0, &count, &more, false, false), 0);
    ASSERT_EQ(count, 1);
    EXPECT_NE(dynamic_cast<MibStartMessage*>(got[0].get()), nullptr);
    EXPECT_TRUE(got[0]->IsValid());

    // Validity of the two message classes.
    MibStartMessage as_event(EventText(op_eventmsg, kEvClassMibStart, "s").c_str());
    // A start message built from event text is valid only with the start class, whatever its
    // message type. A response is valid only while msg_type is the response type.
    MibStartMessage wrong_class(EventText(op_eventmsg, kEvClassInformation, "s").c_str());
    MibResponseMessage response;
    EventObject plain(op_responsemsg);
    EXPECT_TRUE(as_event.IsValid());
    EXPECT_FALSE(wrong_class.IsValid());
    EXPECT_TRUE(response.IsValid());
    response.msg_type = op_eventmsg;
    EXPECT_FALSE(response.IsValid());
}

}  // namespace

// The reader that registered wakes on the first event stored after each of
// its passes, once per pass; events stored while it is awake add no wake.
TEST_F(MibReadMessages, TheFirstEventAfterAReadPassWakesTheRegisteredReader) {
    // The named event uses the name derived from this process's pid. A registered reader is woken
    // through it, and drain reports the wakes since the last drain.
    platform::NamedEvent wake;
    ASSERT_EQ(platform::NamedEvent::create(event_reader_wake_name(static_cast<int32_t>(getpid())), wake), 0);
    CMibProcess* sender = Mib(0)->view_.process(2);
    sender->Define("ORD_TAKER", 3, nullptr, nullptr, true, true);
    sender->SetPid(4242);
    Mib(0)->collect_events_ = true;
    Mib(0)->view_.header()->EnableEvents(op_eventmsg);
    // post inserts an event from slot 2 into MIB 0 under the MIB lock and returns the insert's
    // result. The tests treat 1 or more as stored and below 0 as refused.
    auto post = [&](const char* message) {
        EventObject event(EventText(op_eventmsg, kEvClassInformation, message).c_str());
        CQEVMIBLock lock(index_[0], __FILE__, __LINE__);
        return op_insert_event_in_mib(index_[0], 2, event, 0);
    };
    MibEventList got;
    int32_t count = 0;
    bool more = false;

    // Nobody registered yet: an event wakes nobody.
    ASSERT_GE(post("before"), 1);
    EXPECT_EQ(wake.drain(), 0);
    ASSERT_EQ(mib_access_read_messages(op_eventmsg, &got, 10, true, 0, &count, &more, true, false), 0);
    EXPECT_EQ(count, 1);
    // A read pass made before mib_set_event_reader leaves the header's reader at 0.
    EXPECT_EQ(Mib(0)->view_.header()->EventReader(), 0);

    // A pass of the reader registers it: the next event wakes it once.
    mib_set_event_reader(true);
    ASSERT_EQ(mib_access_read_messages(op_eventmsg, &got, 10, true, 0, &count, &more, true, false), 0);
    EXPECT_EQ(Mib(0)->view_.header()->EventReader(), static_cast<int32_t>(getpid()));
    EXPECT_EQ(Mib(1)->view_.header()->EventReader(), 0);  // not read for events
    // Three events posted in a row after a pass give a single wake, because only the first event
    // after a pass signals.
    for (const char* message : {"one", "two", "three"}) ASSERT_GE(post(message), 1);
    EXPECT_EQ(wake.drain(), 1);
    ASSERT_EQ(mib_access_read_messages(op_eventmsg, &got, 10, true, 0, &count, &more, true, false), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(got[2]->message.CStr(), "three");
    // A new read pass arms the wake again, so the single post that follows signals once more.
    EXPECT_EQ(wake.drain(), 0);
    ASSERT_GE(post("four"), 1);
    EXPECT_EQ(wake.drain(), 1);

    // A refused event wakes nobody.
    Mib(0)->view_.header()->DisableEvents(op_eventmsg);
    // This pass arms the wake again, so any wake after it could only come from the refused post.
    ASSERT_EQ(mib_access_read_messages(op_eventmsg, &got, 10, true, 0, &count, &more, true, false), 0);
    EXPECT_LT(post("refused"), 0);
    EXPECT_EQ(wake.drain(), 0);
    // Registration is switched off again, so the reader setting does not stay on for the rest of
    // this process.
    mib_set_event_reader(false);
}
