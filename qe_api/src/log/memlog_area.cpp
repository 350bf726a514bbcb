// Memory-log areas: the ring, its writer and reader and the configuration
// (see memlog_area.h).
#include "log/memlog_area.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>
#include <vector>

#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "drumvelle_common/module_trace_table.h"
#include "gen_op_api.h"
#include "log/qev_logfile_backend_handle.h"
#include "oal/shm_area.h"
#include "qe_api.h"

namespace {

oal_handle_t g_memlog_mutex = 0;
std::mutex g_setup_lock;

int32_t load_type(const MemLogSlot* s) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(s->type)).load(std::memory_order_acquire);
}
void store_type(MemLogSlot* s, int32_t type) {
    std::atomic_ref<int32_t>(s->type).store(type, std::memory_order_release);
}

void clear_slot(MemLogSlot* s) {
    s->segment = 0;
    s->length = 0;
    s->text[0] = '\0';
    s->terminator = '\0';
    store_type(s, kSlotFree);
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\n') out += c;
    return out;
}

bool name_matches(const std::string& pattern, const std::string& name) {
    size_t end = pattern.size();
    while (end > 0 && pattern[end - 1] == '*') --end;
    if (end == pattern.size()) return pattern == name;
    return name.compare(0, end, pattern, 0, end) == 0;
}

}  // namespace

// ---- Mutex and names -----------------------------------------------------

int32_t SetupMemLogMutex() {
    std::lock_guard<std::mutex> guard(g_setup_lock);
    if (g_memlog_mutex != 0) return 0;
    const qe::NodeRecord& node = qe::node_record();
    const std::string name = node.application + "_MIB_" + node.appl_instance + "_LMX";
    if (oal_create_mutex(name.c_str(), &g_memlog_mutex) != 0 || g_memlog_mutex == 0) {
        g_memlog_mutex = 0;
        op_log('L', kStatusMutexNotTaken, " for Memory Logging Mutex by name %s", name.c_str());
        return -2;
    }
    return 0;
}

int32_t memlog_mutex_lock() { return g_memlog_mutex != 0 ? oal_lock_mutex(g_memlog_mutex) : kStatusNoMutexHandle; }
int32_t memlog_mutex_unlock() { return g_memlog_mutex != 0 ? oal_unlock_mutex(g_memlog_mutex) : kStatusNoMutexHandle; }

int32_t GenerateName(const char* application, const char* appl_instance, int32_t number, char* buffer, size_t size) {
    if (buffer == nullptr || size < 15) {
        op_log('E', 0, "CMemLogger::GenerateName(): Input buffer size too small");
        return -1;
    }
    if (number < 1 || number > kMemLogMaxAreas) return -1;
    char name[64];
    const int n = std::snprintf(name, sizeof name, "%s%sL%03d", application ? application : "",
                                appl_instance ? appl_instance : "", number);
    if (n < 0 || n > 15 || static_cast<size_t>(n) >= size) {
        op_log('L', 0, "Memory logging area name %s is longer than 15 characters, memory logging not used", name);
        return -2;
    }
    std::memcpy(buffer, name, static_cast<size_t>(n) + 1);
    return 0;
}

void memlog_remove_stale_areas(const char* application, const char* appl_instance) {
    const std::string prefix =
        std::string(application != nullptr ? application : "") + (appl_instance != nullptr ? appl_instance : "") + "L";
    ShMemRemoveStale(prefix.c_str());
}

// ---- Configuration -------------------------------------------------------

