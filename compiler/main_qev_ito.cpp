// The definition compiler built for HP OpenView Operations, qev_ito.
#include <string>
#include <vector>

#include "qev_ito_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return qev_ito_run(args);
}
