// Reader of parameter-definition files (".pmf"): the head scan, then the
// body with its PARAMETER:, COMMAND:, FIELD: and PROC_DESCRIPTION: blocks.
// The reader returns records; it writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "param_defs.h"

// The records read so far (of one file, or of files merged into one output).
struct ParamRecords {
    std::vector<ParamDef> parameters;
    std::vector<CommandDef> commands;  // checked and counted, no output
    ProcDescription proc;
    bool proc_taken = false;  // a PROC_DESCRIPTION: was read for the current output
    std::string facility;     // facility in force at the end of the last file
};

// State of one run of the parameter compiler that lives across files.
struct ParamRunState {
    ParamDiagnostics diag;
    bool ok = true;
    std::string facility;  // set by FACILITY:, else the first file's subsystem
    std::string application_name;
    std::string subsystem_name;
    std::string file_name;   // the file being read; empty: text without a file
    int32_t help_base = -1;  // -1: no help ids
    int32_t dsi_class_number = -1;
    bool facility_line_seen = false;  // a FACILITY: line named the facility
    // DSI outputs are on: FACILITY: must name a DSI class (unless the
    // command line names it) and give its number (unless the command line does).
    bool dsi_mode = false;
    bool class_name_on_command_line = false;
    bool class_id_on_command_line = false;
};

// Longest line the reader takes, without its line end.
inline constexpr size_t kPmfMaxLine = 1023;
// Largest file the reader takes.
inline constexpr size_t kPmfMaxFileBytes = 64u * 1024u * 1024u;

// Reads one file into records: head scan, then the body. Errors are
// reported and counted and clear state.ok.
void read_pmf_file(const std::string& name, ParamRunState& state, ParamRecords& records);

// Reads the body of a file from text (the lines after its SUBSYSTEM:/MODULE:
// line); first_line is the number of the line before the text.
void parse_pmf_body(const std::string& text, int first_line, ParamRunState& state, ParamRecords& records);
