// Errors as the screens show them: the services' English texts as they
// are in English, translated in Arabic with what comes from outside kept.

#include "screens/screen_errors.h"
#include "services/process_manager.h"

#include "screen_test_env.h"

#include <gtest/gtest.h>

using app::AppLocalizations;
using app::errorTextFor;

// One table is run through errorTextFor in both languages, then a real exception is passed in, so
// that error texts and exception_ptr values are held to the same wording.
TEST(ScreenErrors, ArabicScreensTranslateTheServicesErrors)
{
    // A type name such as "ProcessException: " is gone from the Arabic, also where it stands after
    // another lead as in "Restart failed: ProcessException: ...". Exit codes, paths and system
    // messages are carried over: "(exit code: 5)" gives the translated phrase with the same 5, and
    // "execve: Permission denied" stays as it is.
    const struct {
        const char *english;
        const char *arabic;   // marks and isolates left out
    } cases[] = {
        {"ProcessException: Process executable not found\nDetails: Expected at: /srv/svc/ozsvc",
         "لم يُعثر على برنامج الخادم\nالتفاصيل: المكان المتوقع: /srv/svc/ozsvc"},
        {"ProcessException: Failed to start process\nDetails: Process exited during startup (exit code: 1)",
         "تعذّر تشغيل الخادم\nالتفاصيل: انتهى الخادم أثناء بدء تشغيله (رمز الخروج: 1)"},
        {"ProcessException: Failed to start process\nDetails: execve: Permission denied",
         "تعذّر تشغيل الخادم\nالتفاصيل: execve: Permission denied"},
        {"Process terminated unexpectedly", "توقف الخادم بشكل غير متوقع"},
        {"ServiceException: Failed to start service (exit code: 5)\nDetails: Job failed",
         "تعذّر تشغيل الخدمة (رمز الخروج: 5)\nالتفاصيل: Job failed"},
        {"ServiceException: Administrator privileges required to start service", "مطلوب صلاحيات المسؤول لتشغيل الخدمة"},
        {"ConfigException: Cannot write /home/u/svc/rtsp.cfg", "تعذّرت كتابة /home/u/svc/rtsp.cfg"},
        {"NetworkConfigException: NetworkManager (nmcli) is needed to change the network settings, and it is not "
         "installed.",
         "يلزم NetworkManager (nmcli) لتغيير إعدادات الشبكة، وهو غير مثبت."},
        {"Failed to set IP address: Error: invalid property", "تعذّر ضبط عنوان IP: Error: invalid property"},
        {"Restart failed: ProcessException: Process executable not found",
         "فشلت إعادة التشغيل: لم يُعثر على برنامج الخادم"},
        {"The administrator password was not given.", "لم تُدخل كلمة مرور المسؤول."},
        {"StateError: LogService not initialized. Call initialize() first.", "لم تبدأ الخدمة LogService بعد."},
        // Words of no service: an Arabic lead, then them as they are.
        {"std::bad_alloc", "حدث خطأ: std::bad_alloc"},
    };
    for (const auto &c : cases) {
        const QString english = QString::fromUtf8(c.english);
        // English must come back unchanged, type name and line break included.
        EXPECT_EQ(errorTextFor(english, AppLocalizations::english()), english);
        const QString arabic = errorTextFor(english, AppLocalizations::arabic());
        // The marks are stripped before comparing, since two texts that look the same would
        // otherwise differ by invisible characters.
        EXPECT_EQ(oztest::withoutBidiMarks(arabic), QString::fromUtf8(c.arabic)) << c.english;
        // This looks at the text with its marks still in. Direction follows the first strongly
        // directed letter, so a text led by a Latin word would fail, which is why even an unknown
        // error needs the Arabic lead.
        EXPECT_TRUE(arabic.isRightToLeft()) << c.english;
    }
    // From the error itself.
    const auto error = std::make_exception_ptr(app::ProcessException(QStringLiteral("Process executable not found")));
    // The exception yields its type name, a colon and its message, the same form as the table's
    // first column.
    EXPECT_EQ(errorTextFor(error, AppLocalizations::english()), QStringLiteral("ProcessException: Process executable not found"));
    EXPECT_EQ(errorTextFor(error, AppLocalizations::arabic()), QStringLiteral("لم يُعثر على برنامج الخادم"));
}
