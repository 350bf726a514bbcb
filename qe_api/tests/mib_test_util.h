// A MIB laid out in process memory, for tests of the record and table code.
#pragma once

#include <cstdint>
#include <vector>

#include "mib/mib_view.h"

struct MemoryMib {
    explicit MemoryMib(const MibCounts& counts)
        : memory((mib::total_size(counts) + 7) / 8, 0), view(mib::MibView::Build(memory.data(), counts)) {
        view.header()->Init(counts, static_cast<int32_t>(mib::total_size(counts)));
    }
    static MibCounts Small(int32_t messages = 8) {
        MibCounts c;
        c.subsystems = 3;
        c.processes = 4;
        c.parameters = 5;
        c.messages = messages;
        c.definitions = 10;
        c.registers = 2;
        c.config_size = 64;
        return c;
    }
    // The counts of a MIB whose configuration names none (no configuration area).
    static MibCounts Defaults() {
        MibCounts c;
        c.subsystems = 30;
        c.processes = 200;
        c.parameters = 1000;
        c.messages = 500;
        c.definitions = 10;
        c.registers = 2;
        c.config_size = 0;
        return c;
    }
    std::vector<uint64_t> memory;
    mib::MibView view;
};
