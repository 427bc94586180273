/*
 * Tests the JSON layout reader from four sides. One complete document is parsed into a
 * ViewerLayout and every field is checked. A table of faulty documents must each be refused with
 * the file name, the path of the faulty key and a reason, leaving the target layout untouched. The
 * built-in demo layout is checked against the registered plug-in types, and a layout saved with
 * LayoutSave::toBytes is read back to the same text. fullLayout supplies the shared document, with
 * the test plug-in type put into its chains so they resolve.
 */
#include "layoutfile.h"
#include "layoutsave.h"
#include "simserver.h"
#include "testtypes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A complete layout; the test type is substituted for TYPE.
QByteArray fullLayout()
{
    // The values are picked to exercise conversions: group 0 names its trigger ("scanner") while
    // group 3 gives a number, the page's selectMode is a word, and the first chain entry gives
    // options as ordered pairs while the second gives an object and has no name.
    return QByteArray(R"({
  "server": {"host": "scanner.local", "port": 7020, "lossless": true},
  "channels": {"count": 8, "unsubscribed": 2},
  "groups": [
    {"number": 0, "label": "scan", "description": "Scanner", "name": "Topography", "tag": "Scan",
     "trigger": "scanner", "storeRaw": false, "logContinuous": true, "storeLocalDefault": true,
     "storeRetriggerDefault": true, "anyPage": true, "selectMode": 2, "showSource": true, "showAverage": true,
     "sampleTime": true, "disabled": false, "showNumber": false, "showName": false, "showSignal": true,
     "showGroup": false, "inactive": true, "comment": "c", "userData": 7},
    {"number": 3, "trigger": 2}
  ],
  "signals": ["0=Height", "1=Current"],
  "preferences": {"snapshotDir": "/tmp/snaps", "graphicType": "JPG", "ascMatrix": true, "csvFlag": true,
                  "detachOnTop": true, "layoutMargin": 5, "layoutSpacing": 6, "backgroundStorage": false},
  "window": {"title": "Lab", "arrange": "tabs", "columns": 3},
  "pages": [
    {"name": "P1", "channel": 5, "group": 3, "leftAligned": true, "selectMode": "all",
     "controls": {"source": true, "sampleTime": true, "average": true, "snapshotButtons": false},
     "chain": [{"type": "TYPE", "name": "first", "options": [["zeta", "1"], ["Alpha", 2], ["flag", true]]},
               {"type": "TYPE", "options": {"b": "x", "a": 1.5}, "settings": {"ColorCoding": "magma", "Zoom": 2}}]}
  ]
})")
        .replace("TYPE", viewerTestType().toUtf8());
}

} // namespace

