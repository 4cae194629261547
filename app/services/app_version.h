#pragma once

namespace app {

// The program's version and build number, as the cloud registration and
// the usage analytics report them.
inline constexpr char kAppVersion[] = "1.0.81.85";

} // namespace app
