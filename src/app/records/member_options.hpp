#pragma once

#include "base/json/codec.hpp"

namespace zarn::app::records {

// The member options the application records share.

// Takes the record's default when missing; null is a type error.
inline constexpr json::MemberOptions k_defaulted{.presence = json::Presence::defaulted};
// Missing or null reads as none, but the positional form must still hold the element.
inline constexpr json::MemberOptions k_optional{.presence = json::Presence::optional};
// As `k_optional`, and left out of the written record when none.
inline constexpr json::MemberOptions k_optional_omitted{.presence = json::Presence::optional,
                                                        .none = json::NoneForm::omitted};

}  // namespace zarn::app::records
