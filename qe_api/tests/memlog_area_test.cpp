// The shared-memory area layer and the memory-log ring: generations and
// entries, the writer's segmentation and lost-lines marker, the reader's
// drain of whole, long, lost and dead-writer slots, damaged headers, and
// the configuration scan.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "log/memlog_area.h"
#include "oal/shm_area.h"
#include "tests/support/temp_installation.h"

namespace {

class MemLogAreaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_.set_env("QEV_LOG_TO_STDOUT", "NO");
        shm_set_sync_hooks(nullptr, nullptr);
        ASSERT_EQ(SetupMemLogMutex(), 0);
    }
    corvane_test::TempInstallation install_{{"ipc"}};
};

// A ring in process memory (the writer and reader need no more).
struct Ring {
    explicit Ring(int32_t slots) : memory(memlog_data_size(slots) + 16, 0), array(data(), memlog_data_size(slots)) {
        EXPECT_TRUE(array.Setup(slots));
    }
    void* data() { return memory.data(); }
    std::vector<uint64_t> memory;  // 8-byte aligned
    MemLogSlotArray array;
};

struct Recorder : MemLogOutput {
    void Write(const char* text, size_t length, bool line_end) override {
        out.append(text, length);
        if (line_end) out += '|';  // where the reader says a stored line ends
    }
    void Dropped(const char* line) override { out += line; }
    std::string out;
};

std::string text_of(size_t length, char tag) {
    std::string t(length, 'x');
    if (!t.empty()) t[0] = tag;
    if (length > 1) t[length - 1] = '\n';
    return t;
}

TEST_F(MemLogAreaTest, SegmentsOfATextFollowItsLength) {
    struct Case {
        size_t length;
        std::vector<std::pair<int32_t, int32_t>> slots;  // segment, length
    } cases[] = {
        {91, {{kSegWhole, 92}}},
        {92, {{kSegFirst, 92}, {kSegLast, 1}}},
        {183, {{kSegFirst, 92}, {kSegLast, 92}}},
        {184, {{kSegFirst, 92}, {kSegMiddle, 92}, {kSegLast, 1}}},
    };
    for (const Case& c : cases) {
        Ring ring(10);
        const std::string text(c.length, 'a');
        EXPECT_EQ(ring.array.AddMessage(text.c_str()), kSegmentStored) << c.length;
        EXPECT_EQ(ring.array.header()->free_slots, 10 - static_cast<int32_t>(c.slots.size())) << c.length;
        for (size_t i = 0; i < c.slots.size(); ++i) {
            const MemLogSlot* s = ring.array.slot(static_cast<int32_t>(i));
            EXPECT_EQ(s->type, kSlotText);
            EXPECT_EQ(s->segment, c.slots[i].first) << c.length << " slot " << i;
            EXPECT_EQ(s->length, c.slots[i].second) << c.length << " slot " << i;
        }
    }
    Ring ring(4);
    EXPECT_EQ(ring.array.AddMessage(""), 0);
    EXPECT_EQ(ring.array.header()->free_slots, 4);
}

