// Writers of the message compiler's MDF file, C header and Java class. Each
// takes the records of one output set and its own options and writes to a
// stream; none reads program-wide state.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qe_km_evt.h"

// The records of one output set, in reading order.
struct MessageSet {
    std::string subsystem;  // name written into the MDF header
    std::vector<qe_km_evt> messages;
};

// The "generated ... by ..." text of the file banners.
struct GeneratedBy {
    std::string program_name;
    std::string version;
    std::string date_time;
};

void write_mdf(std::ostream& out, const MessageSet& set, const std::string& file_name, const GeneratedBy& by);
void write_message_c_header(std::ostream& out, const MessageSet& set, const std::string& stem,
                            const std::string& header_name, const GeneratedBy& by);

struct MessageJavaOptions {
    std::string class_name;
    std::string package;  // empty: none
    std::string version;  // empty: none
    std::string subsystem_name;
    std::string subsystem_word;  // "subsystem" or "module"
    GeneratedBy by;
};
void write_message_java(std::ostream& out, const MessageSet& set, const MessageJavaOptions& o);

// The RTF document of one message file: its records as tables, sorted by
// facility, then code.
struct MessageRtfOptions {
    std::string subsystem_name;
    bool numbers = false;  // a row with each message's number
};
void write_rtf_header(std::ostream& os, const std::string& subsystem_name);
void write_message_rtf(std::ostream& out, const MessageSet& set, const MessageRtfOptions& o);