TEST(LayoutFile, ReadsEveryField)
{
    ViewerLayout l;
    QString error;
    ASSERT_TRUE(LayoutFile::parse(fullLayout(), QStringLiteral("full.json"), &l, &error)) << qPrintable(error);
    EXPECT_EQ(l.host, QStringLiteral("scanner.local"));
    EXPECT_EQ(l.port, 7020);
    EXPECT_TRUE(l.lossless);
    EXPECT_EQ(l.channelCount, 8);
    EXPECT_EQ(l.unsubscribed, 2);
    ASSERT_EQ(l.groups.size(), 2);
    // Groups are looked up by their number, not by position; value() returns a default group for a
    // missing number, which is why the size is asserted first.
    const DataGroup g = l.groups.value(0);
    EXPECT_EQ(g.label, QStringLiteral("scan"));
    EXPECT_EQ(g.description, QStringLiteral("Scanner"));
    EXPECT_EQ(g.name, QStringLiteral("Topography"));
    EXPECT_EQ(g.tag, QStringLiteral("Scan"));
    // The trigger name "scanner" is read as the number 1.
    EXPECT_EQ(g.trigger, 1);
    EXPECT_FALSE(g.storeRaw);
    EXPECT_TRUE(g.logContinuous && g.storeLocalDefault && g.storeRetriggerDefault && g.anyPage);
    EXPECT_EQ(g.groupSelectMode, 2);
    EXPECT_TRUE(g.showSource && g.showAverage && g.sampleTime && g.showSignal && g.inactive);
    EXPECT_FALSE(g.disabled || g.showNumber || g.showName || g.showGroup);
    EXPECT_EQ(g.comment, QStringLiteral("c"));
    EXPECT_EQ(g.userData, 7);
    // A group given by its number only gets a name and a tag to show.
    EXPECT_EQ(l.groups.value(3).groupNumber, 3);
    EXPECT_EQ(l.groups.value(3).trigger, 2);
    EXPECT_EQ(l.groups.value(3).name, QStringLiteral("Group 3"));
    EXPECT_EQ(l.groups.value(3).tag, QStringLiteral("Group 3"));
    // The signals array is joined into one text with a newline between entries.
    EXPECT_EQ(l.signalList, QStringLiteral("0=Height\n1=Current"));

    EXPECT_EQ(l.prefs.snapshotDir, QStringLiteral("/tmp/snaps"));
    EXPECT_EQ(l.prefs.graphicType, QStringLiteral("JPG"));
    EXPECT_TRUE(l.prefs.ascMatrix && l.prefs.csvFlag && l.prefs.detachOnTop);
    EXPECT_EQ(l.prefs.layoutMargin, 5);
    EXPECT_EQ(l.prefs.layoutSpacing, 6);
    EXPECT_FALSE(l.prefs.backgroundStorage);
    EXPECT_EQ(l.title, QStringLiteral("Lab"));
    // "arrange": "tabs" turns into the boolean tabs.
    EXPECT_TRUE(l.tabs);
    EXPECT_EQ(l.columns, 3);

    ASSERT_EQ(l.pages.size(), 1);
    const PageLayout& p = l.pages.first();
    EXPECT_EQ(p.name, QStringLiteral("P1"));
    EXPECT_EQ(p.channel, 5);
    EXPECT_EQ(p.group, 3);
    EXPECT_TRUE(p.leftAligned);
    // The selectMode word "all" is stored as 2.
    EXPECT_EQ(p.selectMode, 2);
    EXPECT_TRUE(p.showSource && p.showSampleTime && p.showAverage);
    EXPECT_FALSE(p.snapshotButtons);
    ASSERT_EQ(p.chain.size(), 2);
    EXPECT_EQ(p.chain[0].name, QStringLiteral("first"));
    // Pairs keep their order; numbers and booleans become the texts that setOption parses.
    EXPECT_EQ(p.chain[0].keys, (QStringList{"zeta", "Alpha", "flag"}));
    // The pair values 1, 2 and true turn into the texts "1", "2" and "1".
    EXPECT_EQ(p.chain[0].values, (QStringList{"1", "2", "1"}));
    // The unnamed second entry is named from the page name and its index in the chain: "P1" and 1
    // give "P1_1".
    EXPECT_EQ(p.chain[1].name, QStringLiteral("P1_1"));
    // Options given as an object come out in key order ("a" before "b"), not in the written order,
    // because a QJsonObject keeps its keys sorted; only the pair form keeps the written order.
    EXPECT_EQ(p.chain[1].keys, (QStringList{"a", "b"}));
    EXPECT_EQ(p.chain[1].values, (QStringList{"1.5", "x"}));
    EXPECT_EQ(p.chain[1].settingKeys, (QStringList{"ColorCoding", "Zoom"}));
    EXPECT_EQ(p.chain[1].settingValues, (QStringList{"magma", "2"}));
}

