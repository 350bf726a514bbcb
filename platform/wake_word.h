// Wake words: a 32-bit counter in memory shared between processes (a field
// of a record in a shared section) that a thread can sleep on until another
// process moves it on. The word only counts changes; its value means
// nothing by itself, so any start value will do.
#pragma once

#include <cstdint>

namespace platform {

// The word as it is now.
uint32_t load_wake_word(const uint32_t* word);

// Sleeps while the word still holds `seen`, for at most `timeout_ms` (0 or
// more). True when the word had moved on or a wake came (or a signal broke
// the sleep); false when the time passed. Read `seen` before looking at what
// the word guards, so that a change between the look and the sleep is not
// slept through.
bool wait_wake_word(const uint32_t* word, uint32_t seen, int timeout_ms);

// Moves the word on; its sleepers wake once woken (below).
void advance_wake_word(uint32_t* word);
// Wakes every process sleeping on the word.
void wake_word_sleepers(uint32_t* word);

}  // namespace platform