int32_t scan_area_value(const std::string& value, const char* process_name, std::string* identifier) {
    if (value.empty()) return 0;
    const size_t first_end = value.find(';');
    if (first_end == 0) {
        op_log('L', kStatusMemLogSyntax, "error in configuration syntax: %s", "QEV_LOG_MEM_PROCESSES");
        return kStatusMemLogSyntax;
    }
    std::string name = process_name != nullptr ? process_name : "";
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t start = 0;
    for (int32_t number = 1; start <= value.size(); ++number) {
        const size_t end = std::min(value.find(';', start), value.size());
        const std::string raw = value.substr(start, end - start);
        if (raw.empty()) break;
        std::string item = without_blanks(raw);
        for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t colon = item.find(':');
        if (colon != std::string::npos && colon > 0) {
            const std::string list = item.substr(colon + 1);
            size_t p = 0;
            while (p <= list.size()) {
                const size_t q = std::min(list.find(',', p), list.size());
                const std::string pattern = list.substr(p, q - p);
                if (pattern.empty()) break;
                if (name_matches(pattern, name)) {
                    if (identifier != nullptr) *identifier = item.substr(0, colon);
                    if (name.rfind("QEV_", 0) == 0 || name.rfind("ZEP_", 0) == 0) {
                        if (name != "QEV_CMD")
                            op_log('I', 0,
                                   "Process %s belongs to the QEV framework. Logging through memory will not be used.",
                                   name.c_str());
                        return 0;
                    }
                    return number;
                }
                p = q + 1;
            }
        }
        start = end + 1;
    }
    return 0;
}

int32_t ScanAreaConfiguration(const char* process_name, char* buffer, size_t size) {
    char value[257] = "";
    const int32_t status = qe_getconfig("/QEV_LOG_MEM_PROCESSES", "", value, sizeof value);
    if (status != 0 && status != kStatusConfigNotFound) {
        op_log('E', 0, "CLogAreaInfo::ScanAreaConfiguration(): qe_getconfig() returned error code %d.", status);
        return 0;
    }
    std::string identifier;
    const int32_t number = scan_area_value(value, process_name, &identifier);
    if (number > 0 && buffer != nullptr) {
        if (identifier.size() < size) {
            std::memcpy(buffer, identifier.c_str(), identifier.size() + 1);
        } else {
            op_log('L', 0, "Memory Logging Area name too long: %s", identifier.c_str());
        }
    }
    return number;
}

// ---- The ring ------------------------------------------------------------

bool MemLogSlotArray::Setup(int32_t slots) {
    if (mem_ == nullptr || slots < 2 || slots > kMemLogMaxSlots || memlog_data_size(slots) > mapped_) return false;
    MemLogHeader* h = header();
    for (int32_t i = 0; i < slots; ++i) {
        MemLogSlot* s = slot(i);
        std::memset(s, 0, sizeof *s);
    }
    h->slots = slots;
    h->free_slots = slots;
    h->write_index = slots - 1;
    h->read_index = 0;
    h->slot_size = kMemLogSlotSize;
    h->header_size = kMemLogHeaderSize;
    std::atomic_ref<char>(h->initialised).store(1, std::memory_order_release);
    return true;
}

bool MemLogSlotArray::Sound(int32_t slots) const {
    if (mem_ == nullptr || mapped_ < kMemLogHeaderSize) return false;
    const MemLogHeader* h = header();
    return h->initialised == 1 && h->slot_size == kMemLogSlotSize && h->header_size == kMemLogHeaderSize &&
           h->slots == slots && slots >= 2 && memlog_data_size(slots) <= mapped_ && h->free_slots >= 0 &&
           h->free_slots <= slots && h->write_index >= 0 && h->write_index < slots && h->read_index >= 0 &&
           h->read_index < slots;
}

bool MemLogSlotArray::HeaderUsable(int32_t* slots, int32_t* free_slots, int32_t* write_index) const {
    const MemLogHeader* h = header();
    // The header is shared: n must fit this mapping, the counters the ring.
    const int32_t n = h->slots;
    if (h->initialised != 1 || n < 2 || n > kMemLogMaxSlots || memlog_data_size(n) > mapped_) return false;
    *slots = n;
    *free_slots = h->free_slots;
    *write_index = h->write_index;
    return *free_slots >= 0 && *free_slots <= n && *write_index >= 0 && *write_index < n;
}