TEST_F(MemLogAreaTest, AFullRingCountsLostLinesInItsMarker) {
    Ring ring(4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ring.array.AddMessage("line\n"), kSegmentStored);
    EXPECT_EQ(ring.array.AddMessage("lost\n"), kSegmentLost);
    EXPECT_EQ(ring.array.AddMessage("lost\n"), kSegmentLost);
    const MemLogSlot* marker = ring.array.slot(3);
    int32_t count = 0;
    std::memcpy(&count, marker->text, sizeof count);
    EXPECT_EQ(marker->type, kSlotLostMarker);
    EXPECT_EQ(count, 2);

    // A text of three segments never fits a ring of two slots: it is lost
    // whole, each time counted once.
    Ring two(2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(two.array.AddMessage(std::string(200, 'b').c_str()), kSegmentLost);
    std::memcpy(&count, two.array.slot(two.array.header()->write_index)->text, sizeof count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(two.array.header()->free_slots, 1);

    Recorder out;
    MemLogReader reader(ring.data(), memlog_data_size(4), 4);
    EXPECT_EQ(reader.DumpSlots(10, &out), 0);
    EXPECT_EQ(out.out, "line\n|line\n|line\n|2 messages dropped\n");
    EXPECT_EQ(ring.array.header()->free_slots, 4);
    EXPECT_EQ(ring.array.AddMessage("again\n"), kSegmentStored);
}

// A log line comes in pieces (its wrapped continuations), each of one or
// more segments: a line that does not fit whole is lost whole and counts
// once however many pieces and segments it has; the ring takes later lines
// that fit.
TEST_F(MemLogAreaTest, ALineThatDoesNotFitIsLostWholeAndCountsOnce) {
    Ring ring(5);
    const std::string piece = text_of(130, 'p');  // two segments
    // Lines of three pieces need six slots: none is stored.
    for (int line = 0; line < 4; ++line)
        for (int i = 0; i < 3; ++i) ring.array.AddMessage(piece.c_str(), i == 2);
    // A line of two pieces (three segments) fits the four slots left, one
    // of them kept for the marker.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ring.array.AddMessage(piece.c_str(), i == 1), kSegmentStored);
    ring.array.AddMessage("short\n");
    Recorder out;
    MemLogReader reader(ring.data(), memlog_data_size(5), 5);
    EXPECT_EQ(reader.DumpSlots(100, &out), 0);
    EXPECT_EQ(out.out, "4 messages dropped\n" + piece + piece + "|1 messages dropped\n");
    EXPECT_EQ(ring.array.header()->free_slots, 5);
}

// Two writers whose wrapped lines come in turns, piece by piece: each line
// reaches the ring whole and is read back whole.
TEST_F(MemLogAreaTest, PiecesOfLinesOfTwoWritersDoNotMix) {
    Ring ring(64);
    MemLogSlotArray other(ring.data(), memlog_data_size(64));
    const std::string a = text_of(130, 'a'), b = text_of(60, 'b');
    for (int i = 0; i < 3; ++i) {
        ring.array.AddMessage(a.c_str(), i == 2);
        other.AddMessage(b.c_str(), i == 2);
    }
    Recorder out;
    MemLogReader reader(ring.data(), memlog_data_size(64), 64);
    // A limit inside the first line: the reader takes the line to its end.
    EXPECT_EQ(reader.DumpSlots(1, &out), 1);
    EXPECT_EQ(out.out, a + a + a + "|");
    EXPECT_EQ(reader.DumpSlots(100, &out), 0);
    EXPECT_EQ(out.out, a + a + a + "|" + b + b + b + "|");
}

TEST_F(MemLogAreaTest, TheReaderDeliversTextsWholeAndInOrder) {
    Ring ring(64);
    std::string expected;
    for (size_t length : {1, 60, 91, 92, 93, 183, 184, 1500}) {
        const std::string text = text_of(length, static_cast<char>('A' + length % 26));
        ASSERT_EQ(ring.array.AddMessage(text.c_str()), kSegmentStored) << length;
        expected += text + "|";
    }
    Recorder out;
    MemLogReader reader(ring.data(), memlog_data_size(64), 64);
    // A small limit drains in several passes; a text begun within the limit
    // is taken to its end.
    int passes = 0;
    while (reader.DumpSlots(3, &out) == 1) ++passes;
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(out.out, expected);
    EXPECT_EQ(ring.array.header()->free_slots, 64);
}

// A writer that ended while it held the mutex, at each point of storing a
// line: a line it had begun is shown cut, once, whether or not another line
// follows; a line it had only claimed a slot for counts as dropped; and the
// ring goes on in step, so later lines arrive whole.
TEST_F(MemLogAreaTest, AWriterThatEndsMidLineLeavesItMarkedCutAndTheRingInStep) {
    const std::string first = std::string(92, 'p');
    const std::string cut = first + "\n|" + kMemLogCutLine + "|";
    const auto store_first = [&](MemLogSlotArray& ring) { ring.AddSegment(kSegFirst, first.c_str(), 92); };
    const auto claim_slot = [](MemLogSlotArray& ring) {
        MemLogHeader* h = ring.header();
        h->free_slots -= 1;
        h->write_index = (h->write_index + 1) % h->slots;
    };
    struct Case {
        const char* name;
        std::function<void(MemLogSlotArray&)> dead_writer;
        bool line_after;  // another writer logs "second" before the drain
        std::string expected;
    } cases[] = {
        {"first segment stored", store_first, true, "first\n|" + cut + "second\n|"},
        {"first segment stored, nothing after", store_first, false, "first\n|" + cut},
        {"next slot claimed, not filled",
         [&](MemLogSlotArray& ring) {
             store_first(ring);
             claim_slot(ring);
         },
         true, "first\n|" + cut + "second\n|"},
        {"slot of a new line claimed, not filled", claim_slot, true, "first\n|second\n|1 messages dropped\n"},
        {"free count taken, write index not moved",
         [](MemLogSlotArray& ring) { ring.header()->free_slots -= 1; }, true, "first\n|second\n|"},
    };
    for (const Case& c : cases) {
        Ring ring(8);
        ring.array.AddMessage("first\n");
        c.dead_writer(ring.array);
        if (c.line_after) ring.array.AddMessage("second\n");
        Recorder out;
        MemLogReader reader(ring.data(), memlog_data_size(8), 8);
        EXPECT_EQ(reader.DumpSlots(100, &out), 0) << c.name;
        EXPECT_EQ(out.out, c.expected) << c.name;
        EXPECT_EQ(ring.array.header()->free_slots, 8) << c.name;
        // Later lines, around the ring more than once, arrive whole.
        std::string later;
        for (int i = 0; i < 20; ++i) {
            const std::string text = "later " + std::to_string(i) + "\n";
            EXPECT_EQ(ring.array.AddMessage(text.c_str()), kSegmentStored) << c.name << " " << i;
            later += text + "|";
            if (i % 3 == 2) reader.DumpSlots(100, &out);
        }
        reader.DumpSlots(100, &out);
        EXPECT_EQ(out.out, c.expected + later) << c.name;
    }
}

TEST_F(MemLogAreaTest, ADamagedHeaderCrashesNeitherSide) {
    Ring ring(8);
    ring.array.AddMessage("before\n");
    std::memset(ring.data(), 0x7f, kMemLogHeaderSize);
    for (const char* text :
         {"x\n", "a longer line that would take several slots if it were stored .........................\n"})
        EXPECT_NE(ring.array.AddMessage(text), kSegmentStored);
    MemLogHeader* h = ring.array.header();
    for (int32_t free_slots : {-5, 9, 1 << 30}) {
        ring.array.Setup(8);
        h->free_slots = free_slots;
        EXPECT_EQ(ring.array.AddMessage("x\n"), kSegmentLost) << free_slots;
    }
    ring.array.Setup(8);
    h->write_index = 8;
    EXPECT_EQ(ring.array.AddMessage("x\n"), kSegmentLost);
    h->slots = 1 << 20;  // more slots than the mapping holds
    h->write_index = 0;
    EXPECT_EQ(ring.array.AddMessage("x\n"), kSegmentLost);

    // The reader keeps its own n, starts the ring again and goes on.
    std::memset(ring.data(), 0x41, 200);
    Recorder out;
    MemLogReader reader(ring.data(), memlog_data_size(8), 8);
    EXPECT_EQ(reader.DumpSlots(100, &out), 0);
    EXPECT_EQ(ring.array.AddMessage("after\n"), kSegmentStored);
    EXPECT_EQ(reader.DumpSlots(100, &out), 0);
    EXPECT_EQ(out.out, "after\n|");
    // Lengths are capped at 92 and no terminator is written.
    MemLogSlot* s = ring.array.slot(ring.array.header()->write_index);
    ring.array.AddMessage("y\n");
    s = ring.array.slot(ring.array.header()->write_index);
    s->length = 5000;
    std::memset(s->text, 'z', sizeof s->text);
    s->terminator = 'z';
    out.out.clear();
    reader.DumpSlots(100, &out);
    EXPECT_EQ(out.out, std::string(92, 'z') + "|");
}

TEST_F(MemLogAreaTest, TheConfigurationPutsProcessesIntoAreas) {
    struct Case {
        const char* value;
        const char* process;
        int32_t area;
        const char* identifier;
    } cases[] = {
        {"WEB:APP_SRV,APP_W*;DB:DB_LOAD", "APP_SRV", 1, "WEB"},
        {"WEB:APP_SRV,APP_W*;DB:DB_LOAD", "app_wx", 1, "WEB"},
        {"WEB:APP_SRV,APP_W*;DB:DB_LOAD", "DB_LOAD", 2, "DB"},
        {"WEB:APP_SRV,APP_W*;DB:DB_LOAD", "DB_LOADER", 0, ""},
        {";A:X", "X", kStatusMemLogSyntax, ""},
        {"A:X;B:Y", "Y", 2, "B"},
        {"a:x", "X", 1, "A"},
        {" A :\tX ", "X", 1, "A"},
        {"A:QEV_MONITOR", "QEV_MONITOR", 0, ""},
        {"A:ZEP_*", "ZEP_PROXY", 0, ""},
        {"A:,X", "X", 0, ""},
        {"A:X,,Y", "Y", 0, ""},
        {"A:X,,Y", "X", 1, "A"},
        {"A:X; ;B:Y", "Y", 3, "B"},
        {"A:X;;B:Y", "Y", 0, ""},
        {"AX", "AX", 0, ""},
        {":X", "X", 0, ""},
        {"", "X", 0, ""},
    };
    for (const Case& c : cases) {
        std::string identifier;
        EXPECT_EQ(scan_area_value(c.value, c.process, &identifier), c.area) << c.value << " / " << c.process;
        if (c.area > 0) {
            EXPECT_EQ(identifier, c.identifier) << c.value;
        }
    }
}

TEST_F(MemLogAreaTest, AreaNamesAreNeverCut) {
    char name[16];
    ASSERT_EQ(GenerateName("MYAPP", "", 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "MYAPPL001");
    ASSERT_EQ(GenerateName("ABCDEFG", "1234", 999, name, sizeof name), 0);
    EXPECT_STREQ(name, "ABCDEFG1234L999");
    EXPECT_EQ(GenerateName("ABCDEFG", "12345", 1, name, sizeof name), -2);
    EXPECT_EQ(GenerateName("A", "", 1, name, 14), -1);
    EXPECT_EQ(GenerateName("A", "", 1000, name, sizeof name), -1);
    EXPECT_EQ(GenerateName("A", "", 0, name, sizeof name), -1);
}

TEST_F(MemLogAreaTest, CommitsMoveBetweenEntriesOneAndTwo) {
    ShMemHandle creator;
    ShMemInit(&creator);
    bool existed = true;
    ASSERT_EQ(ShMemCreate(&creator, "WEB", 256, 0, "TESTL001", &existed), 0);
    EXPECT_FALSE(existed);

    // Not committed yet: nobody can map it.
    ShMemHandle reader;
    ShMemInit(&reader);
    EXPECT_EQ(ShMemOpen(&reader, "TESTL001"), kStatusSharedMemoryNoEntry);
    ShMemRelease(&reader);

    std::vector<std::string> names;
    for (int32_t round = 1; round <= 3; ++round) {
        if (round > 1) {
            ASSERT_EQ(ShMemBuild(&creator, 256), 0);
        }
        ASSERT_EQ(ShMemCommit(&creator), 0);
        EXPECT_EQ(ShMemCommit(&creator), -1);  // nothing under construction
        EXPECT_EQ(creator.admin->generation, round);
        EXPECT_EQ(creator.admin->current, round == 2 ? 2 : 1);
        EXPECT_EQ(creator.admin->entries[0].state, kShmUnused);
        names.emplace_back(creator.admin->entries[creator.admin->current].section_name, kShmSectionNameSize);
    }
    // Data-section names are unique even within one millisecond.
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    EXPECT_NE(names[0], names[2]);

    ShMemInit(&reader);
    ASSERT_EQ(ShMemOpen(&reader, "TESTL001"), 0);
    ShMemAccess access{};
    ASSERT_EQ(GetShMemPtr(&reader, &access), 0);
    ASSERT_NE(access.mem, nullptr);
    ShMemAccess own{};
    ASSERT_EQ(GetShMemPtr(&creator, &own), 0);
    static_cast<char*>(own.mem)[10] = 'q';
    EXPECT_EQ(static_cast<char*>(access.mem)[10], 'q');

    // Creating it again re-initialises the administration object.
    ShMemHandle again;
    ShMemInit(&again);
    ASSERT_EQ(ShMemCreate(&again, "WEB", 256, 0, "TESTL001", &existed), 0);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again.admin->generation, 0);

    ShMemHandle never;
    ShMemInit(&never);
    EXPECT_EQ(ShMemUnmap(&never), 0);
    ShMemRelease(&again);
    ShMemRelease(&reader);
    ShMemRelease(&creator);
}

TEST_F(MemLogAreaTest, AnAdministrationObjectIsCheckedBeforeUse) {
    ShMemHandle creator;
    ShMemInit(&creator);
    ASSERT_EQ(ShMemCreate(&creator, "WEB", 256, 0, "TESTL002"), 0);
    ASSERT_EQ(ShMemCommit(&creator), 0);
    ShMemAdmin saved = *creator.admin;
    auto damage = std::vector<void (*)(ShMemAdmin*)>{
        [](ShMemAdmin* a) { a->current = 7; },
        [](ShMemAdmin* a) { a->current = -1; },
        [](ShMemAdmin* a) { a->entries[1].state = kShmRetired; },
        [](ShMemAdmin* a) { a->entries[1].size = -4; },
        [](ShMemAdmin* a) { a->entries[1].size = 1 << 30; },
        [](ShMemAdmin* a) { std::memcpy(a->entries[1].section_name, "../../etc/passw", 15); },
        [](ShMemAdmin* a) { a->entries[1].size = 100000; },  // larger than the section
    };
    for (size_t i = 0; i < damage.size(); ++i) {
        *creator.admin = saved;
        damage[i](creator.admin);
        ShMemHandle reader;
        ShMemInit(&reader);
        EXPECT_NE(ShMemOpen(&reader, "TESTL002"), 0) << i;
        ShMemRelease(&reader);
    }
    for (const char* bad : {"", "A/B", "ABCDEFGHIJKLMNOP", "../x"}) {
        ShMemHandle reader;
        ShMemInit(&reader);
        EXPECT_NE(ShMemOpen(&reader, bad), 0) << bad;
        ShMemRelease(&reader);
    }
    ShMemRelease(&creator);
}

}  // namespace