// Each fault must fail the parse, name "bad.json", the JSON path of the fault and a reason, and
// leave the layout as it was.
TEST(LayoutFile, RefusesFaultsWithFilePlaceAndReason)
{
    const QByteArray type = viewerTestType().toUtf8();
    // A one-entry chain of the test type, shared by the page-level cases so that only the fault
    // under test is wrong.
    const QByteArray chain = R"("chain": [{"type": ")" + type + R"("}])";
    // The smallest valid document; it is parsed at the end to show that the cases fail for their
    // own fault and not for a missing field.
    const QByteArray ok = R"({"channels": {"count": 4}, "pages": [{"name": "A", )" + chain + "}]}";
    QByteArray tooMany = R"({"channels": {"count": 4}, "pages": [)";
    // The loop runs maxPages + 1 times, one page over the limit, with distinct names P0, P1, ...
    // so that only the count can be refused.
    for (int i = 0; i <= LayoutFile::maxPages; ++i)
        tooMany += (i ? ", " : "") + QByteArray(R"({"name": "P)") + QByteArray::number(i) + R"(", )" + chain + "}";
    tooMany += "]}";
    struct Case
    {
        const char* name;
        QByteArray json;
        const char* place;
        const char* reason;
    };
    const Case cases[] = {
        {"syntax", "{\n  \"channels\": {\"count\": 4},\n  \"pages\": [\n}", "bad.json:4:1", "JSON syntax error"},
        {"not an object", "[1, 2]", "bad.json", "must be a JSON object"},
        {"unknown top key", R"({"chanels": {}})", "chanels", "unknown key"},
        {"no channels", R"({"pages": []})", "channels", "missing"},
        {"channel count", R"({"channels": {"count": 100000}})", "channels.count", "100000 is out of range"},
        {"large integer", R"({"channels": {"count": 2147483647}})", "channels.count", ": 2147483647 is out of range"},
        {"negative integer", R"({"channels": {"count": -3000000000}})", "channels.count",
         ": -3000000000 is out of range"},
        {"fraction", R"({"channels": {"count": 2.5}})", "channels.count", "expected an integer, found 2.5"},
        {"large fraction", R"({"channels": {"count": 1234567.5}})", "channels.count",
         "expected an integer, found 1234567.5"},
        {"unsubscribed above count", R"({"channels": {"count": 2, "unsubscribed": 3}})", "channels.unsubscribed",
         "out of range"},
        {"port", R"({"server": {"host": "h", "port": 70000}})", "server.port", "out of range"},
        {"empty host", R"({"server": {"host": " ", "port": 7}})", "server.host", "must not be empty"},
        {"group twice", R"({"channels": {"count": 1}, "groups": [{"number": 1}, {"number": 1}]})", "groups[1].number",
         "defined twice"},
        {"group flag type", R"({"channels": {"count": 1}, "groups": [{"number": 1, "storeRaw": "yes"}]})",
         "groups[0].storeRaw", "expected true or false, found a string"},
        {"trigger name", R"({"channels": {"count": 1}, "groups": [{"number": 1, "trigger": "laser"}]})",
         "groups[0].trigger", "unknown value \"laser\""},
        {"no pages", R"({"channels": {"count": 1}, "pages": []})", "pages", "no pages"},
        {"page channel", R"({"channels": {"count": 4}, "pages": [{"name": "A", "channel": 4, )" + chain + "}]}",
         "pages[0].channel", "out of range"},
        {"page group", R"({"channels": {"count": 4}, "pages": [{"name": "A", "group": 2, )" + chain + "}]}",
         "pages[0].group", "not defined"},
        {"empty chain", R"({"channels": {"count": 4}, "pages": [{"name": "A", "chain": []}]})", "pages[0].chain",
         "at least one plug-in"},
        {"unknown type", R"({"channels": {"count": 4}, "pages": [{"name": "A", "chain": [{"type": "Warp Display"}]}]})",
         "pages[0].chain[0].type", "unknown plug-in type \"Warp Display\""},
        {"option value",
         R"({"channels": {"count": 4}, "pages": [{"name": "A", "chain": [{"type": ")" + type +
             R"(", "options": {"x": [1]}}]}]})",
         "pages[0].chain[0].options.x", "expected a string, number or boolean"},
        {"option pair",
         R"({"channels": {"count": 4}, "pages": [{"name": "A", "chain": [{"type": ")" + type +
             R"(", "options": [["x"]]}]}]})",
         "pages[0].chain[0].options[0]", "[key, value] pair"},
        {"page name twice",
         R"({"channels": {"count": 4}, "pages": [{"name": "A", )" + chain + R"(}, {"name": "A", )" + chain + "}]}",
         "pages[1].name", "used twice"},
        {"more pages than the limit", tooMany, "pages", "more than the 10000 a layout may have"},
        {"misspelt control",
         R"({"channels": {"count": 4}, "pages": [{"name": "A", "controls": {"sorce": true}, )" + chain + "}]}",
         "pages[0].controls.sorce", "unknown key"},
    };
    const QByteArray okJson = ok;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerLayout l;
        // A title set before parsing shows whether a failed parse wrote anything into the target.
        l.title = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(LayoutFile::parse(c.json, QStringLiteral("bad.json"), &l, &error));
        // Every message, whatever the fault, starts with the file name that was passed in.
        EXPECT_TRUE(error.startsWith(QStringLiteral("bad.json"))) << qPrintable(error);
        EXPECT_TRUE(error.contains(QLatin1String(c.place))) << qPrintable(error);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << qPrintable(error);
        EXPECT_EQ(l.title, QStringLiteral("untouched")); // nothing half-loaded
        EXPECT_TRUE(l.pages.isEmpty());
    }
    ViewerLayout l;
    QString error;
    EXPECT_TRUE(LayoutFile::parse(okJson, QStringLiteral("ok.json"), &l, &error)) << qPrintable(error);
}

