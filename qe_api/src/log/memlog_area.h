// Memory-log areas: a ring of fixed 108-byte slots in the data section of a
// shared-memory area (oal/shm_area.h). Processes named in
// /QEV_LOG_MEM_PROCESSES write their log lines into the ring (AddMessage);
// the memory logger is the only reader (DumpSlots) and drains it into the
// area's log file. Writers of every area of one MIB and the reader share the
// memory-logging mutex, a robust named mutex.
//
// The ring is shared with other processes, so neither side trusts it: the
// writer checks n, the free count and the write index against its mapping
// before every line (a line that fails counts as lost); the reader keeps
// its own n and read index, caps lengths at 92 and repairs a damaged header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "oal/oal.h"

inline constexpr int32_t kMemLogSlotSize = 108;
inline constexpr int32_t kMemLogHeaderSize = 28;
inline constexpr int32_t kMemLogTextSize = 92;
inline constexpr int32_t kMemLogMaxSlots = 1000000;
inline constexpr int32_t kMemLogMaxAreas = 999;
// The longest log line (all its wrapped pieces) a writer keeps; a longer one
// is dropped and counted as lost.
inline constexpr size_t kMemLogMaxLine = 131072;
// A lost-lines marker's text: the count of lost lines (4 bytes), then 1
// when the loss cut a line whose first part is in the ring (4 bytes; the
// writers store lines whole and leave it 0, the reader still honours it).
inline constexpr int32_t kMemLogMarkerLength = 8;
// What the reader writes after a line that was cut.
inline constexpr const char* kMemLogCutLine = "The line above was cut, its end dropped\n";

enum MemLogSlotType : int32_t { kSlotFree = 0, kSlotText = 1, kSlotCommand = 2, kSlotLostMarker = 3 };
enum MemLogSegment : int32_t { kSegWhole = 1, kSegFirst = 2, kSegMiddle = 3, kSegLast = 4 };
// AddSegment results.
inline constexpr int32_t kSegmentStored = 1;
inline constexpr int32_t kSegmentLost = 5;

struct MemLogSlot {
    int32_t type;  // set last by the writer, read first by the reader
    int32_t segment;
    int32_t length;
    char text[kMemLogTextSize];
    char terminator;
    char pad[3];
};
static_assert(sizeof(MemLogSlot) == kMemLogSlotSize);
static_assert(offsetof(MemLogSlot, segment) == 4);
static_assert(offsetof(MemLogSlot, length) == 8);
static_assert(offsetof(MemLogSlot, text) == 12);
static_assert(offsetof(MemLogSlot, terminator) == 104);

struct MemLogHeader {
    char initialised;
    char pad[3];
    int32_t slots;
    int32_t free_slots;
    int32_t write_index;
    int32_t read_index;
    int32_t slot_size;
    int32_t header_size;
};
static_assert(sizeof(MemLogHeader) == kMemLogHeaderSize);
static_assert(offsetof(MemLogHeader, slots) == 4);
static_assert(offsetof(MemLogHeader, free_slots) == 8);
static_assert(offsetof(MemLogHeader, write_index) == 12);
static_assert(offsetof(MemLogHeader, read_index) == 16);
static_assert(offsetof(MemLogHeader, slot_size) == 20);
static_assert(offsetof(MemLogHeader, header_size) == 24);

constexpr uint32_t memlog_data_size(int32_t slots) {
    return static_cast<uint32_t>(kMemLogHeaderSize + kMemLogSlotSize * slots);
}

// The memory-logging mutex of the process's MIB ("%s_MIB_%s_LMX"), created
// or opened once per process. 0, or -2 when it could not be created.
int32_t SetupMemLogMutex();
int32_t memlog_mutex_lock();
int32_t memlog_mutex_unlock();

// The area name "%sL%03d" of application + application instance and the
// number. -1 for a buffer below 15 bytes or a number outside 1-999; -2 when
// the name would exceed 15 characters (never cut: the number would be lost).
int32_t GenerateName(const char* application, const char* appl_instance, int32_t number, char* buffer, size_t size);

// Removes the memory-log areas of the application + application instance
// (their administration sections) and the data sections that no process
// holds any more: those a logger left when it died.
void memlog_remove_stale_areas(const char* application, const char* appl_instance);

