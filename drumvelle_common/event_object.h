// Events as they travel from a managed process through the MIB to the
// monitor, the agent and proxy program and an EMS.
//
// An EventObject holds up to 19 numbered fields and converts them to and
// from two text forms: the compact form ("Ev1;...") that other processes
// read, and the descriptive form (" EvD1;...") written only to logs. The
// compact text comes from other processes and from the network, so the
// parser bounds every length by the text that remains; a text that does not
// parse leaves the event invalid.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "drumvelle_common/message_types.h"
#include "drumvelle_common/op_string.h"

// Event classes (index into the class-name table).
enum : int32_t {
    kEvClassErroneous = 0,
    kEvClassUnknown = 1,
    kEvClassAlarm = 2,
    kEvClassInformation = 3,
    kEvClassWarning = 4,
    kEvClassStatusCode = 5,
    kEvClassMibStart = 6,
    kEvClassProcInit = 7,
    kEvClassProcExit = 8,
    kEvClassProcDelete = 9,
    kEvClassProcMode = 10,
    kEvClassProcWait = 11,
    kEvClassClassInit = 12,
    kEvClassClassExit = 13,
    kEvClassClassDelete = 14,
    kEvClassZepStart = 15,
    kEvClassProxyInit = 16,
    kEvClassProxyExit = 17,
    kEvClassProxyClass = 18,
    kEvClassAgentInit = 19,
    kEvClassAgentExit = 20,
    kEvClassAgentLost = 21,
    kEvClassFatal = 22,
    kEvClassSuccess = 23,
    kEvClassDebug = 24,
};

// A list of indexed string and integer elements kept as one text:
// "ts:" then elements "<index>s<length>-<text>;" or "<index>i<length>-<digits>;"
// in ascending index order.
class TaggedStringList : public OpString {
  public:
    TaggedStringList();
    TaggedStringList(const TaggedStringList& other) = default;
    TaggedStringList& operator=(const TaggedStringList& other) = default;
    ~TaggedStringList() override;

    void Clear();
    bool IsValid() const;  // the text starts with "ts:"
    bool IsEmpty() const;  // the text is exactly "ts:"
    // True when the text is a list whose every element is well formed.
    bool IsWellFormed() const;

    // 1 when an element of that index was replaced, 0 when added, -1 when the
    // list is not valid.
    int32_t SetString(int32_t index, const char* text);
    int32_t SetInt(int32_t index, int32_t value);

    // out = "ts:" + the element; 0, 2 when absent, -1 when the list is not valid.
    int32_t GetElement(int32_t index, OpString& out) const;
    // 0 and the value; -1 when the list is not valid or the element has the
    // other type; 2 when absent. The out argument is written only on success.
    int32_t GetString(int32_t index, OpString& out) const;
    int32_t GetInt(int32_t index, int32_t& out) const;
    // The string value; empty when absent or not a string.
    OpString StringAt(int32_t index) const;

  private:
    int32_t Put(int32_t index, char type, std::string_view value);
};

class EventObject {
  public:
    EventObject();
    explicit EventObject(int32_t message_type);
    explicit EventObject(const char* text);
    EventObject(const EventObject& other) = default;
    EventObject& operator=(const EventObject& other) = default;
    virtual ~EventObject();

    void Reset(bool clear_texts);
    virtual bool IsValid();
    virtual OpString SourcePath() const;

    void SetAppl(const OpString& text) { appl = text; }
    void SetApplInst(const OpString& text) { appl_inst = text; }
    void SetSubsys(const OpString& text) { subsys = text; }
    void SetProcName(const OpString& text) { proc_name = text; }
    void SetOriginNode(const OpString& text) { origin_node = text; }
    const OpString& Appl() const { return appl; }
    const OpString& ApplInst() const { return appl_inst; }
    const OpString& Subsys() const { return subsys; }
    const OpString& ProcName() const { return proc_name; }
    const OpString& OriginNode() const { return origin_node; }

