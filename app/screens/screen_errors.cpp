#include "screens/screen_errors.h"

#include "services/error_hooks.h"

namespace app {

void reportScreenError(std::exception_ptr error)
{
    ErrorHooks::instance().handleUncaught(nullptr, error);
}

} // namespace app
