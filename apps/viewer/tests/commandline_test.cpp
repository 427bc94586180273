/*
 * Tests CommandLine::parse. One test checks that options written as "--key value" or
 * "--key=value", plus a bare layout file argument, land in the right ViewerOptions fields, and
 * that an empty argument list leaves the defaults. The other runs a table of bad argument lists,
 * expects each to fail with a message containing the given text, and checks that the failure
 * leaves a preset field alone.
 */
#include "commandline.h"

#include <gtest/gtest.h>

TEST(CommandLine, ReadsOptions)
{
    ViewerOptions o;
    QString error;
    ASSERT_TRUE(
        CommandLine::parse({"--offscreen", "--run-for", "2.5", "--store-on-exit", "--screenshot=s.png",
                            "--snapshot-dir", "snaps", "--settings", "v.ini", "--connect", "[::1]:7020", "lab.json"},
                           &o, &error))
        << qPrintable(error);
    EXPECT_TRUE(o.offscreen);
    EXPECT_DOUBLE_EQ(o.runFor, 2.5);
    EXPECT_TRUE(o.storeOnExit);
    EXPECT_EQ(o.screenshot, QStringLiteral("s.png"));
    EXPECT_EQ(o.snapshotDir, QStringLiteral("snaps"));
    EXPECT_EQ(o.settingsFile, QStringLiteral("v.ini"));
    // The bracketed IPv6 form parses to the host without its brackets.
    EXPECT_EQ(o.connectHost, QStringLiteral("::1"));
    EXPECT_EQ(o.connectPort, 7020);
    EXPECT_EQ(o.layoutFile, QStringLiteral("lab.json"));

    ViewerOptions r;
    ASSERT_TRUE(CommandLine::parse({"--replay", "scan.dat", "--layout=lab.json", "--control", "/run/v.sock"}, &r,
                                   &error))
        << qPrintable(error);
    EXPECT_EQ(r.replayFile, QStringLiteral("scan.dat"));
    EXPECT_EQ(r.layoutFile, QStringLiteral("lab.json"));
    EXPECT_EQ(r.controlPath, QStringLiteral("/run/v.sock"));

    ViewerOptions s;
    ASSERT_TRUE(CommandLine::parse({"--window-size", "1280x800", "--save-layout=out.json"}, &s, &error))
        << qPrintable(error);
    EXPECT_EQ(s.windowSize, QSize(1280, 800));
    EXPECT_EQ(s.saveLayout, QStringLiteral("out.json"));

    ViewerOptions d;
    ASSERT_TRUE(CommandLine::parse({}, &d, &error));
    EXPECT_TRUE(d.layoutFile.isEmpty() && d.connectHost.isEmpty() && d.controlPath.isEmpty());
    // A negative runFor is what parse leaves when --run-for is not given.
    EXPECT_LT(d.runFor, 0);
}

TEST(CommandLine, RefusesBadArguments)
{
    struct Case
    {
        QStringList args;
        const char* message;
    };
    // Each case pairs an argument list with a substring of the expected error: ports 0 and 65536
    // lie outside the valid range, and an unbracketed IPv6 address is refused.
    const Case cases[] = {
        {{"--connect", "localhost"}, "HOST:PORT"},
        {{"--connect", "localhost:0"}, "HOST:PORT"},
        {{"--connect", "localhost:65536"}, "HOST:PORT"},
        {{"--connect", "::1:80"}, "HOST:PORT"},
        {{"--connect"}, "needs a value"},
        {{"--run-for", "-1"}, "--run-for -1"},
        {{"--run-for", "soon"}, "--run-for soon"},
        {{"--offscreen=1"}, "takes no value"},
        {{"--frobnicate"}, "unknown argument \"--frobnicate\""},
        {{"a.json", "b.json"}, "unknown argument \"b.json\""},
        {{"--screenshot="}, "non-empty value"},
        {{"--control="}, "--control needs a non-empty value"},
        {{"--save-layout"}, "needs a value"},
        {{"--window-size", "1280"}, "--window-size 1280: expected WIDTHxHEIGHT"},
        {{"--window-size", "1280x"}, "expected WIDTHxHEIGHT"},
        {{"--window-size", "0x800"}, "expected WIDTHxHEIGHT"},
        {{"--window-size", "1280x-800"}, "expected WIDTHxHEIGHT"},
        {{"--window-size", "99999x800"}, "expected WIDTHxHEIGHT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(QLatin1Char(' '))));
        ViewerOptions o;
        // A preset value that a failed parse must leave unchanged; the "--screenshot=" case would
        // otherwise overwrite it with an empty value.
        o.screenshot = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(CommandLine::parse(c.args, &o, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << qPrintable(error);
        EXPECT_EQ(o.screenshot, QStringLiteral("untouched"));
    }
}
