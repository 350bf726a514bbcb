// Registered objects in one process: yotRegister with yotDeregister, and
// yotPoll, with 1 and with 1,000 objects of the process live (the object
// list is searched by key). The process attaches by its first registration,
// in an installation of its own.
//
// Run: build/bench/yot_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qe_api.h"
#include "tests/support/temp_installation.h"

namespace {

std::vector<std::string>& live() {
    static std::vector<std::string> keys;
    return keys;
}

// Registers or deregisters objects until `count` are live.
void keep_live(size_t count) {
    std::vector<std::string>& keys = live();
    while (keys.size() < count) {
        char key[64];
        int32_t size = sizeof key;
        if (yotRegister(nullptr, "BENCH", "LIVE", 0, nullptr, key, &size) != 0) std::abort();
        keys.emplace_back(key);
    }
    while (keys.size() > count) {
        yotDeregister(0, keys.back().c_str());
        keys.pop_back();
    }
}

void BM_RegisterDeregister(benchmark::State& state) {
    keep_live(static_cast<size_t>(state.range(0)));
    char key[64];
    for (auto _ : state) {
        int32_t size = sizeof key;
        if (yotRegister(nullptr, "BENCH", "REQUEST", 30, nullptr, key, &size) != 0) {
            state.SkipWithError("yotRegister failed");
            break;
        }
        yotDeregister(0, key);
    }
}
BENCHMARK(BM_RegisterDeregister)->Arg(1)->Arg(1000);

void BM_Poll(benchmark::State& state) {
    keep_live(static_cast<size_t>(state.range(0)));
    // The newest object: the last one a lookup by key reaches.
    const std::string key = live().back();
    for (auto _ : state) yotPoll(30, key.c_str());
}
BENCHMARK(BM_Poll)->Arg(1)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
    corvane_test::TempInstallation install({"tmp", "ipc", "services"});
    install.write("registry.reg", "Windows Registry Editor Version 5.00\n");
    install.set_env("QEV_APPL_NAME", "YB" + std::to_string(getpid() % 100000));
    install.set_env("QEV_LOG_TO_STDOUT", "NO");
    install.set_env("QEV_LOG_DIR", install.path("tmp"));
    install.set_env("QEV_REGISTER", "1100");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keep_live(0);
    qe_exit(0);
    return 0;
}
