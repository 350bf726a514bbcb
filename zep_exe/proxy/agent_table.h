// The proxy's agent records and tables: the record of one agent and its
// status, the agent table keyed by (node name, socket key), the map from the
// global command ids handed to agents back to the issuing processes, the
// broadcast ids, the text forms of a record (LIST AGENTS lines, trace dump)
// and the proxy's named thread lock.
//
// Socket key: the connection's socket when ZEP_ALLOW_MULTI_NODE_AGENTS is
// true, else -1. With -1 a node name maps to one record; with a socket the
// name together with that socket is the key.
//
// Threads: the polling thread and the command thread both use the tables;
// every operation, and every use of a record pointer, happens under the
// proxy lock (ProxyLock). CommandMap::look_up takes the lock itself.
// Record pointers are valid only until the next insertion, removal, rename
// or growth.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "drumvelle_common/op_string.h"
#include "drumvelle_common/thread_lock.h"
#include "zep_exe/proxy/hash_table.h"

class Tcp_cnx_client_srv;

// The proxy's status of an agent; agent_status_text gives the text that
// every listing prints.
enum AgentStatus : int32_t {
    Nostatus = 0,
    Pending = 1,
    Connected = 2,
    Disconnected = 3,
    Lost = 4,
    Disconnecting = 5,
};

// "Nostatus", "Pending", ...; "Unknown" for a value outside the list.
const char* agent_status_text(int32_t status);

// Longest node name the table keeps (names arrive from the network).
constexpr uint32_t kAgentNameMax = 255;
// True for a name of 1 to kAgentNameMax characters.
bool agent_name_acceptable(const char* name);

// Modes of an agent line.
enum AgentLineMode : int32_t {
    kAgentLineFull = 0,   // padded columns with both times
    kAgentLineBrief = 1,  // the name alone
    kAgentLineHash = 2,   // NAME#STATUS#CONNECT#LAST
};

// The record of one agent. Copying copies every field.
class AgentNode {
  public:
    // An empty record: no name, socket -1, Nostatus, no connection, version 2.
    AgentNode();
    // A record for a newly accepted connection: both times now, name and true
    // name `name`, the connection's socket (-1 without a connection), Pending,
    // version 2.
    AgentNode(const char* name, Tcp_cnx_client_srv* connection);

    // Sets the status; Disconnected and Lost also clear ready_announced.
    void set_status(AgentStatus status);
    // A Lost record reused by a new connection of the same key: it takes the
    // connection and its socket and becomes Pending.
    void attach_connection(Tcp_cnx_client_srv* connection);
    // The connection broke: Lost, no connection (the socket keeps its value).
    void mark_lost();

    // Appends the LIST AGENTS line of the record in the mode, with or without
    // the true name. Times are local; "(no time entry)" when not convertible.
    void agent_line(OpString& out, int32_t mode, bool true_names) const;

    time_t connect_time = 0;
    time_t last_message_time = 0;
    bool ready_announced = false;
    OpString name;
    OpString true_name;
    int32_t socket = -1;
    AgentStatus status = Nostatus;
    Tcp_cnx_client_srv* connection = nullptr;  // not owned
    int32_t agent_version = 2;
};

// Bucket hash of an agent key: the name, followed by the socket key in
// decimal when it is not -1, A-Z lowered, h = h * 32 + signed byte.
uint32_t agent_key_hash(const char* name, int32_t socket_key);

// ---- Command-id map: global command id -> local consumer ------------------

struct IntPair {
    int32_t key = 0;
    int32_t value = 0;
};
struct IntPairTraits {
    static int32_t key_of(const IntPair& item) { return item.key; }
    static uint32_t hash(int32_t key) { return static_cast<uint32_t>(key); }
    static bool matches(const IntPair& item, int32_t key) { return item.key == key; }
};

// Counted int -> int table, initial size 101.
class IntHashMap : public CountedHashTable<IntPair, int32_t, IntPairTraits> {
  public:
    static constexpr uint32_t kInitialSize = 101;
    IntHashMap() : CountedHashTable(kInitialSize) {}
    // When the key is present nothing changes (false); else stores the pair.
    bool Insert(int32_t key, int32_t value) { return CountedHashTable::Insert(IntPair{key, value}); }
    using CountedHashTable::Insert;
    // True when the key is present; Current() then reads its pair.
    bool Find(int32_t key) { return Probe(key); }
    const IntPair& Current() const { return EntryAt(CurrentPosition()).item; }
};

// The proxy's command map and id counter. Each id also remembers the
// connection it was sent on, so that only that connection's responses reach
// the issuer and the ids die with their connection.
class CommandMap {
  public:
    static constexpr int32_t kFirstCommandId = 1000;

    // Next global id: 1001, 1002, ..., 2147483646, then 1000, 1001, ...
    int32_t next_command_id();
    // Sets the id last handed out; next_command_id continues from it.
    void set_last_command_id(int32_t id) { next_id_ = id; }
    // An id to start from that the clock gives: ten ids a millisecond on,
    // around the whole range. A proxy that starts from it hands out ids its
    // predecessors did not, so that an answer an agent still gives to a
    // command of an ended proxy maps to none of a new proxy's commands.
    static int32_t clock_start();

