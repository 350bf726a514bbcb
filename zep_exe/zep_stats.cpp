#include "zep_exe/zep_stats.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "qe_api.h"

namespace {

struct Stat {
    qe_prmdef_t def;
    bool counter;
};

// Defined once on the main thread before other threads run; updates come
// from the polling and the command thread, so each update takes the mutex.
std::vector<Stat>& stats() {
    static std::vector<Stat> all;
    return all;
}
std::mutex g_stats_mutex;

Stat* find(const char* name) {
    for (Stat& s : stats())
        if (std::strcmp(s.def.name, name) == 0) return &s;
    return nullptr;
}

}  // namespace

void zep_define_stats(ZepRole role) {
    std::lock_guard<std::mutex> hold(g_stats_mutex);
    stats().clear();
    const ZepStatParam* params = role == ZepRole::kProxy ? kZepProxyParams : kZepAgentParams;
    size_t count = role == ZepRole::kProxy ? std::size(kZepProxyParams) : std::size(kZepAgentParams);
    stats().reserve(count);
    for (size_t i = 0; i < count; ++i)
        stats().push_back(
            Stat{{params[i].name, params[i].counter ? qe_numberof : qe_quantity, 0, -1}, params[i].counter});
    for (Stat& s : stats()) qe_getprmid(&s.def);
}

void zep_stat_add(const char* name, int32_t delta) {
    std::lock_guard<std::mutex> hold(g_stats_mutex);
    Stat* s = find(name);
    // A counter's update adds one whatever the value.
    for (int32_t i = 0; s != nullptr && s->def.id >= 0 && i < delta; ++i) qe_updateprm(&s->def, 1);
}

void zep_stat_set(const char* name, int32_t value) {
    std::lock_guard<std::mutex> hold(g_stats_mutex);
    Stat* s = find(name);
    if (s != nullptr && s->def.id >= 0) qe_updateprm(&s->def, value);
}
