/*
 * Runs real command-line programs through the runner and checks what comes back. Two entry points
 * are covered: the blocking runAndWait, and the callback form run, which the runAsync helper turns
 * into a blocking call by spinning a local event loop. Several tests put both forms through the
 * same checks so that they stay in agreement. The last test uses run directly, because it needs to
 * destroy the context object before the result arrives.
 */
#include "platform/command_runner.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using app::CommandOptions;
using app::CommandResult;
using app::CommandRunner;

namespace {

CommandResult runAsync(CommandRunner &runner, const QString &program, const QStringList &args,
                       const CommandOptions &options = {})
{
    std::optional<CommandResult> result;
    QEventLoop loop;
    // Declared after result and loop, so it is destroyed before them. The callback holds
    // references to both, and a result whose context is gone is dropped.
    QObject context;
    runner.run(program, args, options, &context, [&](const CommandResult &r) {
        result = r;
        loop.quit();
    });
    // Bounds the wait at 20 seconds, so a callback that never comes fails a check instead of
    // hanging the test.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // The callback may already have run inside run(). A quit before exec() has no effect, so
    // entering the loop then would wait for the 20 second timer.
    if (!result)
        loop.exec();
    return result.value_or(CommandResult{});
}

} // namespace

TEST(CommandRunner, ArgumentsReachTheProgramUnchanged)
{
    // No shell: quotes, $() and ; are plain bytes of one argument.
    const QStringList args = {QStringLiteral("%s|%s"), QStringLiteral("$(id); echo 'x'"),
                              QStringLiteral("two words")};
    CommandRunner runner;
    // Both runs finish before the first check, since the list is built in full. printf takes the
    // first argument as its format and joins the other two with the bar.
    for (const CommandResult &r : {CommandRunner::runAndWait(QStringLiteral("printf"), args),
                                   runAsync(runner, QStringLiteral("printf"), args)}) {
        EXPECT_TRUE(r.succeeded());
        EXPECT_EQ(r.outputText(), QStringLiteral("$(id); echo 'x'|two words"));
    }
}

TEST(CommandRunner, ReportsExitCodeErrorOutputAndInput)
{
    CommandOptions options;
    options.standardInput = "from stdin\n";
    CommandRunner runner;
    const CommandResult cat = runAsync(runner, QStringLiteral("cat"), {}, options);
    EXPECT_EQ(cat.outputText(), QStringLiteral("from stdin\n"));

    const CommandResult ls = CommandRunner::runAndWait(QStringLiteral("ls"), {QStringLiteral("/no/such/path")});
    EXPECT_TRUE(ls.started);
    EXPECT_NE(ls.exitCode, 0);
    EXPECT_FALSE(ls.succeeded());
    EXPECT_FALSE(ls.standardError.isEmpty());
}

TEST(CommandRunner, MissingProgramAndTimeout)
{
    CommandRunner runner;
    const CommandResult missing = runAsync(runner, QStringLiteral("/no/such/program"), {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.errorText.isEmpty());

    CommandOptions quick;
    quick.timeoutMs = 200;
    // The 200 ms limit is far below the 30 seconds of sleep, so both forms must end the child
    // early. The exit code is then -1, while started stays true, unlike for a missing program.
    for (const CommandResult &r : {CommandRunner::runAndWait(QStringLiteral("sleep"), {QStringLiteral("30")}, quick),
                                   runAsync(runner, QStringLiteral("sleep"), {QStringLiteral("30")}, quick)}) {
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.exitCode, -1);
    }
}

TEST(CommandRunner, ResultIsDroppedWhenTheContextIsGone)
{
    CommandRunner runner;
    bool called = false;
    auto context = std::make_unique<QObject>();
    runner.run(QStringLiteral("true"), {}, {}, context.get(), [&](const CommandResult &) { called = true; });
    context.reset();
    // Let the child finish and its result be delivered.
    CommandResult after = runAsync(runner, QStringLiteral("true"), {});
    EXPECT_TRUE(after.succeeded());
    QEventLoop loop;
    // The two children may finish in either order, so 300 ms more of event processing gives a late
    // result the chance to show up.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(called);
}
