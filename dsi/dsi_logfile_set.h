// A DSI logfile set as the DSI program sees it: its file names, class
// specifications written from the template, metric texts, the DSI tools run
// on it, the import of a parameter report and the removal of the set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsi/dsi_settings.h"
#include "platform/command_line.h"

class CDsiLogfileSet {
  public:
    explicit CDsiLogfileSet(const DsiSettings* settings) : settings_(settings) {}
    virtual ~CDsiLogfileSet() = default;

    // Base path B (also %DSI_LOG_SET%) and, for the local set, its name.
    std::string base_path;
    std::string set_name;

    // Result codes of WriteSpecFile.
    enum { kSpecWritten = 0, kSpecExists, kSpecNoTemplate, kSpecNotOpened, kSpecNotWritten };

    // The steps of logging a class's metrics, each failing with its own
    // result: preparing the class (template, spec file, sdlcomp), then
    // writing the metric file and running dsilog on it.
    enum Result : int {
        kDone = 0,
        kTemplateNotOpened = 1,
        kSpecNotCreated = 2,
        kSpecFileNotWritten = 3,
        kSdlcompFailed = 4,
        kDsilogFailed = 5,
        kMetricNotOpened = 6,
        kMetricNotWritten = 7,
    };
    // Results of ImportMetricFile: its own two, then those of
    // LogClassMetrics from kTemplateNotOpened to kDsilogFailed shifted by
    // kImportShift.
    enum ImportResult : int { kImported = 0, kImportNotRead = 1, kImportErrorAnswer = 2 };
    static constexpr int kImportShift = 2;

    bool RootExists();
    bool HasClassFile(const std::string& cls) const;
    bool KnowsClass(const std::string& cls);
    int NextClassNumber();
    int WriteSpecFile(const std::string& path, const std::string& cls, bool short_spec);
    // kDone, or kTemplateNotOpened through kSdlcompFailed.
    Result PrepareClass(const std::string& cls);
    // As PrepareClass, or kDsilogFailed, kMetricNotOpened, kMetricNotWritten.
    virtual Result LogClassMetrics(const std::string& text, const std::string& cls);
    // As PrepareClass, or kDsilogFailed when the piped command failed.
    Result PipeToDsilog(const std::string& command, const std::string& cls);
    // False for a line that is no metric line.
    bool ParseMetricLine(const std::string& line, std::string* cls, std::string* text) const;
    // kImported, kImportNotRead, kImportErrorAnswer, or a LogClassMetrics
    // result up to kDsilogFailed plus kImportShift.
    int ImportMetricFile(const std::string& path);
    // The sdlutil status (0 when the root was never seen).
    int Remove();
    // Removes the report output, then the set.
    int Clean();

    std::string FileName(const std::string& cls, const char* suffix) const;
    std::string SpecFile(const std::string& cls, bool short_spec) const;
    std::string MetricReportFile() const { return base_path + "_all_metrics.txt"; }

    int last_command_status = 0;
    // The last command run was stopped because the program ends.
    bool last_run_stopped = false;
    int error_number = 0;
    std::string failed_path;
    std::string failed_command;
    const std::vector<std::string>& classes() const { return classes_; }

    // Runs a configured command text with the set's values; its status, -1
    // when it cannot be started. `shown` receives the text as run.
    int RunTool(const std::string& text, const platform::CommandValues& values, std::string* shown);

  protected:
    const DsiSettings* settings_;

  private:
    int next_class_ = 100;
    bool scanned_ = false;
    std::vector<std::string> classes_;
    bool root_exists_ = false;
};

// The judgment of a collection result for the log (shared by local and node
// collections): logs the failure with the set's error fields.
void LogSetFailure(const CDsiLogfileSet& set, int prepare_code, const std::string& command_shown);
