/*
 * Turns an error into the text a screen shows, or passes it on to the error hooks. An exception is
 * first made into text; English returns that text untouched, while Arabic splits it at the details
 * marker and translates both halves. Each half loses its type name and is tried against a table of
 * patterns, and the first match supplies the Arabic sentence, into which the captured parts are
 * put. A captured part may itself go through the translation again.
 */
#include "screens/screen_errors.h"

#include "services/error_hooks.h"

#include <QRegularExpression>

namespace app {

namespace {

// One message of the services and its Arabic form; "%1".."%9" stand for
// the pattern's groups, each put in as it came (an outside text, set
// apart) unless the row says to translate it as a message of its own.
struct MessageRow {
    // A regular expression, so literal dots and brackets need escaping. Groups that are not to be
    // filled in must be non-capturing, or the numbers in the Arabic text shift.
    const char *pattern;   // the whole English message
    const char *arabic;
    // For groups that hold another service message. "Restart failed: Failed to start service" has
    // its second half translated too, where a plain group would leave it in English.
    bool translateGroups = false;
};

// The first matching row wins, so a narrow pattern must stand above a wide one. "Cannot write
// file, path = '/a'" has to meet its own row before "Cannot write (.+)", which would otherwise
// take "file, path = '/a'" as the path. The same holds for the "no active connection on" rows
// above the general DHCP and IP address ones.
const MessageRow kMessages[] = {
    // Server as a child process.
    {"Process executable not found", "لم يُعثر على برنامج الخادم"},
    {"Expected at: (.+)", "المكان المتوقع: %1"},
    {"Failed to start process", "تعذّر تشغيل الخادم"},
    {"Process exited during startup \\(exit code: (-?\\d+)\\)", "انتهى الخادم أثناء بدء تشغيله (رمز الخروج: %1)"},
    {"Process terminated unexpectedly", "توقف الخادم بشكل غير متوقع"},
    {"Service terminated unexpectedly", "توقفت خدمة الخادم بشكل غير متوقع"},
    {"Service crashed", "تعطلت خدمة الخادم"},
    {"Maximum restart attempts reached", "تم بلوغ الحد الأقصى لمحاولات إعادة التشغيل"},
    {"Restart failed: (.+)", "فشلت إعادة التشغيل: %1", true},
    // Server as a systemd user service.
    {"Service is not installed", "خدمة الخادم غير مثبتة"},
    {"Administrator privileges required to start service", "مطلوب صلاحيات المسؤول لتشغيل الخدمة"},
    {"Administrator privileges required to stop service", "مطلوب صلاحيات المسؤول لإيقاف الخدمة"},
    {"Failed to start service \\(exit code: (-?\\d+)\\)", "تعذّر تشغيل الخدمة (رمز الخروج: %1)"},
    {"Failed to start service", "تعذّر تشغيل الخدمة"},
    {"Failed to stop service \\(exit code: (-?\\d+)\\)", "تعذّر إيقاف الخدمة (رمز الخروج: %1)"},
    {"Failed to stop service", "تعذّر إيقاف الخدمة"},
    {"Timeout waiting for service to reach ServiceStatus\\.running status",
     "انتهت مهلة انتظار تشغيل الخدمة"},
    {"Timeout waiting for service to reach ServiceStatus\\.stopped status",
     "انتهت مهلة انتظار توقف الخدمة"},
    {"Cannot install the service unit: (.+)", "تعذّر تثبيت وحدة الخدمة: %1"},
    {"No systemd user manager runs for this session, so the server cannot run as a service\\. It runs as a "
     "child process of the program instead\\.",
     "لا يعمل مدير خدمات systemd للمستخدم في هذه الجلسة، لذا لا يمكن تشغيل الخادم كخدمة. يعمل الخادم بدلاً من "
     "ذلك كعملية تابعة للبرنامج."},
    // Files.
    {"Cannot read (.+?): (.+)", "تعذّرت قراءة %1: %2"},
    {"Cannot write file, path = '(.+)'", "تعذّرت كتابة %1"},
    {"Cannot write (.+)", "تعذّرت كتابة %1"},
    {"Cannot delete file, path = '(.+)'", "تعذّر حذف %1"},
    {"Cannot delete the server folder (.+)", "تعذّر حذف مجلد الخادم %1"},
    {"Cannot delete (.+)", "تعذّر حذف %1"},
    {"Cannot create folder, path = '(.+)'", "تعذّر إنشاء المجلد %1"},
    {"Cannot create (.+)", "تعذّر إنشاء %1"},
    {"Cannot copy (.+)", "تعذّر نسخ %1"},
    {"Malformed XML in (.+) \\(line (\\d+), column (\\d+)\\): (.+)",
     "الملف %1 ليس ملف XML سليماً (السطر %2، العمود %3): %4"},
    {"User name and password may have at most (\\d+) characters",
     "يمكن أن يحتوي كل من اسم المستخدم وكلمة المرور على %1 حرفاً على الأكثر"},
    // Network settings.
    {"Invalid IP address", "عنوان IP غير صالح"},
    {"Invalid subnet mask", "قناع الشبكة الفرعية غير صالح"},
    {"Invalid default gateway", "البوابة الافتراضية غير صالحة"},
    {"Administrator privileges required", "مطلوب صلاحيات المسؤول"},
    {"NetworkManager \\(nmcli\\) is needed to change the network settings, and it is not installed\\.",
     "يلزم NetworkManager (nmcli) لتغيير إعدادات الشبكة، وهو غير مثبت."},
    {"Failed to set DHCP: no active connection on (.+)", "تعذّر ضبط DHCP: لا يوجد اتصال نشط على %1"},
    {"Failed to set IP address: no active connection on (.+)", "تعذّر ضبط عنوان IP: لا يوجد اتصال نشط على %1"},
    {"Failed to set DHCP: (.*)", "تعذّر ضبط DHCP: %1"},
    {"Failed to configure DHCP: (.*)", "تعذّر إعداد DHCP: %1"},
    {"Failed to set IP address: (.*)", "تعذّر ضبط عنوان IP: %1"},
    {"Failed to configure static IP: (.*)", "تعذّر إعداد IP الثابت: %1"},
    // Updates.
    {"The administrator password was not given\\.", "لم تُدخل كلمة مرور المسؤول."},
    {"Not authorized to install the update\\.", "غير مصرح بتثبيت التحديث."},
    {"The installation did not end in time\\.", "لم ينتهِ التثبيت في الوقت المحدد."},
    {"The package could not be installed \\(exit code (-?\\d+)\\)\\.", "تعذّر تثبيت الحزمة (رمز الخروج: %1)."},
    {"pkexec \\(polkit\\) is needed to install updates, and it could not be run: (.+)",
     "يلزم pkexec (polkit) لتثبيت التحديثات، وتعذّر تشغيله: %1"},
    // Services used before their start (a fault of the program itself).
    {"(\\w+) not initialized\\. Call initialize\\(\\) first\\.", "لم تبدأ الخدمة %1 بعد."},
    {"unknown error", "خطأ غير معروف"},
};

// "ProcessException: ...", "StateError: ..." and the like.
const QRegularExpression kTypePrefix(QStringLiteral("^[A-Z][A-Za-z]*(Exception|Error): "));
// Marks where the message ends and its details begin; the line break and the trailing space are
// part of the marker.
const QString kDetails = QStringLiteral("\nDetails: ");

// Declared ahead because fill and arabicMessage call each other. The default for leadUnknown
// stands only here.
QString arabicMessage(const QString &message, bool leadUnknown = true);

// Puts the captured parts of a match into the row's Arabic sentence. The numbers tie them
// together, so the Arabic may place the parts in another order than the English.
QString fill(const MessageRow &row, const QRegularExpressionMatch &m)
{
    QString text = QString::fromUtf8(row.arabic);
    // Without groups the last index is 0, the loop does not run and the sentence is returned as it
    // stands. For "Cannot read /a/b: Permission denied" it is 2: %2 becomes "Permission denied",
    // then %1 becomes "/a/b".
    for (int i = m.lastCapturedIndex(); i >= 1; --i) {
        const QString part = m.captured(i);
        // A translated part that matches no row gets the Arabic lead as well, since leadUnknown
        // keeps its default here.
        text.replace(QStringLiteral("%") + QString::number(i), row.translateGroups ? arabicMessage(part) : isolated(part));
    }
    return text;
}

// One message (no type name, no details) in Arabic. One without a
// translation is a system's or another program's own words: they come as
// they are, after an Arabic lead unless they are an error's details.
QString arabicMessage(const QString &message, bool leadUnknown)
{
    QString text = message;
    // Only a type name at the very start goes: "StateError: Service is not installed" becomes
    // "Service is not installed", which the table knows.
    text.remove(kTypePrefix);
    for (const MessageRow &row : kMessages) {
        // The anchors make a pattern cover the message from start to end, so "Failed to start
        // service" does not swallow the variant with an exit code. The outer group is
        // non-capturing to keep the row's own numbering, and the dot option lets a part run over
        // several lines.
        const QRegularExpression re(QStringLiteral("^(?:") + QString::fromUtf8(row.pattern) + QStringLiteral(")$"),
                                    QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = re.match(text);
        if (m.hasMatch())
            return fill(row, m);
    }
    return leadUnknown ? QStringLiteral("حدث خطأ: ") + isolated(text) : isolated(text);
}

} // namespace

QString errorTextFor(const QString &text, const AppLocalizations &language)
{
    if (language.isEnglish())
        return text;
    // The first marker splits the text; a later one stays inside the details. "Process executable
    // not found\nDetails: Expected at: /a" becomes two translated messages joined by the Arabic
    // marker.
    const qsizetype details = text.indexOf(kDetails);
    if (details < 0)
        return arabicMessage(text);
    // The details pass false: the first half already says that something went wrong, so unknown
    // words there get no lead of their own.
    return arabicMessage(text.left(details)) + QStringLiteral("\nالتفاصيل: ") +
           arabicMessage(text.mid(details + kDetails.size()), false);
}

QString errorTextFor(std::exception_ptr error, const AppLocalizations &language)
{
    // Shares the path of the text version, so a caught exception and a kept error text read alike.
    return errorTextFor(ErrorHooks::errorText(error), language);
}

void reportScreenError(std::exception_ptr error)
{
    ErrorHooks::instance().handleUncaught(nullptr, error);
}

} // namespace app
