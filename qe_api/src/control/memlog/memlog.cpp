// The memory logger process (see memlog.h).
#include "control/memlog/memlog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "base/exit_code.h"
#include "base/process_identity.h"
#include "drumvelle_common/str_util.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "drumvelle_common/module_trace_table.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "log/memlog_area.h"
#include "log/qev_logfile_backend_handle.h"
#include "mib/mib_records.h"
#include "oal/shm_area.h"
#include "platform/file_io.h"
#include "qe_api.h"
#include "commands/command_routing.h"
#include "operator/tool_context.h"
#include "operator/tool_process.h"
#include "platform/never_destroyed.h"

namespace {

// Runs the memory logger. memlogger_switch initialises the framework, removes stale sections,
// reads the /QEV_LOG_MEM_* settings into the single MemLogger and calls start_objects, which
// splits the configuration into areas for setup_new_area. Each area is a LogAreaInfo owned by
// MemLogger::areas: init_area adopts or creates its shared-memory ring and opens its log file,
// then guard_area drains the ring into that file through AreaFile on the area's own thread.
// Commands arrive through memlogger_command_callback and kCommands. MemLogger::lock guards the
// area list and the numbers, while the atomics run, stop and initialised are the flags that cross
// threads.
constexpr const char* kProgram = "QEV_LOGGER";
constexpr size_t kMaxCommandWord = 32;    // longer first words match nothing
constexpr size_t kMaxIdentifier = 26;     // the area-name field of the area
// memlogger_switch counts 100 ms ticks, so this gives 150 ticks between status lines and area
// dumps.
constexpr int32_t kMainLoopSeconds = 15;  // between "running OK" lines

// The longest formatted trace or report text; longer ones are cut.
constexpr size_t kMaxText = 1024;

// The text is passed as the argument of "%s", so a '%' inside it is not read as a format.
void trace(const std::string& text) { op_log(qev_trace_memlogging, 0, "%s", text.c_str()); }

// The area's log file as the reader's output.
class AreaFile : public MemLogOutput {
  public:
    // Does not own the handle: guard_area builds this object on its stack over the LogAreaInfo's
    // file, which outlives it.
    explicit AreaFile(LogBackendHandle* file) : file_(file) {}
    // Splits the text into pieces of at most kMemLogTextSize characters and ends the line only
    // with the last piece; a text of 2.5 times that size gives three writes, and only the third
    // has line_end set.
    void Write(const char* text, size_t length, bool line_end) override {
        // LogBackendHandle takes terminated texts. The file is switched only
        // after the end of a line, so that a line stays in one file.
        char piece[kMemLogTextSize + 1];
        // Without this, an empty text that ends a line would write nothing, because the loop below
        // does not run for length 0.
        if (length == 0 && line_end) file_->Write("", true);
        while (length > 0) {
            const size_t n = std::min(length, sizeof piece - 1);
            std::memcpy(piece, text, n);
            piece[n] = '\0';
            text += n;
            length -= n;
            file_->Write(piece, line_end && length == 0);
        }
    }
    // The drop notice goes both into the area's file and, as an 'L' line with kStatusMemLogLost,
    // into the process log.
    void Dropped(const char* line) override {
        file_->Write(line);
        op_log('L', kStatusMemLogLost, "%s", line);
    }

