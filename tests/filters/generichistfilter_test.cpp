/*
 * Checks GenericHistFilter behind a FilterChain that records each call the filter makes on its
 * successor. The tests cover where a value lands in the bins, how the histogram and its properties
 * are sent, and how 48-bit values split over two words are paired across blocks. They also cover
 * which encodings pass unchanged, and when the exposure timer and the tick send the histogram. The
 * cases expect a default of 1000 bins of width 125 starting at 0, and a bin start given in bins,
 * so a start s begins at value s * 125.
 */
#include "filterchain.h"
#include "filters/generichistfilter.h"
#include "framework/streamformat.h"
#include "utilif/unitedit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each case builds a fresh fixture, so counts and recorded calls never carry over from one case to
// the next.
struct GenFixture
{
    FilterChain<GenericHistFilter> chain;
    GenericHistFilter* f() { return chain.filter.get(); }
    QVector<int> output()
    {
        // The recorder is cleared first so the returned words are only those of this one output.
        chain.rec->clear();
        f()->outputHistogram();
        return chain.rec->words;
    }
};

} // namespace

TEST(GenericHistFilter_Binning, StartInBinsAndTruncatingDivision)
{
    // Each case expects exactly one count, either in a bin, in tooSmall or in tooBig.
    struct Case
    {
        int start;
        int value;
        int bin; // -1 too small, -2 too big
    };
    // With width 125, start 2 begins at 250, so 250 is bin 0 and 249 is too small. -124 truncates
    // to 0 and lands in bin 0, while -125 gives -1. The last two cases expect start times width to
    // lie far beyond the value, so the difference must not wrap in 32 bits.
    const Case cases[] = {
        {0, 124, 0},
        {0, 125, 1},
        {0, 124999, 999},
        {0, 125000, -2},
        {0, -1, 0},
        {0, -124, 0},
        {0, -125, -1},
        {2, 250, 0},
        {2, 249, -1},
        {-3, -375, 0},
        {0, INT_MIN, -1},
        {0, INT_MAX, -2},
        {-2147483647 - 1, INT_MIN, -2},
        {2147483647, INT_MAX, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " value " << c.value);
        GenFixture fx;
        fx.chain->setOption("binstart", QString::number(c.start));
        fx.chain.feed({c.value}, 0);
        // The histogram is read straight after feed, without any output, so values must be binned
        // as they arrive.
        const auto& h = fx.f()->histogram();
        EXPECT_EQ(h.tooSmall, c.bin == -1 ? 1 : 0);
        EXPECT_EQ(h.tooBig, c.bin == -2 ? 1 : 0);
        EXPECT_EQ(h.hits, c.bin >= 0 ? 1 : 0);
        if (c.bin >= 0) {
            EXPECT_EQ(h.bins[size_t(c.bin)], 1u);
        }
    }
}

TEST(GenericHistFilter_Output, PiecesOf1019AndPropertiesInOrder)
{
    // 1019 bins fit in one block at index 0, while 1020 bins need a second block starting at index
    // 1019.
    for (int count : {1019, 1020}) {
        SCOPED_TRACE(count);
        GenFixture fx;
        fx.chain->setOption("bincount", QString::number(count));
        // 0 lands twice in bin 0 and 250 / 125 = 2 lands in bin 2, and the hits field counts all
        // three.
        fx.chain.feed({0, 0, 250}, 0);
        const QVector<int> bins = fx.output();
        ASSERT_EQ(bins.size(), count);
        EXPECT_EQ(bins[0], 2);
        EXPECT_EQ(bins[2], 1);
        EXPECT_EQ(fx.chain.rec->indices, (count == 1019 ? QVector<int>{0} : QVector<int>{0, 1019}));
        EXPECT_EQ(fx.f()->hitsField()->text(), "3");
    }
    GenFixture fx;
    fx.f()->setDataUnitVal(0x180); // m
    fx.f()->setDataPhysVal(1000);  // 1000 values per metre
    // Only the setter name of each recorded "name value" call is kept.
    QStringList setters;
    for (const QString& call : fx.chain.rec->calls)
        setters << call.section(QLatin1Char(' '), 0, 0);
    // Only the last ten calls are compared, which is the property sequence sent after the unit and
    // scale changes.
    EXPECT_EQ(setters.mid(setters.size() - 10),
              (QStringList{"setDataOrder", "setDataRangeX", "setDataOffsetX", "setDataPhysX", "setDataUnitX",
                           "setDataOffsetVal", "setDataPhysVal", "setDataPhysValNumerator", "setDataUnitVal",
                           "setDataEncoding"}));
    // 1000 bins of 125 values of 1 mm: 125 m long, centred at 62.5 m, so in millimetres.
    EXPECT_EQ(fx.chain.rec->lastValue("setDataRangeX"), 1000);
    EXPECT_EQ(fx.chain.rec->lastValue("setDataUnitX"), 0x17F);
    EXPECT_EQ(fx.chain.rec->lastValue("setDataPhysX"), 125000);
    EXPECT_EQ(fx.chain.rec->lastValue("setDataOffsetX"), 62500);
    EXPECT_EQ(fx.chain.rec->count("setDataUnitVal"), 2) << "the input's value unit is not forwarded";
}

