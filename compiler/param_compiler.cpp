#include "param_compiler.h"

#include "report.h"

// The parameter side is not part of this build yet: a run that asks for it
// fails openly instead of reporting success without output.
bool qe_create_code_parameter_files(const ParameterCompileOptions& options) {
    (void)options;
    report_msg("Parameter files can not be compiled by this build yet!", kSevError, -1);
    return false;
}
