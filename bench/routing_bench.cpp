// Words per second through a union merging three inputs into lines (multiline mode), beside a memcpy of the same
// words. Run with scripts/bench; compare BM_UnionMultiline* items_per_second with BM_MemcpyThreeBlocks of the same
// source size: the second argument is the words each input's blocks are taken from in turn, one block (in L1) or
// 8 MiB per input (three times the L2 cache, so every block comes from memory).

#include "routing/forkplugin.h"
#include "routing/unionplugin.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A channel block as the server sends it.
constexpr int kBlock = 1019;
constexpr int kInputs = 3;

// The end of the chain: keeps only the word count, so the union's own work is what is measured.
class Sink : public GPlugin
{
public:
    Sink() : GPlugin(nullptr, QStringLiteral("sink"), nullptr) {}
    void setData(const int* data, int count, int) override
    {
        benchmark::DoNotOptimize(data);
        words += count;
    }
    qint64 words = 0;
};

// Source words per input in the large case.
constexpr int kLargeSource = 1 << 21;

std::vector<std::vector<int>> sources(int words)
{
    std::vector<std::vector<int>> b(kInputs, std::vector<int>(size_t(words)));
    quint32 seed = 12345;
    for (auto& v : b)
        for (int& w : v) {
            seed = seed * 1664525u + 1013904223u;
            w = int(seed >> 8);
        }
    return b;
}

// The block of each input at a position that walks through the sources.
struct BlockWalk
{
    explicit BlockWalk(int words) : blocks(words / kBlock) {}
    size_t next()
    {
        const size_t at = size_t(k) * kBlock;
        k = k + 1 < blocks ? k + 1 : 0;
        return at;
    }
    int blocks;
    int k = 0;
};

void BM_MemcpyThreeBlocks(benchmark::State& state)
{
    const auto in = sources(int(state.range(0)));
    std::vector<int> out(size_t(kInputs) * kBlock);
    BlockWalk walk(int(state.range(0)));
    for (auto _ : state) {
        const size_t at = walk.next();
        for (int j = 0; j < kInputs; ++j)
            std::memcpy(out.data() + size_t(j) * kBlock, in[size_t(j)].data() + at, sizeof(int) * kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * qint64(kInputs) * kBlock);
}

// First argument 1: inputs matched by stream index ("forceddatamatch"); 0: independent linear streams merged by
// arrival. Second: the source words per input.
void BM_UnionMultiline(benchmark::State& state)
{
    UnionPlugin u(nullptr, QStringLiteral("U"));
    auto* sink = new Sink;
    u.setSuccessor(sink);
    u.setOption(QStringLiteral("mode"), QStringLiteral("multiline"));
    u.setOption(QStringLiteral("forceddatamatch"), QString::number(state.range(0)));
    std::vector<std::unique_ptr<ForkPlugin>> forks;
    std::vector<GPlugin*> input{&u};
    for (int j = 1; j < kInputs; ++j) {
        forks.push_back(std::make_unique<ForkPlugin>(nullptr, QStringLiteral("F%1").arg(j)));
        forks.back()->setOption(QStringLiteral("target"), QStringLiteral("U"));
        forks.back()->checkForPartner(QStringLiteral("U"), &u);
        input.push_back(forks.back().get());
    }
    for (GPlugin* p : input) {
        p->setDataOrder(GPlugin::linear);
        p->setDataEncoding(GPlugin::Int32Enc);
        p->setDataUnitVal(0x280);
        p->setDataPhysVal(1000);
    }
    if (u.getActiveInputs().size() != kInputs) {
        state.SkipWithError("the union did not take three inputs");
        return;
    }
    const auto data = sources(int(state.range(1)));
    BlockWalk walk(int(state.range(1)));
    int index = 0;
    for (auto _ : state) {
        const size_t at = walk.next();
        for (int j = 0; j < kInputs; ++j)
            input[size_t(j)]->setData(data[size_t(j)].data() + at, kBlock, index);
        index = index < (1 << 30) ? index + kBlock : 0;
    }
    if (sink->words < state.iterations() * qint64(kInputs) * kBlock - qint64(kInputs) * kBlock)
        state.SkipWithError("words were lost in the merge");
    state.SetItemsProcessed(state.iterations() * qint64(kInputs) * kBlock);
}

} // namespace

BENCHMARK(BM_MemcpyThreeBlocks)->Arg(kBlock)->Arg(kLargeSource);
BENCHMARK(BM_UnionMultiline)->Args({1, kBlock})->Args({0, kBlock})->Args({1, kLargeSource})->Args({0, kLargeSource});
