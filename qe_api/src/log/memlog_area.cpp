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

int32_t MemLogSlotArray::AddSegment(int32_t kind, const char* bytes, int32_t length, bool cuts_line) {
    if (qev_trace_memlogging != kTraceOff)
        std::printf("CMemLogSlotArray::AddSegment (this message to stdout only!):\n[%s]\n", bytes);
    MemLogHeader* h = header();
    // The header is shared: n must fit this mapping, the counters the ring.
    const int32_t n = h->slots;
    if (h->initialised != 1 || n < 2 || n > kMemLogMaxSlots || memlog_data_size(n) > mapped_) return kSegmentLost;
    const int32_t free_slots = h->free_slots;
    const int32_t write_index = h->write_index;
    if (free_slots < 0 || free_slots > n || write_index < 0 || write_index >= n) return kSegmentLost;
    if (free_slots >= 2) {
        const int32_t next = (write_index + 1) % n;
        h->free_slots = free_slots - 1;
        h->write_index = next;
        MemLogSlot* s = slot(next);
        const int32_t len = std::clamp(length, 0, kMemLogTextSize);
        s->segment = kind;
        s->length = len;
        std::memcpy(s->text, bytes, static_cast<size_t>(len));
        s->terminator = '\0';
        store_type(s, kSlotText);
        return kSegmentStored;
    }
    if (free_slots == 1) {
        const int32_t next = (write_index + 1) % n;
        h->free_slots = 0;
        h->write_index = next;
        MemLogSlot* s = slot(next);
        const int32_t count = 1;
        const int32_t cut = cuts_line ? 1 : 0;
        s->segment = kSegWhole;
        s->length = kMemLogMarkerLength;
        std::memcpy(s->text, &count, sizeof count);
        std::memcpy(s->text + sizeof count, &cut, sizeof cut);
        s->terminator = '\0';
        store_type(s, kSlotLostMarker);
        return kSegmentLost;
    }
    MemLogSlot* s = slot(write_index);
    int32_t count = 0;
    std::memcpy(&count, s->text, sizeof count);
    count = count < 0 || count == INT32_MAX ? 0 : count + 1;
    std::memcpy(s->text, &count, sizeof count);
    if (cuts_line) {
        const int32_t cut = 1;
        std::memcpy(s->text + sizeof count, &cut, sizeof cut);
        s->length = kMemLogMarkerLength;
    }
    return kSegmentLost;
}

int32_t MemLogSlotArray::AddMessage(const char* text, bool line_end) {
    if (text == nullptr || mem_ == nullptr) return 0;
    const size_t length = std::strlen(text);
    if (length == 0) return 0;
    // The rest of a line that lost a piece is dropped: the line counts once.
    if (line_lost_) {
        if (line_end) line_lost_ = line_stored_ = false;
        return kSegmentLost;
    }
    if (memlog_mutex_lock() != 0) return kSegmentLost;
    int32_t result = kSegmentStored;
    if (length + 1 <= static_cast<size_t>(kMemLogTextSize)) {
        result = AddSegment(kSegWhole, text, static_cast<int32_t>(length + 1), line_stored_);
    } else if (AddSegment(kSegFirst, text, kMemLogTextSize, line_stored_) != kSegmentStored) {
        result = kStatusMemLogLost;
    } else {
        // The terminator travels in the last segment; the first segment that
        // finds no room ends the text, which the marker then shows as cut.
        size_t left = length + 1 - kMemLogTextSize;
        const char* p = text + kMemLogTextSize;
        while (left > 0 && result == kSegmentStored) {
            const size_t part = std::min(left, static_cast<size_t>(kMemLogTextSize));
            result = AddSegment(left > static_cast<size_t>(kMemLogTextSize) ? kSegMiddle : kSegLast, p,
                                static_cast<int32_t>(part), true);
            left -= part;
            p += part;
        }
    }
    memlog_mutex_unlock();
    if (result == kSegmentStored) {
        line_stored_ = !line_end;
    } else {
        line_lost_ = !line_end;
        line_stored_ = false;
    }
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

int32_t MemLogReader::DumpSlots(int32_t limit, MemLogOutput* out) {
    if (memlog_mutex_lock() != 0) return 0;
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
    int32_t dead = 0;
    int32_t index = read_index_;
    auto end_text = [&] {
        if (in_text_) out->Write("\n", 1);
        in_text_ = false;
    };
    const int32_t todo = std::min(limit, written);
    for (; drained < todo; ++drained, index = (index + 1) % n) {
        MemLogSlot* s = ring_.slot(index);
        const int32_t type = load_type(s);
        if (type == kSlotText) {
            const int32_t segment = s->segment;
            if (segment == kSegWhole || segment == kSegFirst || segment < kSegWhole || segment > kSegLast) end_text();
            const int32_t len = std::clamp(s->length, 0, kMemLogTextSize);
            const char* nul = static_cast<const char*>(std::memchr(s->text, '\0', static_cast<size_t>(len)));
            const size_t bytes = nul != nullptr ? static_cast<size_t>(nul - s->text) : static_cast<size_t>(len);
            if (bytes > 0) out->Write(s->text, bytes);
            in_text_ = segment == kSegFirst || segment == kSegMiddle;
        } else if (type == kSlotLostMarker) {
            // A text broken off by the loss, or a line whose later pieces
            // were lost (the writer's flag), is marked as cut.
            int32_t cut = 0;
            if (std::clamp(s->length, 0, kMemLogTextSize) >= kMemLogMarkerLength)
                std::memcpy(&cut, s->text + sizeof(int32_t), sizeof cut);
            if (in_text_) cut = 1;
            end_text();
            if (cut != 0) out->Write(kMemLogCutLine, std::strlen(kMemLogCutLine));
            int32_t count = 0;
            std::memcpy(&count, s->text, sizeof count);
            char line[64];
            std::snprintf(line, sizeof line, "%ld messages dropped\n", static_cast<long>(count));
            out->Dropped(line);
            state = 3;
        } else if (type == kSlotFree) {
            end_text();
            ++dead;
        } else if (type == kSlotCommand) {
            state = 2;
            break;
        } else {
            op_log(qev_trace_memlogging, 0, "CMemLogSlotArray::DumpSlots: Reached unexpected catchall state (%s:%d)",
                   "qev_memlog_slot", __LINE__);
            end_text();
            ++dead;  // freed like a dead writer's slot: the ring must go on
        }
        clear_slot(s);
    }
    if (dead > 0) {
        char line[64];
        std::snprintf(line, sizeof line, "%ld messages dropped\n", static_cast<long>(dead));
        out->Dropped(line);
    }
    if (drained > 0 && memlog_mutex_lock() == 0) {
        MemLogHeader* h = ring_.header();
        h->free_slots = std::min(n, std::clamp(h->free_slots, 0, n) + drained);
        h->read_index = index;
        memlog_mutex_unlock();
    }
    read_index_ = index;
    last_drained_ = drained;
    if (qev_trace_memlogging != kTraceOff)
        op_log(qev_trace_memlogging, 0, "CMemLogSlotArray::DumpSlots(): Processed %d slots", drained);
    if (state == 2) return 2;
    return written > todo ? 1 : 0;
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