    // Timestamp text "YYYY-MM-DD,hh:mm:ss,mmm" of a local calendar time.
    void SetTimestamp(time_t when, int32_t milliseconds);
    void SetTimestamp(const struct tm& local, int32_t milliseconds);
    // The timestamp text as given (events converted from other forms).
    void SetTimestampText(const char* text) { timestamp = text; }
    void SetStatusCodeClass(const char* symbol);

    void SetDomainPrefix(const char* text);
    void SetMMSuffix(const char* text);
    OpString GetDomainPrefix() const;
    OpString GetMMSuffix() const;
    // 1, or -1 when the catalogue is empty.
    int32_t ApplyMMSuffix(const char* suffix);

    // Commands and responses: the consumer id (subclass element 1) and the
    // more-parts flag (subclass element 2 equal to 1).
    int32_t GetConsumerId() const;
    void SetConsumerId(int32_t id);
    bool HasMoreParts() const;
    void SetMoreParts(bool more);

    // The class name the event filter compares and logs show.
    OpString ClassName() const;

    // Compact or descriptive text; "Not a valid event object" for type 0.
    OpString Text(bool descriptive) const;
    // The same text in a new array that the caller releases with free();
    // the empty text for type 0. Null only when memory is exhausted.
    char* NewText(bool descriptive) const;
    // 0, or -1 with an empty text for type 0.
    int32_t Write(OpString& out, bool descriptive) const;

    // 0; -1 not an event text; -2 a descriptive text ("EvD1;"); -3 a field
    // number outside 1..19 was met.
    int32_t Parse(const char* text);

    int32_t msg_type = 0;
    int32_t proc_inst = 0;
    int32_t facility = 0;
    int32_t pid = 0;
    OpString origin_node;
    char severity = 0;
    OpString catalogue;
    int32_t event_class = kEvClassUnknown;
    OpString mmf_class;  // message-file event class: the status code's symbol
    OpString message;
    OpString timestamp;
    uint8_t valid = 1;
    TaggedStringList subclass_data;
    TaggedStringList dynamic_data;

  private:
    OpString appl;
    OpString appl_inst;
    OpString subsys;
    OpString proc_name;
};

// Events the monitor builds itself (severity C).
class ControlEvent : public EventObject {
  public:
    ControlEvent();
    explicit ControlEvent(const EventObject& other);
    bool IsValid() override;
};

// A control event of one class (or of two: a process class and its proxy
// twin). kSetsClass: the default constructor sets the class; otherwise the
// builder of the event does.
template <int32_t kClass, int32_t kAltClass = -1, bool kSetsClass = false>
class ControlEventOf : public ControlEvent {
  public:
    ControlEventOf() {
        if (kSetsClass) event_class = kClass;
    }
    explicit ControlEventOf(const EventObject& other) : ControlEvent(other) {}
    bool IsValid() override { return ControlEvent::IsValid() && (event_class == kClass || event_class == kAltClass); }
};

using MibStartEvent = ControlEventOf<kEvClassMibStart, -1, true>;
using ProcInitEvent = ControlEventOf<kEvClassProcInit, kEvClassProxyInit>;
using ProcExitEvent = ControlEventOf<kEvClassProcExit, kEvClassProxyExit>;
using ProcDeleteEvent = ControlEventOf<kEvClassProcDelete, -1, true>;
using ProcModeEvent = ControlEventOf<kEvClassProcMode>;
using ClassInitEvent = ControlEventOf<kEvClassClassInit>;
using ClassExitEvent = ControlEventOf<kEvClassClassExit>;
using ClassDeleteEvent = ControlEventOf<kEvClassClassDelete, -1, true>;
using AgentLostEvent = ControlEventOf<kEvClassAgentLost, -1, true>;

bool event_valid_severity(char severity);
bool event_severity_passes(char level, char severity);
int32_t event_class_of_severity(char severity);
const char* event_class_name(int32_t event_class);
const char* event_field_name(int32_t number);
const char* op_message_type_name(int32_t type);
