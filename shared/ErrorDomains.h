#pragma once

// The error domain of the commissioning engine's own errors. The controller's bring-up and the
// trust roots report in it too, and JavaScript and the error classification branch on it.
namespace corvana {

inline constexpr const char* kMatterCommissionerErrorDomain = "MatterCommissioner";

}  // namespace corvana
