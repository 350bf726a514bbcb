// The runtime's OS layer: the oal_* functions through which the library
// reaches the operating system (named kernel objects, threads, the callback
// thread of a process, small services, processes, services, version texts
// and timers). They stand on the Linux stand-ins of platform/. Named thread
// locks, the process-wide lock and registry values are common helpers
// (drumvelle_common/thread_lock.h, oal_registry.h) and are declared there.
//
// Failures of system calls come back as the error number negated, unless a
// function lists codes of its own. Lines are written through oal_log.
#pragma once

#include "drumvelle_common/oal_log.h"
#include "drumvelle_common/oal_registry.h"
#include "drumvelle_common/thread_lock.h"

#include <cstdint>
#include <ctime>

extern "C" {

// Handle of a kernel object of this process (mutex, section, thread); 0 is none.
typedef intptr_t oal_handle_t;

// ---- Objects shared between processes ----------------------------------

// The kernel's major and minor version (from its release text). 1, or 0
// when it could not be read (the outputs are left as they are).
int32_t oal_get_os_version(int32_t* major, int32_t* minor);

// Creates the mutex, or opens it when it exists (not owned either way). A
// null or empty name makes one private to the process. 0, or -errno with
// the handle 0.
int32_t oal_create_mutex(const char* name, oal_handle_t* handle);
// Waits without limit; a mutex left by a dead owner counts as owned. 0 or -errno.
int32_t oal_lock_mutex(oal_handle_t handle);
// 0, or -errno (-EPERM when the caller does not own it).
int32_t oal_unlock_mutex(oal_handle_t handle);
// Closes a mutex, section or thread handle. 0 or -errno (-EBADF for an unknown handle).
int32_t oal_close_handle(oal_handle_t handle);
// Lets go of every named object the process holds through a handle, as a
// process's handles close when it ends: an object whose last holder this
// was goes from the IPC directory. The handles stay, views stay mapped and
// mutexes usable, for threads still inside a lock or a write until the
// process is gone. It runs by itself when the process exits; a process
// that ends without its exit handlers calls it first.
void oal_release_object_holds(void);

// A section: its handle, this process's view and the view's size. An empty
// record has all three 0.
typedef struct oal_shm {
    oal_handle_t handle;
    void* mem;
    uint32_t size;
} oal_shm_t;

// Empties the record. 0.
int32_t oal_shm_init(oal_shm_t* shm);
// Creates a section of `size` bytes (zero-filled), or opens the living
// section of that name (`created` 0); maps it whole into `*mem` and the
// record. 0 or -errno. A failed map keeps the handle in the record with
// address 0.
int32_t oal_create_shared_memory(const char* name, uint32_t size, void** mem, int32_t* created, oal_shm_t* shm);
// Opens a living section and maps its first `size` bytes. 0 or -errno
// (-ENOENT when nobody holds it).
int32_t oal_open_shared_memory(const char* name, uint32_t size, void** mem, oal_shm_t* shm);
// Unmaps the view and closes the handle; failures are logged [D]; the
// record is emptied. 1 when the view was unmapped, else the unmap's error
// number (positive).
int32_t oal_close_shared_memory(oal_shm_t* shm);
// A second handle and view of the same section (alive on its own). 0, or
// -1 when either record is missing or the duplication fails (out handle
// and view 0).
int32_t oal_duplicate_shared_memory(const oal_shm_t* shm, oal_shm_t* out);
// "Handle  0x%lX, pMem 0x%lX, size %d" into `buffer` (at least 80 bytes).
void oal_shm_text(const oal_shm_t* shm, char* buffer);

// ---- The callback thread (commands of a process) ------------------------

// Routine of the callback thread: non-zero to go on waiting, 0 to end.
typedef int32_t (*oal_callback_routine_t)(void* argument);

// Creates the process's command event `name` and a thread that runs the
// routine each time the event is signalled. 1 when the thread runs, else 0
// (failures are logged).
int32_t oal_create_callback(const char* name, oal_callback_routine_t routine, void* argument);
// Signals the command event `name` of whatever process owns it; logs when
// there is no owner.
void oal_trigger_callback(const char* name);
// Tells the process's callback thread to end (it frees its record). 1.
int32_t oal_close_callback(void* record);
// 1 when the caller runs on the process's callback thread.
int32_t oal_is_callback_thread(void);

// ---- Threads ------------------------------------------------------------

typedef uint32_t (*oal_thread_routine_t)(void* argument);

// Starts a thread. 0; 2 resources exhausted (too many threads); 4 out of
// memory; 3 invalid argument; 1 any other failure.
int32_t oal_create_thread(oal_thread_routine_t routine, void* argument, oal_handle_t* handle);
// Lets the thread run on its own and forgets the handle: 0 and the handle
// becomes 0; 256 when closing failed.
int32_t oal_close_thread(oal_handle_t* handle);
// Sleeps; an interrupted sleep goes on for the time that remains; 0 sleeps
// for ever. 0.
int32_t oal_sleep(uint32_t milliseconds);

// ---- Small services -----------------------------------------------------

// The node's (host's) name, without domain. 0, or -1 on failure and for
// every kind other than 1.
int32_t oal_get_node_name(char* buffer, int32_t size, int32_t kind);
// The process id (also stored through `pid` when given).
int32_t oal_get_pid(int32_t* pid);
// Sets an environment variable (inherited by children); an empty value
// removes it. 0, or -1 when the name is missing or holds '=' or when
// name=value exceeds 259 characters, or -errno; failures are printed on
// standard error.
int32_t oal_putenv(const char* name, const char* value);
// 1 when standard output is a regular file.
int32_t oal_stdout_is_file(void);
// Local time of `*when` (now when null). 0.
int32_t oal_localtime(struct tm* out, const time_t* when);
// The current local time as "YYYY-MM-DD hh:mm:ss.mmm" (or "hh:mm:ss.mmm"
// without date) in `buffer` (at least 41 bytes). Returns the buffer.
char* oal_get_time_text(char* buffer, int32_t with_date);
// The millisecond part (0-999) of the current time.
int32_t oal_get_milliseconds(void);

// ---- Processes, services and version texts -----------------------------

// 1 while the process runs (also when it belongs to another user); 0 when
// it is gone or a zombie.
int32_t oal_process_alive(int32_t pid);
// As oal_process_alive, for the records of a listing: answered for all of
// them by one poll taken since the listing started (oal_listing_starts) and
// at most a few milliseconds ago; a process that has ended is never taken
// for a later one on its pid.
int32_t oal_listed_process_alive(int32_t pid);
// A listing starts; `count` pids it will ask about (none: not known) are
// made ready to be answered together.
void oal_listing_starts(const int32_t* pids, int32_t count);
// A 32-bit stamp of the process's start time (never 0); 0 when it cannot be
// read. A live pid with another stamp than recorded is another process.
uint32_t oal_process_start_stamp(int32_t pid);
// 1 while the process `pid` runs and is the one whose start stamp was
// recorded: pids are reused, so a pid alone may name a later process. A
// recorded stamp of 0, or a stamp that cannot be read, is not compared.
int32_t oal_process_alive_since(int32_t pid, uint32_t recorded_stamp);
// Ends the process by force. 0 ended; 87 no such process (also for pid 0
// or below, which are never signalled); -2 access denied; -3 the
// termination failed.
int32_t oal_kill_process(int32_t pid);
// Starts a service of the service database. 0 start requested; 1 already
// running; -1 no access to the database; -2 no such service; -3 its state
// could not be read; -4 the start failed; -5 the service is in a pending state.
int32_t oal_start_service(const char* name);
// Stops a service. 0 stop requested; 1 already stopped; -1 to -3 as for
// starting; -4 the stop request failed; -5 the service is stopping or continuing.
int32_t oal_stop_service(const char* name);
// The system's text for an error number into `buffer` (cut to `size`).
// 1 when the system knows the number, else 0.
int32_t oal_get_error_text(int32_t code, char* buffer, int32_t size);
// The running program's version text ("3.5.0.737 - Built: 2004-01-13")
// into `buffer` (128 bytes). 0, or -3123 with "v0.0-000" when the program
// carries none.
int32_t oal_get_image_version(char* buffer);

// ---- Timers -------------------------------------------------------------

// Timer function: called with its argument and the timer thread's
// next-interval variable, in which it may store -1 (all bits: stop), 0
// (keep the interval) or a new interval in milliseconds.
typedef int32_t (*oal_timer_fn_t)(void* argument, uint32_t* next_interval);

// Opaque timer record; the handle is its address.
typedef struct oal_timer oal_timer_t;

// Starts a timer that calls `fn` at once and then every `interval` ms. 0;
// -200 interval below 10; -204 no memory; -202 the thread did not start.
int32_t oal_set_timer(uint32_t interval, oal_timer_fn_t fn, void* argument, oal_timer_t** handle);
// 0 when a running timer was told to stop (with one final call unless
// `skip_final_call`); 1 when there was no timer or its thread had ended,
// in which case the record is freed and the handle set to null.
int32_t oal_stop_timer(oal_timer_t** handle, int32_t skip_final_call);
// Stops every timer thread of the process and waits for them (at unload).
void oal_stop_all_timers(void);
}
