// Matching peer addresses against the configured addresses and blocks.
#include "zep_exe/net/peer_allow_list.h"

#include <cstdlib>

namespace {

// Dotted IPv4 text to a host-order value; false for anything else.
bool parse_address(const std::string& text, uint32_t* out) {
    uint32_t value = 0;
    int parts = 0;
    size_t at = 0;
    while (parts < 4) {
        size_t digits = 0;
        uint32_t part = 0;
        // The three-digit cap stops "1234.0.0.1" after "123". The next character is then '4'
        // rather than a dot, so the address is rejected.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            part = part * 10 + static_cast<uint32_t>(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || part > 255) return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
    }
    if (at != text.size()) return false;
    *out = value;
    return true;
}

}  // namespace

bool PeerAllowList::parse(const std::string& text, std::string* bad) {
    blocks_.clear();
    std::vector<Block> blocks;
    size_t at = 0;
    while (at < text.size()) {
        // Any separator ends an entry. A run of separators, as in "a,  b", produces empty entries,
        // which are skipped.
        size_t end = text.find_first_of(",; \t", at);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(at, end - at);
        // After the last entry, at becomes size()+1, which also ends the loop.
        at = end + 1;
        if (entry.empty()) continue;
        size_t slash = entry.find('/');
        std::string address = entry.substr(0, slash);
        int bits = 32;
        if (slash != std::string::npos) {
            std::string length = entry.substr(slash + 1);
            bool digits =
                !length.empty() && length.size() <= 2 && length.find_first_not_of("0123456789") == std::string::npos;
            bits = digits ? std::atoi(length.c_str()) : -1;
        }
        uint32_t network = 0;
        if (bits < 0 || bits > 32 || !parse_address(address, &network)) {
            if (bad) *bad = entry;
            return false;
        }
        uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        blocks.push_back({network & mask, mask});
    }
    // The new blocks are built locally and moved in only on success. On failure blocks_ stays as
    // the clear above left it, empty.
    blocks_ = std::move(blocks);
    return true;
}

bool PeerAllowList::allows(const std::string& address) const {
    // An empty list allows any text, even text that is not an address.
    if (blocks_.empty()) return true;
    uint32_t value = 0;
    // Once the list has entries, a peer text that is not dotted IPv4 never matches.
    if (!parse_address(address, &value)) return false;
    for (const Block& block : blocks_)
        if ((value & block.mask) == block.network) return true;
    return false;
}
