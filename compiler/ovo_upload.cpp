/*
 * Runs the command that adds one generated template file to the server and turns the outcome into
 * a status and a message. upload_template_file takes its command from the configured environment
 * variable. That command is split into a pipeline, with the file path and group put in for their
 * placeholders. Without the variable, it builds the tool's argument list itself from the path
 * found in PATH. The shown text only goes into failure messages. Success or failure is judged from
 * the return of run_command and from a marker text in the collected output.
 */
#include "ovo_upload.h"

#include <cstring>

#include "platform/command_line.h"
#include "platform/command_runner.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace {

constexpr const char* kToolName = "importpolicies";
constexpr const char* kCommandVariable = "QEV_ITO_ADD_TEMPLATE_CMD";
constexpr const char* kImportFailed = "Import failed!";

std::string failure(const std::string& command, const std::string& reason) {
    return "Add template command (" + command + ") failed, reason (" + reason + ")";
}

}  // namespace

std::string find_importpolicies() { return platform::find_program(kToolName); }

int upload_template_file(std::string& result, const std::string& file_path, const std::string& group) {
    // An unset or empty variable selects the built-in tool command below.
    const std::string configured = platform::env_get_or(kCommandVariable, "");
    std::vector<std::vector<std::string>> pipeline;
    platform::RunOptions options;
    std::string shown;  // the command line as the messages show it
    if (!configured.empty()) {
        platform::CommandValues values;
        values.inside = {{"%FILENAME%", file_path}, {"%GROUP%", group}};
        // One scan, as the command's words get them: a value is never scanned again.
        shown = platform::substitute_values(configured, values);
        platform::SplitCommand split;
        std::string error;
        if (platform::split_command_line(configured, values, split, error) != 0) {
            result += failure(shown, error);
            return 1;
        }
        pipeline = std::move(split.pipeline);
        options = std::move(split.options);
    } else {
        // Only for messages: the pipeline passes path and group as separate words, so the quotes
        // here never reach the tool.
        shown = std::string(kToolName) + " /f \"" + file_path + "\" /g \"" + group + "\"";
        const std::string tool = find_importpolicies();
        if (tool.empty()) {
            result += failure(shown, platform::error_text(ENOENT));
            return 1;
        }
        pipeline.push_back({tool, "/f", file_path, "/g", group});
    }
    // Output is captured only when the split command named no output file, so a redirection in the
    // configured command is kept.
    options.capture = options.output_file.empty();
    platform::RunResult run;
    const int rc = platform::run_command(pipeline, options, run);
    // A negative return carries a negated errno. A positive exit status is not treated as failure
    // here; only the output text decides below.
    if (rc < 0) {
        result += failure(shown, platform::error_text(-rc));
        return 1;
    }
    result += run.output;
    // The search covers all of result, including text it held before this call. On a match the
    // whole of result is replaced by a failure message that wraps it.
    if (result.find(kImportFailed) != std::string::npos) {
        result = failure(shown, result);
        return 1;
    }
    return 0;
}