// load reads the file itself, so a file that cannot be opened is reported with its full path at
// the start of the message.
TEST(LayoutFile, LoadNamesUnreadableFile)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    ViewerLayout l;
    QString error;
    EXPECT_FALSE(LayoutFile::load(missing, &l, &error));
    EXPECT_TRUE(error.startsWith(missing)) << qPrintable(error);

    const QString file = dir.filePath(QStringLiteral("layout.json"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(fullLayout());
    f.close();
    // The same layout object is reused after the failed load; a successful load fills it with the
    // one page of fullLayout.
    EXPECT_TRUE(LayoutFile::load(file, &l, &error)) << qPrintable(error);
    EXPECT_EQ(l.pages.size(), 1);
}

TEST(LayoutFile, DemoLayoutUsesRegisteredTypes)
{
    // Its result is unused; it is called only for its effect, before the demo is parsed and
    // knownTypes is read.
    viewerTestType();
    ViewerLayout l;
    QString error;
    ASSERT_TRUE(LayoutFile::parse(LayoutFile::demoLayout(), QStringLiteral("demo"), &l, &error)) << qPrintable(error);
    // The demo must cover exactly the channels of the built-in simulator.
    EXPECT_EQ(l.channelCount, SimServer().channelCount()); // every channel of the embedded simulator
    EXPECT_FALSE(l.pages.isEmpty());
    EXPECT_TRUE(l.host.isEmpty()); // the demo runs against the built-in simulator
    const QStringList known = LayoutFile::knownTypes();
    for (const PageLayout& p : l.pages) {
        // Every plug-in type that the demo names must be among the types the reader knows.
        for (const ChainEntry& e : p.chain)
            EXPECT_TRUE(known.contains(e.type)) << qPrintable(e.type);
    }
}

// Round trip: parse, save with toBytes, parse again, and compare both the saved text and the
// fields.
TEST(LayoutFile, SavedLayoutReadsBackEveryField)
{
    ViewerLayout l;
    QString error;
    ASSERT_TRUE(LayoutFile::parse(fullLayout(), QStringLiteral("full.json"), &l, &error)) << qPrintable(error);
    // fullLayout has no display states, so one is set here to make the round trip carry them too.
    l.pages[0].chain[0].display = QVariantMap{{QStringLiteral("yMode"), 2}, {QStringLiteral("yStart"), -1.5}};
    ViewerLayout back;
    ASSERT_TRUE(LayoutFile::parse(LayoutSave::toBytes(l), QStringLiteral("saved.json"), &back, &error))
        << qPrintable(error);
    // What was read is what is written: the saved text of the read-back layout is the same text.
    EXPECT_EQ(LayoutSave::toBytes(back), LayoutSave::toBytes(l));
    EXPECT_EQ(back.host, l.host);
    EXPECT_EQ(back.unsubscribed, 2);
    ASSERT_EQ(back.groups.size(), 2);
    const DataGroup g = back.groups.value(0);
    EXPECT_EQ(g.label, QStringLiteral("scan"));
    EXPECT_EQ(g.description, QStringLiteral("Scanner"));
    EXPECT_TRUE(g.logContinuous && g.storeLocalDefault && g.storeRetriggerDefault && g.anyPage && g.inactive);
    EXPECT_FALSE(g.storeRaw || g.showNumber || g.showName || g.showGroup);
    EXPECT_EQ(g.groupSelectMode, 2);
    EXPECT_EQ(g.userData, 7);
    EXPECT_EQ(back.signalList, l.signalList);
    EXPECT_EQ(back.prefs.graphicType, QStringLiteral("JPG"));
    EXPECT_FALSE(back.prefs.backgroundStorage);
    EXPECT_TRUE(back.tabs);
    EXPECT_EQ(back.columns, 3);
    const PageLayout& p = back.pages.first();
    EXPECT_EQ(p.group, 3);
    EXPECT_TRUE(p.leftAligned && p.showSource && p.showSampleTime && p.showAverage);
    EXPECT_FALSE(p.snapshotButtons);
    EXPECT_EQ(p.selectMode, 2);
    // Options keep their order as pairs, settings and display states come back as given.
    EXPECT_EQ(p.chain[0].keys, (QStringList{"zeta", "Alpha", "flag"}));
    EXPECT_EQ(p.chain[1].keys, (QStringList{"a", "b"}));
    EXPECT_EQ(p.chain[1].settingValues, (QStringList{"magma", "2"}));
    // The negative fraction must survive the write and the read unchanged.
    EXPECT_EQ(p.chain[0].display.value(QStringLiteral("yStart")).toDouble(), -1.5);
}