// The area number of a process by /QEV_LOG_MEM_PROCESSES: 0 none, else the
// number; -999116 for a syntax error. The identifier goes into `buffer` when
// given.
int32_t ScanAreaConfiguration(const char* process_name, char* buffer, size_t size);
// The item matching alone (the value as read), for the logger and tests.
int32_t scan_area_value(const std::string& value, const char* process_name, std::string* identifier);

// A view of one ring in a mapped data section of `mapped` bytes.
class MemLogSlotArray {
  public:
    MemLogSlotArray(void* mem, size_t mapped) : mem_(static_cast<char*>(mem)), mapped_(mapped) {}

    // Sets the ring up for `slots` slots (they must fit the mapping).
    bool Setup(int32_t slots);
    // True when the header is sound for a ring of `slots` slots.
    bool Sound(int32_t slots) const;

    // Writer side (see the result codes of the header comment above). One
    // piece of a log line; `line_end` for its last piece. The pieces of a
    // line are kept until its last one and then stored together, under one
    // hold of the memory-logging mutex; a line that does not fit whole is
    // dropped whole and counts once in the lost-lines marker.
    int32_t AddMessage(const char* text, bool line_end = true);
    // Called with the memory-logging mutex held: one segment, or a loss
    // counted in the marker when the ring has no room for it.
    int32_t AddSegment(int32_t kind, const char* bytes, int32_t length);

    // Called with the memory-logging mutex held: brings the free count back
    // in step with the indices when the last holder died halfway through
    // its update.
    void Reconcile();

    MemLogHeader* header() const { return reinterpret_cast<MemLogHeader*>(mem_); }
    MemLogSlot* slot(int32_t i) const {
        return reinterpret_cast<MemLogSlot*>(mem_ + kMemLogHeaderSize + static_cast<size_t>(i) * kMemLogSlotSize);
    }

  private:
    // The header's slot count, free count and write index, when they fit
    // this mapping.
    bool HeaderUsable(int32_t* slots, int32_t* free_slots, int32_t* write_index) const;
    // Fills the next slot; the caller checked there is room.
    void StoreSlot(int32_t type, int32_t kind, const char* bytes, int32_t length);
    // Stores a text of `length` bytes (and its terminator) in as many
    // segments as it takes, or counts it lost.
    int32_t StoreText(const char* text, size_t length);
    // Counts one lost line in the marker, writing the marker when needed.
    int32_t CountLost();

    char* mem_;
    size_t mapped_;
    // The pieces of the writer's current line so far.
    std::string pending_;
    bool pending_overflow_ = false;
};

// What the reader writes into: the area's log file.
struct MemLogOutput {
    virtual ~MemLogOutput() = default;
    // `line_end`: the text ends a stored line (no more of it follows).
    virtual void Write(const char* text, size_t length, bool line_end) = 0;
    // A lost-lines report ("%ld messages dropped\n").
    virtual void Dropped(const char* line) = 0;
};

// The reader of one ring. It keeps its own slot count and read index.
class MemLogReader {
  public:
    MemLogReader(void* mem, size_t mapped, int32_t slots) : ring_(mem, mapped), slots_(slots) {}

    // Adopts a ring a previous reader left (its read index).
    void Adopt();
    // Drains at most `limit` slots. 0 drained to the end, 1 the limit was
    // reached, 2 a command slot is next.
    int32_t DumpSlots(int32_t limit, MemLogOutput* out);
    // Takes the command slot at the read index out of the ring.
    void DropCommandSlot();

    int32_t read_index() const { return read_index_; }
    // Slots the last DumpSlots took out of the ring.
    int32_t last_drained() const { return last_drained_; }

  private:
    void Repair();
    // Hands `count` drained slots back to the writers, the read index at
    // `next`; called with the memory-logging mutex held.
    void Release(int32_t count, int32_t next);
    // Reads and clears the marker at `index` (the `drained`th slot of this
    // drain) and hands back the slots drained up to it that are not yet
    // `released`. The lost count.
    int32_t TakeMarker(int32_t index, int32_t drained, int32_t* released, int32_t* cut);
    void WriteText(const MemLogSlot* s, MemLogOutput* out);
    // Ends a text whose last segment never came, marked cut.
    void EndText(MemLogOutput* out);

    MemLogSlotArray ring_;
    int32_t slots_;
    int32_t read_index_ = 0;
    bool in_text_ = false;  // a long text's last segment is still to come
    int32_t last_drained_ = 0;
};

// The memory-log area number configured for a program (0: it logs to a
// file).
int32_t memlog_area_number(const char* program_name);