void MemLogSlotArray::Reconcile() {
    MemLogHeader* h = header();
    const int32_t n = h->slots;
    // A header out of bounds is damage, not a half-done update: it is left
    // to the writers' checks and the reader's repair.
    if (h->initialised != 1 || n < 2 || n > kMemLogMaxSlots || memlog_data_size(n) > mapped_ || h->free_slots < 0 ||
        h->free_slots > n || h->write_index < 0 || h->write_index >= n || h->read_index < 0 || h->read_index >= n)
        return;
    // Between holds of the mutex the slots written are those from the read
    // index to the write index. A holder that died between its stores (a
    // writer claiming a slot, the reader handing slots back) left the free
    // count out of step with them: it is made to fit the indices again. Equal
    // indices stand for an empty or a full ring; the count tells which.
    const int32_t span = ((h->write_index - h->read_index + 1) % n + n) % n;
    if (span != 0)
        h->free_slots = n - span;
    else
        h->free_slots = h->free_slots < n / 2 ? 0 : n;
}

void MemLogSlotArray::StoreSlot(int32_t type, int32_t kind, const char* bytes, int32_t length) {
    MemLogHeader* h = header();
    const int32_t next = (h->write_index + 1) % h->slots;
    h->free_slots -= 1;
    h->write_index = next;
    MemLogSlot* s = slot(next);
    const int32_t len = std::clamp(length, 0, kMemLogTextSize);
    s->segment = kind;
    s->length = len;
    std::memcpy(s->text, bytes, static_cast<size_t>(len));
    s->terminator = '\0';
    store_type(s, type);
}

int32_t MemLogSlotArray::CountLost() {
    int32_t n = 0, free_slots = 0, write_index = 0;
    if (!HeaderUsable(&n, &free_slots, &write_index)) return kSegmentLost;
    // Losses count in the newest slot while it is a marker not yet read
    // (the reader takes markers under the mutex); else a new marker goes
    // into the next slot, the one a text always leaves free.
    MemLogSlot* s = slot(write_index);
    if (free_slots == n || load_type(s) != kSlotLostMarker) {
        if (free_slots == 0) return kSegmentLost;
        char marker[kMemLogMarkerLength] = {};
        const int32_t count = 1;
        std::memcpy(marker, &count, sizeof count);
        StoreSlot(kSlotLostMarker, kSegWhole, marker, kMemLogMarkerLength);
        return kSegmentLost;
    }
    int32_t count = 0;
    std::memcpy(&count, s->text, sizeof count);
    count = count < 0 || count == INT32_MAX ? 0 : count + 1;
    std::memcpy(s->text, &count, sizeof count);
    return kSegmentLost;
}

int32_t MemLogSlotArray::AddSegment(int32_t kind, const char* bytes, int32_t length) {
    if (qev_trace_memlogging != kTraceOff)
        std::printf("CMemLogSlotArray::AddSegment (this message to stdout only!):\n[%s]\n", bytes);
    int32_t n = 0, free_slots = 0, write_index = 0;
    if (!HeaderUsable(&n, &free_slots, &write_index)) return kSegmentLost;
    // The last free slot is kept for the lost-lines marker.
    if (free_slots < 2) return CountLost();
    StoreSlot(kSlotText, kind, bytes, length);
    return kSegmentStored;
}

int32_t MemLogSlotArray::StoreText(const char* text, size_t length) {
    // The terminator travels in the last segment.
    const size_t bytes = length + 1;
    const size_t width = static_cast<size_t>(kMemLogTextSize);
    const size_t needed = (bytes + width - 1) / width;
    int32_t n = 0, free_slots = 0, write_index = 0;
    if (!HeaderUsable(&n, &free_slots, &write_index)) return kSegmentLost;
    // A line that does not fit whole, beside the marker's slot, is dropped
    // whole and counts once.
    if (needed + 1 > static_cast<size_t>(free_slots)) return CountLost();
    if (needed == 1) {
        StoreSlot(kSlotText, kSegWhole, text, static_cast<int32_t>(bytes));
        return kSegmentStored;
    }
    for (size_t done = 0; done < bytes; done += width) {
        const size_t part = std::min(width, bytes - done);
        const int32_t kind = done == 0 ? kSegFirst : done + part < bytes ? kSegMiddle : kSegLast;
        StoreSlot(kSlotText, kind, text + done, static_cast<int32_t>(part));
    }
    return kSegmentStored;
}

