// Program-wide settings of the definition compiler (both builds): names,
// version, file extensions, widths and reporting mode. One instance per run.
#pragma once

#include <string>

struct QevSettings {
    std::string program_name = "qev";
    std::string program_title = "Corvane Definition Compiler";
    std::string version_text;  // filled from the build's version at start
    std::string c_source_ext = ".c";
    std::string c_header_ext = ".h";
    std::string java_ext = ".java";
    std::string ovo_template_ext = ".dat";
    std::string dsi_spec_ext = ".spec";
    std::string mwa_alarm_ext = ".alarm";
    std::string application_name;
    int line_width = 79;
    int java_descr_width = 79;
    bool quiet = false;
    bool silent = false;
    bool ide_mode = false;
    std::string base_number_variable = "QEV_MSG_BASE_NUMBERS";
    std::string data_source_placeholder = "<data_source>";
};

// Names written into generated Java code.
inline constexpr const char* kProductShortName = "QEV";
inline constexpr const char* kJavaAuthor = "Corvane definition compiler";
inline constexpr const char* kJavaPackagePrefix = "com.corvane";  // of the framework's Java runtime

// Fixed extensions.
inline constexpr const char* kParamFileExt = ".pmf";
inline constexpr const char* kMsgFileExt = ".pmsg";
inline constexpr const char* kMmfFileExt = ".mmf";
inline constexpr const char* kMdfFileExt = ".mdf";
inline constexpr const char* kAtfFileExt = ".atf";

// The run's settings; the first call sets them to their initial values.
QevSettings& qev_settings();

// Puts every setting back to its initial value (a new run in the same process).
void qev_reset_settings();
