// Conversion flags of fixed-width fields.
#include "drumvelle_common/fixed_string.h"

#include <type_traits>

#include "drumvelle_common/str_util.h"

// Fields are laid into shared-memory records: exactly N bytes, copied as bytes.
static_assert(sizeof(FixedString<15>) == 15 && alignof(FixedString<15>) == 1);
static_assert(std::is_trivially_copyable_v<FixedString<92>>);
static_assert(std::is_standard_layout_v<FixedString<92>>);

void fixed_apply_text_flags(char* text, int flags) {
    if (text == nullptr) return;
    if (flags & kFixedTrim) str_trim(text);
    if (flags & kFixedCollapse) str_collapse_space(text);
    if (flags & kFixedNoSpace) str_remove_space(text);
    if (flags & kFixedTrimRight) str_trim_right(text);
    if (flags & kFixedUpper) str_to_upper(text);
    if (flags & kFixedLower) str_to_lower(text);
}