int32_t MemLogSlotArray::AddMessage(const char* text, bool line_end) {
    if (text == nullptr || mem_ == nullptr) return 0;
    // A wrapped line comes in pieces; they are kept here until its last one
    // and then stored together, so that no other writer's line comes between
    // them in the ring.
    if (!line_end || !pending_.empty()) {
        if (pending_.size() + std::strlen(text) > kMemLogMaxLine) pending_overflow_ = true;
        if (!pending_overflow_) pending_ += text;
        if (!line_end) return kSegmentStored;
    }
    const bool whole = pending_.empty();
    const char* line = whole ? text : pending_.c_str();
    const size_t length = whole ? std::strlen(text) : pending_.size();
    const bool overflow = pending_overflow_;
    int32_t result = 0;
    if (length > 0 || overflow) {
        if (qev_trace_memlogging != kTraceOff)
            std::printf("CMemLogSlotArray::AddMessage (this message to stdout only!):\n[%s]\n", line);
        if (memlog_mutex_lock() != 0) {
            result = kSegmentLost;
        } else {
            Reconcile();
            result = overflow ? CountLost() : StoreText(line, length);
            memlog_mutex_unlock();
        }
    }
    pending_.clear();
    pending_overflow_ = false;
    return result;
}

// ---- The reader ----------------------------------------------------------

void MemLogReader::Adopt() {
    if (memlog_mutex_lock() != 0) return;
    if (ring_.Sound(slots_)) read_index_ = ring_.header()->read_index;
    memlog_mutex_unlock();
    in_text_ = false;
}

void MemLogReader::Repair() {
    // A damaged header cannot be told apart from nonsense: start the ring
    // again; what it held is lost.
    op_log('L', kStatusMemLogLost, "Memory logging area header damaged, area reset");
    ring_.Setup(slots_);
    read_index_ = 0;
    in_text_ = false;
}

void MemLogReader::Release(int32_t count, int32_t next) {
    MemLogHeader* h = ring_.header();
    h->free_slots = std::min(slots_, std::clamp(h->free_slots, 0, slots_) + count);
    h->read_index = next;
}

int32_t MemLogReader::TakeMarker(int32_t index, int32_t drained, int32_t* released, int32_t* cut) {
    // Writers count into the newest marker under the mutex: it is read,
    // cleared and handed back (with the slots drained before it) under the
    // mutex too, so that no loss is counted into a marker already read.
    MemLogSlot* s = ring_.slot(index);
    int32_t count = 0;
    *cut = 0;
    const bool locked = memlog_mutex_lock() == 0;
    if (std::clamp(s->length, 0, kMemLogTextSize) >= kMemLogMarkerLength)
        std::memcpy(cut, s->text + sizeof(int32_t), sizeof *cut);
    std::memcpy(&count, s->text, sizeof count);
    clear_slot(s);
    if (locked) {
        Release(drained + 1 - *released, (index + 1) % slots_);
        *released = drained + 1;
        memlog_mutex_unlock();
    }
    return count;
}

void MemLogReader::WriteText(const MemLogSlot* s, MemLogOutput* out) {
    const int32_t segment = s->segment;
    if (segment == kSegWhole || segment == kSegFirst || segment < kSegWhole || segment > kSegLast) EndText(out);
    const int32_t len = std::clamp(s->length, 0, kMemLogTextSize);
    const char* nul = static_cast<const char*>(std::memchr(s->text, '\0', static_cast<size_t>(len)));
    const size_t bytes = nul != nullptr ? static_cast<size_t>(nul - s->text) : static_cast<size_t>(len);
    in_text_ = segment == kSegFirst || segment == kSegMiddle;
    if (bytes > 0 || !in_text_) out->Write(s->text, bytes, !in_text_);
}

void MemLogReader::EndText(MemLogOutput* out) {
    if (in_text_) {
        out->Write("\n", 1, true);
        out->Write(kMemLogCutLine, std::strlen(kMemLogCutLine), true);
    }
    in_text_ = false;
}

