// The peers a server keeps: IPv4 addresses and CIDR blocks, written as a
// list split at commas, semicolons and blanks ("127.0.0.1, 10.1.0.0/16").
// An empty list allows every peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PeerAllowList {
  public:
    // Replaces the list. False (and the list left empty) when an entry is
    // not an address or block; `bad` then names it.
    bool parse(const std::string& text, std::string* bad);
    // True when the list is empty or holds the dotted address.
    bool allows(const std::string& address) const;
    bool empty() const { return blocks_.empty(); }

  private:
    struct Block {
        uint32_t network;  // host order
        uint32_t mask;
    };
    std::vector<Block> blocks_;
};