    // Maps global id -> |consumer| for a command sent on `connection`;
    // an existing mapping of the id is removed first ("Removed key %d from
    // hash table", D). Caller holds the proxy lock.
    void map(int32_t global_id, int32_t consumer, const void* connection);
    // Takes the proxy lock. 0 with the consumer when the id is mapped and
    // (connection null, or the id went to `connection`); -1 with consumer 0
    // otherwise.
    int32_t look_up(int32_t global_id, int32_t* consumer, const void* connection = nullptr);
    // Removes the id; false when absent. Caller holds the proxy lock.
    bool forget(int32_t global_id);
    // Removes every id sent on the connection; the number removed. Their
    // consumers are appended to `consumers` when given. Caller holds the
    // proxy lock.
    int32_t forget_connection(const void* connection, std::vector<int32_t>* consumers = nullptr);
    // Records that an answer part of the id reported an error; whether one
    // did. Caller holds the proxy lock.
    void mark_failed(int32_t global_id);
    bool failed(int32_t global_id) const;

    uint32_t Count() const { return ids_.Count(); }
    const IntHashMap& ids() const { return ids_; }

  private:
    IntHashMap ids_;
    struct Sent {
        int32_t global_id;
        const void* connection;
        bool failed;
    };
    std::vector<Sent> sent_on_;
    int32_t next_id_ = kFirstCommandId;
};

// The global ids of requests sent to every agent, each with the connection
// it went to, kept until its last response part arrives or the connection
// goes. Caller holds the proxy lock.
class BroadcastIds {
  public:
    void add(int32_t global_id, const void* connection);
    // True when the id is held for that connection (any connection when
    // null); with `last_part` the id is removed.
    bool take(int32_t global_id, bool last_part, const void* connection = nullptr);
    bool remove(int32_t global_id);
    // Drops every id of the connection; the number dropped.
    int32_t drop_connection(const void* connection);
    void clear() { ids_.clear(); }
    size_t count() const { return ids_.size(); }

  private:
    std::vector<std::pair<int32_t, const void*>> ids_;
};

// ---- Agent table -----------------------------------------------------------

struct AgentKey {
    const char* name;
    int32_t socket_key;
};
// A record with the socket key it was stored under.
struct AgentEntryItem {
    AgentNode node;
    int32_t socket_key = -1;
};
struct AgentEntryTraits {
    static AgentKey key_of(const AgentEntryItem& item) { return AgentKey{item.node.name.CStr(), item.socket_key}; }
    static uint32_t hash(const AgentKey& key) { return agent_key_hash(key.name, key.socket_key); }
    static bool matches(const AgentEntryItem& item, const AgentKey& key);
};

// The agent table, initial size 23. Names compare without regard to case.
class NodeHashMap : public CountedHashTable<AgentEntryItem, AgentKey, AgentEntryTraits> {
  public:
    static constexpr uint32_t kInitialSize = 23;
    NodeHashMap() : CountedHashTable(kInitialSize) {}

    // True when a record matches; its last message time becomes now.
    bool Find(const char* name, int32_t socket_key);
    // Find, and the record in the table, or null.
    AgentNode* get_node_element(const char* name, int32_t socket_key);
    // Stores a copy under the key unless a record with the record's name and
    // the key exists (that one stays unchanged) or the name is not
    // acceptable (agent_name_acceptable). True when stored.
    bool Insert(const AgentNode& record, int32_t socket_key);
    using CountedHashTable::Insert;
    // Removes the record; false when absent.
    bool Remove(const char* name, int32_t socket_key);
    // Gives the record a new name (everything else kept) and stores it under
    // its new key. False
    // when absent, when the new name is not acceptable, or when another record
    // already holds the new name under that key.
    bool Rename(const char* old_name, int32_t socket_key, const char* new_name);
    // The same, the record then stored under new_socket_key (looked up with
    // it from then on).
    bool Rename(const char* old_name, int32_t socket_key, const char* new_name, int32_t new_socket_key);
    // Appends the trace dump, lines ending in CR LF.
    void Dump(OpString& out) const;

    // Calls fn for every active record in index order.
    void for_each(const std::function<void(AgentNode& record, int32_t socket_key)>& fn);
    void for_each(const std::function<void(const AgentNode& record, int32_t socket_key)>& fn) const;
    // Copies of the active records, sorted by name in ascending byte order
    // (equal names keep index order).
    std::vector<AgentNode> sorted_records() const;

    // Iteration over the entries in index order.
    void reset_iteration() { it_ = 0; }
    bool at_end() const { return it_ >= Size(); }
    bool current_active() const { return !at_end() && EntryAt(it_).state == kActive; }
    AgentNode* current_record() { return current_active() ? &entries_[it_].item.node : nullptr; }
    // Moves to the next active entry (or the end).
    void advance();

  private:
    uint32_t it_ = 0;
};

// ---- The proxy's named thread lock -----------------------------------------

// Creates "ZEPProxy_<pid>"; 0, or -1 after logging "Failed to create named
// proxy thread lock: %s" (L).
int32_t proxy_lock_create(uint32_t pid);
// Take and release; failures are logged (L) and otherwise ignored.
void proxy_lock_take();
void proxy_lock_release();
// Frees the name; 0 or -1 (logged).
int32_t proxy_lock_destroy();

// Scoped guard: takes the proxy lock for the block. The lock is recursive.
class ProxyLock {
  public:
    ProxyLock() { proxy_lock_take(); }
    ~ProxyLock() { proxy_lock_release(); }
    ProxyLock(const ProxyLock&) = delete;
    ProxyLock& operator=(const ProxyLock&) = delete;
};
