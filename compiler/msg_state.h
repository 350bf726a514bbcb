// Settings, counters and containers of the message compiler, program-wide,
// set by its driver and read by the reader and the generators.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "output_files.h"
#include "qe_km_evt.h"

struct MessageCompilerState {
    bool run_ok = true;
    int errors = 0;
    int warnings = 0;
    int messages_read = 0;

    bool c_and_mdf = false;  // MDF file and C header output
    bool mdf_wanted = true;
    bool c_header_wanted = true;
    bool documentation = false;
    bool doc_numbers = false;  // message numbers in the documentation
    bool java = false;
    std::string java_package;
    std::string java_version;
    bool lower_case_names = false;
    bool ovo_templates = false;
    std::string template_name;         // -n
    std::string template_description;  // -des
    bool group = false;                // -grp: a template-group file
    bool upload = false;               // add each template file to the OVO server
    std::string output_name;
    std::string output_dir;  // ends with '/' or is empty
    std::string mdf_dir;     // ends with '/' or is empty

    std::string subsystem_word = "subsystem";

    Event_List list;
    // Symbols of the current output set; a second definition is an error.
    std::set<std::string> symbols;
    // The magnitude of every message number of the run, with its symbol.
    std::unordered_map<int64_t, std::string> numbers;

    // The reader's view of the selected outputs.
    bool list_outputs() const { return c_and_mdf || java || ovo_templates; }
    bool numbered() const { return list_outputs() || doc_numbers; }
    bool any_output() const { return c_and_mdf || documentation || java || ovo_templates; }
};

MessageCompilerState& msg_state();
// Back to the initial state (the entry of the driver calls it).
void reset_msg_state();

// Counts and reports an error / a warning of the message compiler.
void msg_error(const std::string& text, int line);
void msg_warning(const std::string& text, int line);

// Base part of a source name: the text after its last "]", else ">", else
// "/" or "\", else ":"; else the whole name.
std::string source_base_part(const std::string& name);
// The base part up to its first "."; lower-cased when asked.
std::string source_stem(const std::string& name, bool lower_case);

// Creates an output file (replacing one); on failure reports "Can not create
// file ...", counts the error and clears the run-ok flag.
bool open_output_file(OutputStream& out, const std::string& path);
// Closes an output file; a write that failed (reported by the stream) counts
// as an error and fails the run. False then.
bool close_output_file(OutputStream& out);

// Generators of the message compiler.
struct MessageSet;
struct GeneratedBy;
// The current output set as records, and the banner text of its files.
MessageSet collect_messages();
GeneratedBy generated_by();

void write_mdf_and_c_header(const std::string& source_name);
void write_java_message_class(const std::string& source_name);
