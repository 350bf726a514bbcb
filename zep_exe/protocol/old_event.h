// Events of agents that speak the older protocol: service 100 carries an
// event as separate text fields (catalogue, class name, node path, severity,
// message text, tab-separated arguments). The proxy turns such a message
// into an EventObject carrying what a current agent's event carries.
//
// The fields come from the network: every field is read within the bytes
// received (string_view bounds), numbers are read with a width limit and
// held to 32 bits, and nothing is scanned past a field's end.
#pragma once

#include "drumvelle_common/event_object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The fields of one service-100 message; node is the peer's name.
struct OldEventFields {
    std::string_view node;
    std::string_view catalogue;   // field 504
    std::string_view class_text;  // field 501
    std::string_view origin;      // field 506
    std::string_view severity;    // field 502, first character used
    std::string_view text;        // field 500
    std::string_view arguments;   // field 505
};

// The event the message stands for; a conversion never fails. Control
// events come as their ControlEvent form, so that their validity checks
// their class.
std::unique_ptr<EventObject> zep_convert_old_event(const OldEventFields& in);

// The index of the first of the 25 class names equal to the text (case
// matters); 0 when none is.
int32_t zep_event_class_of_name(std::string_view name);

// True for negative classes, mibStart (6) to agentLost (21) and above 24.
bool zep_is_framework_control_class(int32_t event_class);

// The process mode named at the start of the message text behind the first
// occurrence of `prefix`; 0 when the prefix is missing or no mode name follows.
int32_t zep_mode_in_message(std::string_view prefix, const EventObject& event);

// The first two subclass values of an event text embedded in `text` behind
// "Ev;1-3;18-": the first as text, the second as a number (0 when absent).
void zep_embedded_subclass_values(std::string_view text, std::string& first, int32_t& second);
