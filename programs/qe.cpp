// qe: the operator command tool. It hands its arguments to the runtime
// library's command-tool entry and turns the status into its exit code.
#include "qe_api.h"
#include "qe_api/src/base/exit_code.h"

int main(int argc, char** argv) {
    return tool_exit_code(
        QE_CMD(argc, argv, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}
