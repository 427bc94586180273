// The union's multiline merge against a plain merge: random block sizes and arrival orders, one to eight inputs,
// samples matched by stream index and by arrival.
#include "routing/forkplugin.h"
#include "routing/unionplugin.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Keeps the merged words and checks that each block's index is its first sample times the number of inputs.
class MergeSink : public GPlugin
{
public:
    explicit MergeSink(int inputs) : GPlugin(nullptr, QStringLiteral("sink"), nullptr), inputs(inputs) {}
    void setData(const int* data, int count, int index) override
    {
        EXPECT_EQ(count % inputs, 0);
        EXPECT_EQ(qint64(index), qint64(words.size()));
        words.insert(words.end(), data, data + count);
    }
    int inputs;
    std::vector<int> words;
};

int wordOf(int input, int sample)
{
    return int((quint32(input) * 0x9E3779B9u) ^ (quint32(sample) * 2654435761u));
}

} // namespace

TEST(Union_MultilineMerge, MatchesAPlainMergeOnRandomTraffic)
{
    quint32 seed = 99;
    auto rnd = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(n));
    };
    for (int inputs = 1; inputs <= UnionPlugin::inputCount; ++inputs) {
        for (bool byIndex : {true, false}) {
            SCOPED_TRACE(testing::Message() << inputs << " inputs, " << (byIndex ? "by index" : "by arrival"));
            UnionPlugin u(nullptr, QStringLiteral("U"));
            auto* sink = new MergeSink(inputs);
            u.setSuccessor(sink);
            u.setOption(QStringLiteral("mode"), QStringLiteral("multiline"));
            u.setOption(QStringLiteral("forceddatamatch"), byIndex ? QStringLiteral("1") : QStringLiteral("0"));
            std::vector<std::unique_ptr<ForkPlugin>> forks;
            std::vector<GPlugin*> in{&u};
            for (int j = 1; j < inputs; ++j) {
                forks.push_back(std::make_unique<ForkPlugin>(nullptr, QStringLiteral("F%1").arg(j)));
                forks.back()->setOption(QStringLiteral("target"), QStringLiteral("U"));
                forks.back()->checkForPartner(QStringLiteral("U"), &u);
                in.push_back(forks.back().get());
            }
            for (GPlugin* p : in) {
                p->setDataOrder(GPlugin::linear);
                p->setDataEncoding(GPlugin::Int32Enc);
                p->setDataUnitVal(0x280);
                p->setDataPhysVal(1000);
            }
            ASSERT_EQ(u.getActiveInputs().size(), inputs);
            // Each input sends its own stream in blocks of random size; no input runs more than 3000 samples ahead
            // of the slowest, so that the rings (4096 words) lose nothing.
            std::vector<int> sent(size_t(inputs), 0);
            std::vector<int> block(700);
            for (int step = 0; step < 3000; ++step) {
                const int j = rnd(inputs);
                const int slowest = *std::min_element(sent.begin(), sent.end());
                const int count = std::min(1 + rnd(rnd(8) == 0 ? 700 : 40), slowest + 3000 - sent[size_t(j)]);
                if (count <= 0)
                    continue;
                for (int k = 0; k < count; ++k)
                    block[size_t(k)] = wordOf(j, sent[size_t(j)] + k);
                // Merges by arrival ignore the index: give those streams unrelated ones.
                const int index = byIndex ? sent[size_t(j)] : (j * 100003 + step) & 0xfffff;
                in[size_t(j)]->setData(block.data(), count, index);
                sent[size_t(j)] += count;
            }
            const int samples = *std::min_element(sent.begin(), sent.end());
            ASSERT_EQ(sink->words.size(), size_t(samples) * size_t(inputs));
            const std::vector<int> order(u.getActiveInputs().begin(), u.getActiveInputs().end());
            for (int s = 0; s < samples; ++s)
                for (int j = 0; j < inputs; ++j)
                    ASSERT_EQ(sink->words[size_t(s) * size_t(inputs) + size_t(j)], wordOf(order[size_t(j)], s))
                        << "sample " << s << ", input " << order[size_t(j)];
        }
    }
}