  private:
    LogBackendHandle* file_;
};

// One memory-log area: created by setup_new_area, filled by init_area and read by its guard
// thread. Nothing erases it from MemLogger::areas, so the raw pointers held by the thread and by
// find_area stay valid.
struct LogAreaInfo {
    ShMemHandle handle{};
    std::vector<std::string> processes;
    // Set last in init_area; until then find_area returns nothing for the area and dump_areas only
    // traces it.
    std::atomic<bool> initialised{false};
    std::string identifier;
    std::string area_name;
    // Copied from MemLogger::slots at init; both the ring size and drain_limit come from it.
    int32_t slots = 0;
    std::unique_ptr<MemLogReader> reader;
    LogBackendHandle file;
    // Set by memlogger_switch at shutdown; guard_area then drains what is left, flushes and
    // returns.
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The process's single logger state, reached through logger(); read_settings overwrites the
// settings fields before any area is set up.
struct MemLogger {
    std::mutex lock;  // the area list and the area numbers
    std::vector<std::unique_ptr<LogAreaInfo>> areas;
    // The highest area number handed out so far; numbers start at 1 and feed GenerateName in
    // init_area.
    int32_t last_number = 0;
    std::string config;
    int32_t slots = 1000;
    // A value of 0 means a quarter of the slots per DumpSlots call (see drain_limit).
    int32_t per_poll = 0;
    int32_t idle_ms = 500;
    // Cleared by TERMINATE; the main loop of memlogger_switch runs while it is true.
    std::atomic<bool> run{true};
};

MemLogger& logger() {
    static platform::NeverDestroyed<MemLogger> instance;
    return *instance;
}

// Reads an integer setting. It falls back to the fallback text when the lookup fails, when the
// value has no leading number or when it falls outside int32_t. Trailing text is ignored, so
// "12ms" gives 12 and "fast" gives atoi(fallback).
int32_t number_setting(const char* name, const char* fallback) {
    char value[64] = "";
    if (qe_getconfig(name, fallback, value, sizeof value) != 0) std::snprintf(value, sizeof value, "%s", fallback);
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end == value || n < INT32_MIN || n > INT32_MAX) return std::atoi(fallback);
    return static_cast<int32_t>(n);
}

// Strips all blanks, tabs and line breaks from the process configuration, so "A: P1, P2" is stored
// as "A:P1,P2"; at most 256 characters of it are read.
void read_settings() {
    MemLogger& m = logger();
    char value[257] = "";
    qe_getconfig("/QEV_LOG_MEM_PROCESSES", "", value, sizeof value);
    m.config.clear();
    for (const char* p = value; *p != '\0'; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\n') m.config += *p;
    m.slots = number_setting("/QEV_LOG_MEM_SLOTS", "1000");
    // Slot counts outside 4 to kMemLogMaxSlots fall back to 1000 with a warning.
    if (m.slots < 4 || m.slots > kMemLogMaxSlots) {
        op_log('W', 0, "QEV_LOG_MEM_SLOTS %d outside 4 - %d, using 1000", m.slots, kMemLogMaxSlots);
        m.slots = 1000;
    }
    m.per_poll = number_setting("/QEV_LOG_MEM_MESSAGES_PER_POLL", "0");
    // The per-poll count stays below the ring size: with 1000 slots a setting of 5000 becomes 999.
    // Negative values pass and act as 0 in drain_limit.
    if (m.per_poll >= m.slots) m.per_poll = m.slots - 1;
    // The idle pause is at least 10 ms, so a setting of 0 or below cannot make guard_area loop
    // without sleeping.
    m.idle_ms = std::max(10, number_setting("/QEV_LOG_MEM_IDLE_POLL_INT", "500"));
}

// Letters, digits, '_' and '-': the identifier becomes part of a file name.
bool identifier_ok(const std::string& id) {
    // An empty identifier, or one over 26 characters, is refused; the cast to unsigned char keeps
    // isalnum defined for bytes above 127.
    if (id.empty() || id.size() > kMaxIdentifier) return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// The number of slots one DumpSlots call may write: the per-poll setting when it is positive, else
// a quarter of the ring, and never less than 1. With 1000 slots and no setting this gives 250;
// with 4 slots it gives 1.
int32_t drain_limit(const LogAreaInfo& area) {
    const int32_t per_poll = logger().per_poll;
    return std::max(1, per_poll > 0 ? per_poll : area.slots / 4);
}

// Body of each area's thread: drains the ring in drain_limit steps until stop is set, pausing
// idle_ms between passes. It is started only after init_area succeeded, so reader and file are
// set.
void guard_area(LogAreaInfo* area) {
    trace(str_format(kMaxText, "CLogAreaInfo::MainLoop(): Entering loop for area guarding: %s/%s",
                     area->identifier.c_str(), area->area_name.c_str()));
    AreaFile out(&area->file);
    while (!area->stop) {
        const int32_t result = area->reader->DumpSlots(drain_limit(*area), &out);
        // A result of 1 goes straight to the next call without a pause, and the final drain below
        // repeats on the same value; on 2 the reader's command slot is dropped before the pause.
        if (result == 1) continue;
        if (result == 2) area->reader->DropCommandSlot();
        // A drained ring is written out before the pause.
        if (area->reader->last_drained() > 0) area->file.Flush(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(logger().idle_ms));
    }
    // What is still in the ring goes to the file before the logger ends.
    while (area->reader->DumpSlots(drain_limit(*area), &out) == 1) {
    }
    // The final flush runs even when the ring was already empty at shutdown.
    area->file.Flush(true);
    trace(str_format(kMaxText, "Thread for CLogAreaInfo object at 0x%lx, guarding area %s/%s is exiting.",
                     reinterpret_cast<unsigned long>(area), area->identifier.c_str(), area->area_name.c_str()));
}

// Sends the process in `slot` the order to log through the area.
int32_t request_logs(const LogAreaInfo& area, int32_t slot) {
    trace(str_format(kMaxText, "CLogAreaInfo::RequestLogs: Process in slot %d, area %s/%s(%s:%d)", slot,
                     area.identifier.c_str(), area.area_name.c_str(), "qev_memlog_area", __LINE__));
    // The order names the area's section to the target's QEV_MEMLOG module, and the status of
    // send_and_wait goes back to the caller.
    const std::string text = "-module QEV_MEMLOG START_MEMLOG " + area.area_name;
    return send_and_wait(slot, text.c_str());
}

// Matches an upper-case process name against the area's patterns. Trailing '*' characters make a
// prefix match, and any other pattern must match the whole name. "DB*" matches both "DB" and
// "DBWRITER", and a pattern of only '*' matches every name. The comparison is case-sensitive, so
// both callers upper-case their names.
bool listed(const LogAreaInfo& area, const std::string& name) {
    for (const std::string& pattern : area.processes) {
        size_t end = pattern.size();
        while (end > 0 && pattern[end - 1] == '*') --end;
        if (end == pattern.size() ? pattern == name : name.compare(0, end, pattern, 0, end) == 0) return true;
    }
    return false;
}

// A new generation of an area some processes may still write into: they
// are asked to open it again.
void request_listed_processes(const LogAreaInfo& area) {
    const int32_t own = qe::process_identity().current_slot;
    // Walks the MIB process slots from 1 until record_of gives null, skipping free records,
    // records without a pid and the logger's own slot.
    for (int32_t slot = 1;; ++slot) {
        CMibProcess* record = qetool::record_of(0, slot);
        if (record == nullptr) break;
        if (record->IsFree() || slot == own || record->GetPid() <= 0) continue;
        std::string name = qetool::record_name(record);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (listed(area, name)) request_logs(area, slot);
    }
}

// Maps the area a previous logger left, when writers still hold it and it
// is sound for the configured size. True when it was adopted.
bool adopt_area(LogAreaInfo* area) {
    ShMemHandle handle;
    ShMemInit(&handle);
    bool missing = false;  // no earlier logger left it: the usual fresh start
    // Any open failure, including a section that does not exist, leads init_area to create a fresh
    // section.
    if (ShMemOpen(&handle, area->area_name.c_str(), &missing) != 0) {
        ShMemRelease(&handle);
        return false;
    }
    ShMemAccess access{};
    const uint32_t size = memlog_data_size(area->slots);
    // A section of another size, such as one left by a logger with another QEV_LOG_MEM_SLOTS, or
    // one whose ring fails Sound, is released and not reused.
    if (GetShMemPtr(&handle, &access) != 0 || access.mem == nullptr || handle.data_map.size != size ||
        !MemLogSlotArray(access.mem, handle.data_map.size).Sound(area->slots)) {
        ShMemRelease(&handle);
        return false;
    }
    // The handle is stored only on success; the failed paths release it, so init_area starts from
    // a new handle.
    area->handle = handle;
    area->reader = std::make_unique<MemLogReader>(access.mem, size, area->slots);
    area->reader->Adopt();
    op_log('L', 0, "Adopted memory logging area %s of a previous logger", area->area_name.c_str());
    return true;
}

// Opens the area's log file, making its directory when it is missing as the
// IPC directory is made: the writers' lines have no other way out. A file
// that still cannot be opened is an error (line and event), and the area
// runs on without file.
int32_t open_area_file(LogAreaInfo* area, const std::string& path) {
    // A bare file name has an empty parent_path, and then no directory is made.
    const std::string directory = std::filesystem::path(path).parent_path().string();
    if (!directory.empty()) {
        const int made = platform::ensure_private_dir(directory);
        // The failure is reported through strerror(-made), which treats the status as a negated
        // errno.
        if (made != 0)
            op_log('E', 0, "Cannot create the log directory %s of memory logging area %s: %s", directory.c_str(),
                   area->identifier.c_str(), std::strerror(-made));
    }
    // The name was set by SetFileName before this call; a failed open is only logged, and its
    // status is returned.
    const int32_t status = area->file.OpenFile(false);
    if (status != 0) op_log('E', 0, "CLogAreaInfo::Init(): Failed to set log file name, result %d", status);
    return status;
}

// Fills a listed area: it names the section from application, instance and number, adopts or
// creates the ring, opens the log file and stores the process list, setting initialised last. A
// non-zero return leaves initialised false, and no thread is started.
int32_t init_area(LogAreaInfo* area, const std::string& identifier, const std::string& process_list, int32_t number) {
    trace(
        str_format(kMaxText, "CLogAreaInfo::Init(): LogAreaID %s, Args %s", identifier.c_str(), process_list.c_str()));
    area->stop = false;
    area->identifier = identifier;
    const qe::NodeRecord& node = qe::node_record();
    char name[16];
    // The section name must fit 16 characters with its end; a failed GenerateName is reported as a
    // syntax status.
    if (GenerateName(node.application.c_str(), node.appl_instance.c_str(), number, name, sizeof name) != 0)
        return kStatusMemLogSyntax;
    area->area_name = name;
    area->slots = logger().slots;
    const uint32_t size = memlog_data_size(area->slots);
    bool renewed = false;
    if (!adopt_area(area)) {
        ShMemInit(&area->handle);
        bool existed = false;
        int32_t status = ShMemCreate(&area->handle, identifier.c_str(), size, 0, name, &existed);
        if (status != 0) {
            trace(str_format(kMaxText, "CLogAreaInfo::Init(): ShMemCreate for %s returned code %d (%s:%d)",
                             identifier.c_str(), status, "qev_memlog_area", __LINE__));
            return status;
        }
        ShMemAccess access{};
        status = GetShMemPtr(&area->handle, &access);
        if (status != 0) {
            trace(str_format(kMaxText, "CLogAreaInfo::Init(): GetShMemPtr for %s returned code %d (%s:%d)",
                             identifier.c_str(), status, "qev_memlog_area", __LINE__));
            return status;
        }
        MemLogSlotArray ring(access.mem, area->handle.data_map.size);
        // Setup lays out the ring in the fresh mapping; a null mapping or a failed Setup ends the
        // area with -1.
        if (access.mem == nullptr || !ring.Setup(area->slots)) {
            op_log('E', 0, "CLogAreaInfo::Init(): Placement new for CMemLogSlotArray failed (%s:%d)", "qev_memlog_area",
                   __LINE__);
            return -1;
        }
        area->reader = std::make_unique<MemLogReader>(access.mem, size, area->slots);
        // The section is committed only once the ring is set up.
        ShMemCommit(&area->handle);
        // existed means ShMemCreate met a section of that name that adopt_area did not take;
        // renewed then makes the listed processes reopen it at the end.
        renewed = existed;
    }

    area->file.ReadLogSettings();
    std::string path;
    int32_t status = op_make_logfile_name(node.application.c_str(), node.appl_instance.c_str(),
                                          qe::process_identity().subsystem.c_str(), identifier.c_str(), 0,
                                          node.node_name.c_str(), &path, "");
    // When no file name can be made, a name from the pid and a process-wide counter is used: pid
    // 4711 with counter 0 gives LOGTEMPNAME_47110.
    if (status != 0 || path.empty()) {
        static int32_t counter = 0;
        int32_t pid = 0;
        oal_get_pid(&pid);
        path = str_format(kMaxText, "LOGTEMPNAME_%d%d", pid, counter++);
        op_log('E', 0, "CLogAreaInfo::Init(): Failed to create log file name, result %d. Using %s instead.", status,
               path.c_str());
    }
    area->file.SetFileName(path.c_str());
    // Older files are rotated before the new one is opened.
    area->file.RotateFiles();
    // The open status is not passed on, so the area runs even without a file.
    status = open_area_file(area, path);
    area->file.StartFlushTimer();
    const std::string started =
        str_format(kMaxText, "QEV logger started for Log Area %s, allocated %d slots/%d bytes\n", identifier.c_str(),
                   area->slots, static_cast<int>(size));
    // The start line goes into the area file and the process log alike.
    area->file.Write(started.c_str());
    op_log('L', 0, "%s", started.c_str());

    // Splits the comma list and upper-cases each name. An empty item ends the list, so "a,,b"
    // keeps only A, while "a,b,a" keeps A and B and logs the repeated A.
    size_t p = 0;
    while (p <= process_list.size()) {
        const size_t q = std::min(process_list.find(',', p), process_list.size());
        std::string process = process_list.substr(p, q - p);
        if (process.empty()) break;
        for (char& c : process) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (std::find(area->processes.begin(), area->processes.end(), process) != area->processes.end()) {
            op_log('L', 0,
                   "Process <<ProcessName>%s> is already in the list of processes belonging to area "
                   "<<LogArea>%s>",
                   process.c_str(), identifier.c_str());
        } else {
            area->processes.push_back(process);
            op_log('L', 0, "Added process %s to area %s", process.c_str(), identifier.c_str());
        }
        p = q + 1;
    }
    area->initialised = true;
    // Writers of the previous generation still fill a section nobody reads.
    if (renewed) request_listed_processes(*area);
    return 0;
}

// Registers and starts one area. The checks run under MemLogger::lock, init_area then runs without
// it, and the guard thread starts only when init_area returns 0.
int32_t setup_new_area(const std::string& identifier, const std::string& process_list, int32_t number) {
    trace(str_format(kMaxText, "SetupNewArea: starting with arguments %s/%s/%d", identifier.c_str(),
                     process_list.c_str(), number));
    MemLogger& m = logger();
    auto owned = std::make_unique<LogAreaInfo>();
    LogAreaInfo* area = owned.get();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        // A number of 0, as sent by startmemlog, takes the next number; start_objects passes a
        // number it has already taken.
        if (number == 0) number = ++m.last_number;
        if (number > kMemLogMaxAreas) {
            op_log('L', kStatusMemLogSyntax, "more than 999 memory logging areas not supported. %s",
                   "QEV_LOG_MEM_PROCESSES");
            return kStatusMemLogSyntax;
        }
        for (const auto& a : m.areas) {
            // Identifiers are compared without case, so "Trace" and "TRACE" name the same area.
            if (strcasecmp(a->identifier.c_str(), identifier.c_str()) == 0) {
                op_log('L', kStatusMemLogSyntax, "area with this name is already initialized, skipping init section");
                return kStatusMemLogSyntax;
            }
        }
        if (!identifier_ok(identifier)) {
            op_log('L', kStatusMemLogSyntax, "illegal memory logging area identifier <%s>", identifier.c_str());
            return kStatusMemLogSyntax;
        }
        // The area is listed before init_area, so a second call with the same identifier is
        // refused meanwhile; a failed init leaves it listed but uninitialised.
        m.areas.push_back(std::move(owned));
        area->identifier = identifier;
    }
    const int32_t status = init_area(area, identifier, process_list, number);
    if (status != 0) {
        op_log('E', 0, "%s: Failed to set up log area - see previous log messages. Terminating", kProgram);
        return status;
    }
    // The thread gets the raw pointer, while MemLogger::areas keeps ownership.
    area->thread = std::thread(guard_area, area);
    return 0;
}

// Parses the configuration: items are split at ';', and each is "identifier:process,process" or a
// bare identifier. "TRACE:DB*,WEB;AUDIT" gives area TRACE with DB* and WEB, and area AUDIT with no
// processes.
int32_t start_objects(const std::string& config) {
    // Only an empty string or a leading ';' fails the whole start; any later fault fails a single
    // area.
    if (config.empty() || config[0] == ';') {
        op_log('L', kStatusMemLogSyntax, "illegal syntax in config string %s", config.c_str());
        return kStatusMemLogSyntax;
    }
    MemLogger& m = logger();
    size_t start = 0;
    while (start < config.size()) {
        const size_t end = std::min(config.find(';', start), config.size());
        const std::string item = config.substr(start, end - start);
        // An empty item, as from ";;", ends the parsing, and the items after it are not set up.
        if (item.empty()) break;
        int32_t number = 0;
        {
            std::lock_guard<std::mutex> guard(m.lock);
            // Each item takes its number before setup, so a failing item still uses one up.
            number = ++m.last_number;
        }
        const size_t colon = item.find(':');
        // An item without ':' names an area without processes.
        const std::string identifier = item.substr(0, colon);
        const std::string list = colon == std::string::npos ? std::string() : item.substr(colon + 1);
        // An area that cannot be set up has been reported; the others run.
        const int32_t status = setup_new_area(identifier, list, number);
        if (status != 0)
            trace(str_format(kMaxText, "CMemLogger::StartObjects(): SetupNewArea() returned %d (%s:%d)", status,
                             "qev_memlog_main", __LINE__));
        start = end + 1;
    }
    return 0;
}

// Finds an initialised area by identifier, without case; areas still inside init_area are not
// returned.
LogAreaInfo* find_area(const std::string& identifier) {
    MemLogger& m = logger();
    std::lock_guard<std::mutex> guard(m.lock);
    for (const auto& a : m.areas)
        if (a->initialised && strcasecmp(a->identifier.c_str(), identifier.c_str()) == 0) return a.get();
    return nullptr;
}

// Writes each area's identifier, file name and processes to the trace and, when answer is set, as
// command responses; the lock is held throughout, so no area is added meanwhile.
void dump_areas(bool answer) {
    MemLogger& m = logger();
    std::lock_guard<std::mutex> guard(m.lock);
    auto emit = [answer](const std::string& text) {
        if (answer) qe_response("%s", text.c_str());
        trace(text);
    };
    for (const auto& a : m.areas) {
        if (!a->initialised) {
            trace("CLogAreaInfo::DumpAreaInfo(): Dump requested, but object not inited yet (hanging on breakpoint?)");
            continue;
        }
        emit(str_format(kMaxText,
                        "-CLogAreaInfo object: --------------------------------------------\nArea %s: \n - "
                        "Logfilename %s",
                        a->identifier.c_str(), a->file.GetFileName().c_str()));
        for (const std::string& p : a->processes)
            emit(str_format(kMaxText, "    CLogProcessInfo object: Area %s - ProcessName %s", a->identifier.c_str(),
                            p.c_str()));
        emit("------------------------------------------------------------------");
    }
}

// The exact, case-sensitive marker that cmd_show passes to each handler to get its help lines.
bool is_help(const std::string& rest) { return rest == "HELPCOMMAND"; }

// Handles "startmemlog <slot> <identifier>": "startmemlog 12 TRACE" asks the process in slot 12 to
// log through area TRACE, and creates TRACE without processes when it does not exist. It writes no
// help line.
int32_t cmd_startmemlog(const std::string& rest) {
    if (is_help(rest)) return 0;
    op_log('L', 0, "Order to start memlog: <%s>", rest.c_str());
    // The sender is released at once; the order is carried out after.
    qe_continue();
    qe_response("Logger got start command");
    qe_end(0);
    const size_t blank = rest.find(' ');
    const std::string slot_text = rest.substr(0, blank);
    std::string identifier;
    if (blank != std::string::npos) {
        const size_t b = rest.find_first_not_of(' ', blank);
        if (b != std::string::npos) identifier = rest.substr(b, rest.find(' ', b) - b);
    }
    // The slot must be 1 to 9 digits, so atoi cannot overflow int32_t; after the sender's release,
    // errors are only logged.
    if (identifier.empty() || slot_text.empty() || slot_text.size() > 9 ||
        slot_text.find_first_not_of("0123456789") != std::string::npos) {
        op_log('L', kStatusMemLogNoArea, "Error, could not extract necessary area information (%s:%d)",
               "qev_memlog_main", __LINE__);
        return kStatusMemLogNoArea;
    }
    const int32_t slot = std::atoi(slot_text.c_str());
    LogAreaInfo* area = find_area(identifier);
    if (area == nullptr) {
        // Its status is not checked, and the second find_area shows whether the area now exists.
        setup_new_area(identifier, "", 0);
        area = find_area(identifier);
    }
    if (area == nullptr) {
        op_log('L', kStatusMemLogNoArea, "Error: Could not locate just added area (%s:%d)", "qev_memlog_main",
               __LINE__);
        return kStatusMemLogNoArea;
    }
    return request_logs(*area, slot);
}

int32_t cmd_dumpareas(const std::string& rest) {
    if (is_help(rest)) {
        qe_response("DUMPAREAS         -- Dump all active logging areas");
        return 0;
    }
    dump_areas(true);
    return 0;
}

// Declared ahead because kCommands names it and it in turn walks kCommands.
int32_t cmd_show(const std::string& rest);

int32_t cmd_terminate(const std::string& rest) {
    if (is_help(rest)) {
        qe_response("TERMINATE PROCESS -- Halts execution of the logger");
        return 0;
    }
    qe_response("%s instance %d terminating as requested", kProgram, 0);
    // Only clears run; memlogger_switch then stops and joins the area threads.
    logger().run = false;
    return 0;
}

int32_t cmd_stop(const std::string& rest) {
    // Writes no help line; STOP never ends the logger.
    if (is_help(rest)) return 0;
    trace(str_format(kMaxText, "Stop command (%s) received, ignored!", rest.c_str()));
    qe_response("Error: %s instance %d terminates only with TERMINATE PROCESS", kProgram, 0);
    return 0;
}

struct CommandRow {
    const char* word;
    int32_t (*handler)(const std::string& rest);
};
// memlogger_command_callback searches the rows in order, and "term" is a second word for
// terminate. SHOW COMMANDS calls every handler with HELPCOMMAND in this order.
const CommandRow kCommands[] = {{"startmemlog", cmd_startmemlog}, {"dumpareas", cmd_dumpareas}, {"show", cmd_show},
                                {"terminate", cmd_terminate},     {"term", cmd_terminate},      {"stop", cmd_stop}};

int32_t cmd_show(const std::string& rest) {
    if (is_help(rest)) {
        qe_response("SHOW COMMANDS     -- Displays this message");
        qe_response("SHOW VERSION      -- Displays the program version");
        return 0;
    }
    // SHOW VERSION returns kStatusNotHandled, so this callback leaves it unanswered.
    if (strcasecmp(rest.c_str(), "version") == 0 || strcasecmp(rest.c_str(), "ver") == 0) return kStatusNotHandled;
    trace("Callback for HELP command");
    qe_response("\n%s - Available commands:\n", kProgram);
    for (const CommandRow& row : kCommands) row.handler("HELPCOMMAND");
    return 0;
}

}  // namespace

// Splits the text at its first blank into a command word, matched without case against kCommands,
// and the rest, which is passed on untrimmed: "SHOW  VERSION" gives the rest " VERSION" and so
// lists the commands.
int32_t memlogger_command_callback(char* text) {
    const std::string command = text != nullptr ? text : "";
    const size_t blank = command.find(' ');
    const std::string word = command.substr(0, blank);
    // A null or empty text, or a word over 32 characters, is not handled here.
    if (word.empty() || word.size() > kMaxCommandWord) return kStatusNotHandled;
    const std::string rest = blank == std::string::npos ? std::string() : command.substr(blank + 1);
    for (const CommandRow& row : kCommands) {
        if (strcasecmp(word.c_str(), row.word) != 0) continue;
        const int32_t status = row.handler(rest);
        // A handler's kStatusNotHandled lets later rows with the same word try; if none answers,
        // that status is returned.
        if (status != kStatusNotHandled) return status;
    }
    return kStatusNotHandled;
}

// Runs the logger from start to exit in a fixed order: op_init is given the callback, stale
// sections are removed before read_settings and start_objects create new ones, and server mode is
// set last.
void memlogger_switch() {
    qe::log_set_lifecycle_level('L');
    command_flags().print_mode = false;
    qe_setconfig("QEV_CACHE_CONFIG", "FALSE");
    MemLogger& m = logger();
    m.run = true;
    int32_t status = op_init("QEV", kProgram, 0, memlogger_command_callback, nullptr);
    if (status == 0) {
        SetupMemLogMutex();
        // The sections of an earlier logger that nobody holds any more go
        // before this one makes its own.
        const qe::NodeRecord& node = qe::node_record();
        memlog_remove_stale_areas(node.application.c_str(), node.appl_instance.c_str());
        read_settings();
        if (m.config.empty()) {
            op_log('W', 0, "Logger process configured without initial processes");
        } else {
            // With a non-empty configuration, start_objects fails only on a leading ';'; failures
            // of single areas do not end the logger.
            status = start_objects(m.config);
        }
        qe_setmode(QE_MODE_SERVER);
    }
    if (status == 0) {
        // Ticks of 100 ms let TERMINATE take effect within about 0.1 s; every 150th tick logs the
        // status line and dumps the areas to the trace only.
        int ticks = 0;
        while (m.run) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (++ticks % (kMainLoopSeconds * 10) == 0) {
                op_log('D', 0, "QEV Logger running OK");
                dump_areas(false);
            }
        }
    }
    std::vector<LogAreaInfo*> areas;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        for (const auto& area : m.areas) areas.push_back(area.get());
    }
    // Stop is set on every area before any join, so all threads drain their rings at the same
    // time.
    for (LogAreaInfo* area : areas) area->stop = true;
    for (LogAreaInfo* area : areas)
        if (area->thread.joinable()) area->thread.join();
    std::fflush(stdout);
    qe_exit(status);
    std::exit(tool_exit_code(status));
}
