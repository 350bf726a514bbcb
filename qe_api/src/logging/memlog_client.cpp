// The process side of memory logging: attaching the process's log to a
// memory-log area, and the QEV_MEMLOG module through which the memory
// logger starts and stops it (see memlog_client.h).
#include "logging/memlog_client.h"

#include <strings.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "gen_op_api.h"
#include "log/memlog_area.h"
#include "log/qev_logfile_backend_handle.h"
#include "logging/log_writer.h"
#include "oal/shm_area.h"
#include "platform/never_destroyed.h"

namespace {

// An area a process writes into. Areas stay mapped, and the list of them
// alive, until the process is gone: a line being written on another thread
// may still hold an old one, also while the process ends.
struct WriterArea {
    ShMemHandle handle{};
    std::unique_ptr<MemLogSlotArray> ring;
};
std::mutex g_writer_lock;
platform::NeverDestroyed<std::vector<std::unique_ptr<WriterArea>>> g_writer_areas_storage;
std::vector<std::unique_ptr<WriterArea>>& g_writer_areas = *g_writer_areas_storage;

int32_t memlog_sink(void* area, const char* text, bool line_end) {
    return static_cast<MemLogSlotArray*>(area)->AddMessage(text, line_end);
}

}  // namespace

// Attaches in a fixed order: the memory-log mutex, then the named area is opened and mapped,
// wrapped in a MemLogSlotArray, recorded in g_writer_areas, and only then handed to the backend. A
// failure at any step logs, releases the handle when it was opened, and returns that step's
// status, so the log keeps writing where it did before.
int32_t AttachMemLogArea(const char* area_name) {
    const int32_t mutex_status = SetupMemLogMutex();
    if (mutex_status != 0) {
        op_log('L', 0, "CLogAreaInfo::SetupMemLogMutex() returned error code %d", mutex_status);
        return mutex_status;
    }
    auto area = std::make_unique<WriterArea>();
    ShMemInit(&area->handle);
    int32_t status = ShMemOpen(&area->handle, area_name);
    if (status != 0) {
        op_log('L', 0, "CLogAreaInfo::Init(): ShMemMap for %s returned code %d (%s:%d)", area_name, status,
               "qev_logfile_backend_handle", __LINE__);
        ShMemRelease(&area->handle);
        return status;
    }
    ShMemAccess access{};
    status = GetShMemPtr(&area->handle, &access);
    if (status != 0 || access.mem == nullptr) {
        op_log('L', 0, "CLogAreaInfo::Init(): GetShMemPtr for %s returned code %d (%s:%d)", area_name, status,
               "qev_logfile_backend_handle", __LINE__);
        ShMemRelease(&area->handle);
        // GetShMemPtr can report success yet give no memory; that case returns
        // kStatusSharedMemoryFailed so the caller still sees a non-zero status.
        return status != 0 ? status : kStatusSharedMemoryFailed;
    }
    area->ring = std::make_unique<MemLogSlotArray>(access.mem, area->handle.data_map.size);
    // The lock covers both the push and StartMemoryLogging, so two attaches cannot interleave
    // their list entry and their backend switch.
    std::lock_guard<std::mutex> guard(g_writer_lock);
    // The raw pointer is taken before the move; moving the unique_ptr into the list leaves the
    // MemLogSlotArray where it is, so `ring` stays valid for the backend.
    MemLogSlotArray* ring = area->ring.get();
    g_writer_areas.push_back(std::move(area));
    qe::log_writer().backend().StartMemoryLogging(area_name, memlog_sink, ring);
    return 0;
}

int32_t memlog_attach_number(int32_t area_number) {
    const qe::NodeRecord& node = qe::node_record();
    char name[16];
    // The area name is built from the node's application and application instance plus the number,
    // into a 16-byte buffer; a non-zero status from GenerateName is returned without trying to
    // attach.
    const int32_t status =
        GenerateName(node.application.c_str(), node.appl_instance.c_str(), area_number, name, sizeof name);
    if (status != 0) return status;
    return AttachMemLogArea(name);
}

// The first blank-separated word is the order, in any case. For "start_memlog   AREA7 rest", the
// order is "start_memlog" and the area is "AREA7": extra blanks are skipped and the argument ends
// at the next blank. A null text acts as an empty one and falls through to kStatusNotHandled.
int32_t qev_memlog_client_cb(char* text) {
    const std::string command = text != nullptr ? text : "";
    op_log(qev_trace_memlogging, 0, "Memlog callback called, arg <%s>", command.c_str());
    const size_t blank = command.find(' ');
    const std::string order = command.substr(0, blank);
    if (strcasecmp(order.c_str(), "START_MEMLOG") == 0) {
        std::string area;
        if (blank != std::string::npos) {
            const size_t b = command.find_first_not_of(' ', blank);
            if (b != std::string::npos) area = command.substr(b, command.find(' ', b) - b);
        }
        if (area.empty()) {
            op_log('L', 0, "Illegal argument to qev_memlog_client_cb() <%s>", command.c_str());
            return kStatusInvalidArgument;
        }
        op_log(qev_trace_memlogging, 0, "Attempting to connect to Memory Logging area %s", area.c_str());
        AttachMemLogArea(area.c_str());
        return 0;
    }
    if (strcasecmp(order.c_str(), "STOP_MEMLOG") == 0) {
        op_log(qev_trace_memlogging, 0, "Memlogger: Disconnecting from Memory Logging area");
        // File logging is resumed only when the backend is logging to memory; otherwise
        // STOP_MEMLOG changes nothing and still answers 0. The areas themselves stay mapped in
        // g_writer_areas.
        if (qe::log_writer().backend().memory_logging()) qe::log_writer().backend().ResumeFileLogging();
        return 0;
    }
    return kStatusNotHandled;
}