// A bin start of 1099000 in bins of width 1000000 begins at 1099000 * 10^6. 2^40 lies 511627776
// above that, which is bin 511, the second value lies 5 above it in bin 0, and -5 is too small.
TEST(GenericHistFilter_Encoding48, PairsAcrossBlocksBinnedWhole)
{
    GenFixture fx;
    fx.chain->setOption("binwidth", "1000000");
    fx.chain->setOption("binstart", "1099000");
    fx.f()->setDataEncoding(GPlugin::DataEncoding(6));
    // The successor gets counts, not 48-bit values.
    EXPECT_EQ(fx.chain.rec->lastValue("setDataEncoding"), 0);
    QVector<int> w;
    for (qint64 v : {qint64(1) << 40, qint64(1099000) * 1000000 + 5, -qint64(5)}) {
        quint32 lo, hi;
        StreamFormat::encode48(v, &lo, &hi);
        w << int(lo) << int(hi);
    }
    fx.f()->setData(w.constData(), 3, 0); // the second value's low word waits for the next block
    // Stream index 3 follows the three words before it, so the waiting low word pairs with the
    // first word of this block.
    fx.f()->setData(w.constData() + 3, 3, 3);
    const auto& h = fx.f()->histogram();
    EXPECT_EQ(h.bins[511], 1u); // 2^40 / 10^6 = 1099511
    EXPECT_EQ(h.bins[0], 1u);
    EXPECT_EQ(h.tooSmall, 1);
    // A block that does not continue the stream drops the waiting low word instead of pairing it wrongly.
    fx.f()->setData(w.constData(), 1, 0);
    // Index 100 does not follow index 0, so lo0 is dropped and the pair at 100 and 101 gives the
    // fourth count, in bin 0.
    fx.f()->setData(w.constData() + 2, 2, 100);
    EXPECT_EQ(h.hits + h.tooSmall + h.tooBig, 4);
}

TEST(GenericHistFilter_Encoding48, PairsFollowTheIndexParityAndCountEveryLostHalf)
{
    // Three values in bins 1, 2 and 3 (width 125): words lo0 hi0 lo1 hi1 lo2 hi2 at stream indices 0 to 5.
    QVector<int> w;
    for (qint64 v : {125, 250, 375}) {
        quint32 lo, hi;
        StreamFormat::encode48(v, &lo, &hi);
        w << int(lo) << int(hi);
    }
    struct Block
    {
        int first; // index into w, also the stream index
        int count;
    };
    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
        std::vector<int> bins; // the bins that get one count
        // unpaired counts the words lost without a partner, and waiting is a low word held for the
        // next block.
        qint64 unpaired;
        int waiting;
    };
    // In the second case, lo0 hi0 give bin 1, the block at odd index 3 starts with hi1, which is
    // lost, and lo2 hi2 give bin 3. In the third case, index 4 does not continue after 3, so the
    // waiting lo1 is lost.
    const Case cases[] = {
        {"a block split inside a pair", {{0, 3}, {3, 3}}, {1, 2, 3}, 0, 0},
        {"a block at an odd index after a gap starts with a high word", {{0, 2}, {3, 3}}, {1, 3}, 1, 0},
        {"a waiting low word whose high word does not come", {{0, 3}, {4, 2}}, {1, 3}, 1, 0},
        {"a lone high word", {{1, 1}}, {}, 1, 0},
        {"a lone low word waits", {{2, 1}}, {}, 0, 1},
        {"a high word alone completes the waiting low word", {{2, 1}, {3, 1}}, {2}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenFixture fx;
        fx.f()->setDataEncoding(GPlugin::DataEncoding(6));
        // Each block's stream index is its offset in w, so the parity of the index tells a low
        // word from a high word.
        for (const Block& b : c.blocks)
            fx.f()->setData(w.constData() + b.first, b.count, b.first);
        const auto& h = fx.f()->histogram();
        EXPECT_EQ(h.hits, qint64(c.bins.size()));
        EXPECT_EQ(h.tooSmall + h.tooBig, 0) << "a half paired with a wrong half";
        for (int bin : c.bins)
            EXPECT_EQ(h.bins[size_t(bin)], 1u) << "bin " << bin;
        EXPECT_EQ(fx.f()->unpairedWords(), c.unpaired);
        EXPECT_EQ(fx.f()->waitingWords(), c.waiting);
        // The panel shows the lost words once there are any.
        fx.f()->outputHistogram();
        EXPECT_EQ(fx.f()->unpairedField()->isHidden(), c.unpaired == 0);
        if (c.unpaired > 0) {
            EXPECT_EQ(fx.f()->unpairedField()->text(), QString::number(c.unpaired));
        }
    }
    // A new encoding starts another stream: the low word that waited is lost, and counted.
    GenFixture fx;
    fx.f()->setDataEncoding(GPlugin::DataEncoding(6));
    fx.f()->setData(w.constData(), 1, 0);
    fx.f()->setDataEncoding(GPlugin::Int32Enc);
    EXPECT_EQ(fx.f()->unpairedWords(), 1);
    EXPECT_EQ(fx.f()->waitingWords(), 0);
}