int32_t MemLogReader::DumpSlots(int32_t limit, MemLogOutput* out) {
    if (memlog_mutex_lock() != 0) return 0;
    ring_.Reconcile();
    if (!ring_.Sound(slots_)) Repair();
    const int32_t free_slots = ring_.header()->free_slots;
    memlog_mutex_unlock();
    const int32_t n = slots_;
    // Slots counted as written when the mutex was held were filled by their
    // writers under it; one still of type 0 belongs to a writer that died.
    const int32_t written = n - std::clamp(free_slots, 0, n);
    if (qev_trace_memlogging != kTraceOff)
        op_log(qev_trace_memlogging, 0,
               "CMemLogSlotArray::DumpSlots(): Scanning messages %d - %d (newest is %d), Free %d/alloc %d", read_index_,
               (read_index_ + limit) % n, ring_.header()->write_index, free_slots, written);
    int32_t state = 0;
    int32_t drained = 0;
    int32_t released = 0;  // slots already handed back to the writers
    int32_t dead = 0;
    int32_t index = read_index_;
    // A writer stores a line whole, so a text begun within the limit is
    // taken to its end: its slots are all among those written.
    const int32_t todo = std::min(limit, written);
    for (; drained < todo || (in_text_ && drained < written); ++drained, index = (index + 1) % n) {
        MemLogSlot* s = ring_.slot(index);
        const int32_t type = load_type(s);
        if (type == kSlotText) {
            WriteText(s, out);
        } else if (type == kSlotLostMarker) {
            // A text broken off by the loss is ended as cut; a line its
            // writer marked cut is shown as cut too.
            const bool broken = in_text_;
            EndText(out);
            int32_t cut = 0;
            const int32_t count = TakeMarker(index, drained, &released, &cut);
            if (cut != 0 && !broken) out->Write(kMemLogCutLine, std::strlen(kMemLogCutLine), true);
            char line[64];
            std::snprintf(line, sizeof line, "%ld messages dropped\n", static_cast<long>(count));
            out->Dropped(line);
            state = 3;
            continue;
        } else if (type == kSlotFree) {
            // A slot claimed by a writer that ended before filling it: a
            // line lost, or the end of the text it cuts.
            if (!in_text_) ++dead;
            EndText(out);
        } else if (type == kSlotCommand) {
            state = 2;
            break;
        } else {
            op_log(qev_trace_memlogging, 0, "CMemLogSlotArray::DumpSlots: Reached unexpected catchall state (%s:%d)",
                   "qev_memlog_slot", __LINE__);
            EndText(out);
            ++dead;  // freed like a dead writer's slot: the ring must go on
        }
        clear_slot(s);
    }
    // Every slot written when the mutex was held is drained and a text is
    // still open: its writer ended in the middle of storing it.
    if (in_text_ && drained >= written) EndText(out);
    if (dead > 0) {
        char line[64];
        std::snprintf(line, sizeof line, "%ld messages dropped\n", static_cast<long>(dead));
        out->Dropped(line);
    }
    if (drained > released && memlog_mutex_lock() == 0) {
        Release(drained - released, index);
        memlog_mutex_unlock();
    }
    read_index_ = index;
    last_drained_ = drained;
    if (qev_trace_memlogging != kTraceOff)
        op_log(qev_trace_memlogging, 0, "CMemLogSlotArray::DumpSlots(): Processed %d slots", drained);
    if (state == 2) return 2;
    return written > drained ? 1 : 0;
}

void MemLogReader::DropCommandSlot() {
    if (memlog_mutex_lock() != 0) return;
    MemLogSlot* s = ring_.slot(read_index_);
    if (load_type(s) == kSlotCommand) {
        clear_slot(s);
        MemLogHeader* h = ring_.header();
        if (h->free_slots < slots_) h->free_slots += 1;
        read_index_ = (read_index_ + 1) % slots_;
        h->read_index = read_index_;
    }
    memlog_mutex_unlock();
}

int32_t memlog_area_number(const char* program_name) { return ScanAreaConfiguration(program_name, nullptr, 0); }
