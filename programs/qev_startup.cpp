// qev_startup: the node starter. It runs the command tool with -startup and
// its own arguments (an application and an instance, both optional).
#include <vector>

#include "qe_api.h"
#include "qe_api/src/base/exit_code.h"

int main(int argc, char** argv) {
    std::vector<char*> args;
    char startup_switch[] = "-startup";
    args.push_back(argv[0]);
    args.push_back(startup_switch);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    return tool_exit_code(QE_CMD(static_cast<int>(args.size()) - 1, args.data(), 0, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr));
}