TEST(GenericHistFilter_Encoding, APassingStreamKeepsItsEncodingAndGetsNoBins)
{
    GenFixture fx;
    fx.f()->setDataEncoding(GPlugin::coord3d);
    // Clearing here means only the calls made while coordinates pass are checked below.
    fx.chain.rec->clear();
    // Edits of the unit, the bins and the exposure, and the timers, while coordinates pass.
    fx.f()->setDataUnitVal(0x180);
    fx.chain->setOption("binwidth", "10");
    fx.chain->setOption("exposure", "100");
    fx.f()->refreshTimeout();
    fx.f()->syncBox()->setChecked(false);
    fx.f()->updateTick();
    fx.chain.feed({7, 8, 9}, 3);
    // At least one encoding must have been re-sent, so the loop below cannot pass on an empty
    // record.
    EXPECT_GT(fx.chain.rec->count("setDataEncoding"), 0);
    for (const QString& call : fx.chain.rec->calls) {
        if (call.startsWith(QLatin1String("setDataEncoding "))) {
            EXPECT_EQ(call, QStringLiteral("setDataEncoding %1").arg(int(GPlugin::coord3d)));
        }
    }
    EXPECT_EQ(fx.chain.rec->words, (QVector<int>{7, 8, 9}));
    EXPECT_EQ(fx.chain.rec->indices, QVector<int>{3});
}

TEST(GenericHistFilter_Encoding, OtherEncodingsPassAndInt32Locks)
{
    GenFixture fx;
    fx.f()->setDataEncoding(GPlugin::coord3d);
    EXPECT_EQ(fx.chain.rec->lastValue("setDataEncoding"), int(GPlugin::coord3d));
    fx.chain.feed({7, 8}, 4);
    EXPECT_EQ(fx.chain.rec->words, (QVector<int>{7, 8}));
    EXPECT_EQ(fx.f()->histogram().hits, 0);

    GenFixture locked;
    // With int32 decoding chosen, a later encoding 6 is not taken: getEncoding stays 0 and the
    // word 1 is binned as a plain value.
    locked.chain->setOption("Decoding", "int32");
    locked.f()->setDataEncoding(GPlugin::DataEncoding(6));
    EXPECT_EQ(locked.f()->getEncoding(), 0);
    locked.chain.feed({1}, 0);
    EXPECT_EQ(locked.f()->histogram().hits, 1);
}

TEST(GenericHistFilter_Timing, SyncOutputsAtTheExposureElseEveryTick)
{
    GenFixture fx;
    fx.chain->setOption("exposure", "50");
    // The exposure option sets the refresh timer's interval directly.
    EXPECT_EQ(fx.f()->refreshTimer()->interval(), 50);
    fx.chain.feed({1}, 0);
    fx.chain.rec->clear();
    fx.f()->updateTick(); // Sync: no output on the tick
    EXPECT_TRUE(fx.chain.rec->words.isEmpty());
    // In sync mode, the exposure timeout sends the 1000 bins and then clears the counts.
    fx.f()->refreshTimeout();
    ASSERT_EQ(fx.chain.rec->words.size(), 1000);
    EXPECT_EQ(fx.chain.rec->words[0], 1);
    EXPECT_EQ(fx.f()->histogram().hits, 0);

    // Unchecking sync moves the output to the tick, and the exposure timeout then only clears.
    fx.f()->syncBox()->setChecked(false);
    fx.chain.feed({1}, 0);
    fx.chain.rec->clear();
    fx.f()->updateTick();
    ASSERT_EQ(fx.chain.rec->words.size(), 1000);
    fx.chain.rec->clear();
    fx.f()->refreshTimeout(); // only clears
    EXPECT_TRUE(fx.chain.rec->words.isEmpty());
    EXPECT_EQ(fx.f()->histogram().hits, 0);

    QSignalSpy spy(fx.f(), &GPlugin::statusChanged);
    // A value that is not a number is reported by exactly one statusChanged.
    fx.chain->setOption("exposure", "soon");
    EXPECT_EQ(spy.count(), 1);
}
