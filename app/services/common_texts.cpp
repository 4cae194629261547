// Texts that several screens share.
#include "services/language.h"

namespace app {
namespace {
const TextTable kCommonTexts{
    {"app.title", "Quorvale Sentrim", "Quorvale Sentrim"},
    {"nav.home", "Home", "الرئيسية"},
    {"nav.network", "Network", "الشبكة"},
    {"nav.logs", "Logs", "السجلات"},
    {"nav.settings", "Settings", "الإعدادات"},
    {"nav.about", "About", "حول البرنامج"},
};
} // namespace
} // namespace app
