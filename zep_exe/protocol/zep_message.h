// ZepMessage: one agent-proxy protocol message, the payload of a data frame.
//
// Encoded text: "<version>;<service>;<count>;" then per field "<type>;<id>;"
// and for type 1 "<value>;", for type 2 "<length>;<bytes>;". The parser
// trusts nothing it reads: numbers must fit 32 bits, a string length must
// be 0 or more and fit in the bytes left, and a field count must fit in
// the bytes left. Not thread-safe; a message lives for one send or receipt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OpString;

// Service ids.
enum ZepService : int32_t {
    kZepOldEvent = 100,
    kZepEvent = 101,
    kZepCommand = 200,
    kZepCommandResponse = 201,
    kZepNoop = 300,
    kZepEventOn = 500,
    kZepEventOff = 501,
    kZepGotEventOn = 502,
    kZepUpdateNodeName = 504,
    kZepUpdateNodeNameConnect = 505,
    kZepRefreshView = 600,
    kZepAgentDisconnecting = 700,
    kZepDisconnect = 701,
};

// Field ids (scoped by service; 500 is also the reason text of service 700).
enum ZepField : int32_t {
    kFldConsumerId = 180,
    kFldEventMode = 190,
    kFldDisconnectReason = 191,
    kFldNodeSource = 200,
    kFldAgentVersion = 203,
    kFldEventText = 500,
    kFldEventClass = 501,
    kFldEventSeverity = 502,
    kFldEventCatalogue = 504,
    kFldEventArgs = 505,
    kFldEventOrigin = 506,
    kFldEventExtra = 507,
    kFldEventStringRepr = 530,
    kFldCommand = 600,
    kFldCmdResponse = 601,
    kFldLastPart = 602,
    kFldMoreParts = 603,
};

constexpr int kZepFieldInteger = 1;
constexpr int kZepFieldString = 2;

// Parse errors.
constexpr int kZepErrorVersion = 1;
constexpr int kZepErrorServiceId = 2;

class ZepMessage {
  public:
    ZepMessage() = default;
    virtual ~ZepMessage() = default;

    // Empties the text, sets version 1 and the service id.
    void set_service(int32_t id);

    void add_int(int32_t id, int32_t value);
    void add_string(int32_t id, const char* value);
    void add_string(int32_t id, const OpString& value);
    void add_string(int32_t id, const std::string& value);
    // The general forms; a 4-byte field holds the value in host order.
    void add_raw(int type, int32_t id, size_t length, const void* bytes);
    void add_4byte(int type, int32_t id, int32_t value);
    // Deletes the first field with the id; false when none.
    bool remove_field(int32_t id);

    // The encoded text (built on first use after a change) and its length.
    const char* text();
    size_t length();

    // Appends the parsed fields; true on success. error() tells a bad
    // version (1) or service id (2); fields parsed before a failure stay.
    bool parse(const char* bytes, size_t length);

    // False when no field has the id; the value of the first one otherwise.
    bool get_string(int32_t id, OpString& out) const;
    bool get_string(int32_t id, std::string& out) const;
    bool get_int(int32_t id, int32_t& out) const;

    int32_t service_id() const { return service_; }
    int32_t version() const { return version_; }
    int error() const { return error_; }
    size_t field_count() const { return fields_.size(); }

  private:
    struct Field {
        int type;
        int32_t id;
        std::string value;  // the value bytes; 4 host-order bytes for an integer
    };
    const Field* find(int32_t id) const;
    bool read_number(int32_t& out);

    int32_t service_ = 0;
    int32_t version_ = 0;
    int error_ = 0;
    int32_t count_read_ = 0;
    std::string text_;
    bool text_valid_ = false;
    const char* cursor_ = nullptr;
    size_t left_ = 0;
    std::vector<Field> fields_;
};

// At most 256 bytes of a payload, printable ASCII kept and others as \xNN,
// for log lines about payloads that could not be parsed.
std::string zep_escape_payload(const char* bytes, size_t length);

// True when the capability table names `capability` (any case) with a
// minimum agent version of at most agent_version; *unknown is set when the
// table has no such name.
bool zep_has_capability(const char* capability, int32_t agent_version, bool* unknown);
