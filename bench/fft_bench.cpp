// Time per transform of the FFT filter's RealFft beside FFTW's real-to-complex transform of the same data (when
// FFTW is installed: it is GPL, so only this benchmark links it), and the filter's whole per-frame work (window,
// transform, accumulate, scale and output the band) beside the transform alone. Compare the CPU columns (the machine
// may be shared): BM_RealFft/N against BM_FftwR2c/N, and BM_FftFilterFrame/N against BM_RealFft/N.
//
// The ratios that count run both sides in turn within one benchmark, so that a busy machine slows both alike:
// BM_RealFftOverFftw/N reports "ratio" = our transform's time / FFTW's (goal: at most 1), and
// BM_FftFilterDbOverMagnitude/N/scaling reports "ratio" = a frame in a dB scaling / a frame in "Magnitude [V]".

#include "filters/fftfilter.h"
#include "filters/realfft.h"
#include "utilif/unitedit.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

#ifdef ORVIK_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

std::vector<double> noisySine(int n)
{
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    quint32 seed = 12345;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[size_t(i)] = std::round(10000.0 * std::sin(0.01 * i) + double(seed >> 22) - 512.0);
    }
    return x;
}

// CPU time of this thread in seconds.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Runs `work` `reps` times and returns the CPU seconds taken.
template <class Work> double timed(int reps, Work work)
{
    const double start = threadSeconds();
    for (int i = 0; i < reps; ++i)
        work();
    return threadSeconds() - start;
}

// The same work as FFTW's r2c: real samples in, bins 0..N/2 out.
struct OurR2c
{
    explicit OurR2c(const std::vector<double>& samples)
        : x(samples), re(samples.size() / 2 + 1), im(samples.size() / 2 + 1)
    {
        fft.setSize(int(x.size()));
    }
    void run()
    {
        fft.transform(x.data(), nullptr);
        fft.bins(0, fft.size() / 2, re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
    std::vector<double> x;
    RealFft fft;
    std::vector<double> re, im;
};

void BM_RealFft(benchmark::State& state)
{
    OurR2c ours(noisySine(int(state.range(0))));
    for (auto _ : state)
        ours.run();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

#ifdef ORVIK_HAVE_FFTW
// FFTW's out-of-place r2c of n samples, planned with FFTW_MEASURE; an out-of-place r2c keeps its input.
struct FftwR2c
{
    explicit FftwR2c(const std::vector<double>& x)
        : in(fftw_alloc_real(x.size())), out(fftw_alloc_complex(x.size() / 2 + 1)),
          plan(fftw_plan_dft_r2c_1d(int(x.size()), in, out, FFTW_MEASURE)) // planning overwrites `in`
    {
        std::copy(x.begin(), x.end(), in);
    }
    ~FftwR2c()
    {
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
    FftwR2c(const FftwR2c&) = delete;
    FftwR2c& operator=(const FftwR2c&) = delete;
    void run()
    {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    double* in;
    fftw_complex* out;
    fftw_plan plan;
};

void BM_FftwR2c(benchmark::State& state)
{
    FftwR2c fftw(noisySine(int(state.range(0))));
    for (auto _ : state)
        fftw.run();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FftwR2c)->Arg(1024)->Arg(16384)->Arg(1 << 20);

// Our transform (with the bins out, as FFTW's r2c gives them) and FFTW's r2c of the same samples in turn.
void BM_RealFftOverFftw(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<double> x = noisySine(n);
    OurR2c ours(x);
    FftwR2c fftw(x);
    const int reps = std::max(1, (1 << 16) / n); // well above the clock's resolution
    double ourTime = 0, theirTime = 0;
    for (auto _ : state) {
        ourTime += timed(reps, [&ours]() { ours.run(); });
        theirTime += timed(reps, [&fftw]() { fftw.run(); });
    }
    state.counters["ratio"] = theirTime > 0 ? ourTime / theirTime : 0.0;
    state.SetItemsProcessed(state.iterations() * reps * n);
}
BENCHMARK(BM_RealFftOverFftw)->Arg(1024)->Arg(16384)->Arg(1 << 20);
#endif

// The end of the chain: keeps only the size of each spectrum.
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

// A filter for frames of N samples: Hamming window, Average 1, the whole band 0..Nyquist. 16 N samples per second
// make bins of 16 Hz, so that every frame is transformed and sent (no rate limit). The filter owns the sink. Null (the
// sink deleted with the filter) when it does not take the size.
std::unique_ptr<FftFilter> frameFilter(int n, int scaling, Sink* sink)
{
    static int serial = 0;
    auto filter = std::make_unique<FftFilter>(nullptr, QStringLiteral("benchfft%1").arg(++serial));
    filter->setSuccessor(sink);
    filter->setOption(QStringLiteral("fftsizemax"), QString::number(n));
    filter->changeFftWindow(FftFilter::Hamming);
    filter->changeFftYScaling(scaling);
    filter->setDataOrder(GPlugin::linear);
    filter->setDataRangeX(n + 1);
    filter->setDataPhysX(62500); // n samples in 62.5 ms
    filter->setDataUnitX(0x47E);
    filter->setDataPhysVal(1000);
    filter->setDataUnitVal(0x280);
    filter->setOption(QStringLiteral("RangeXStartHz"), QStringLiteral("0"));
    filter->setOption(QStringLiteral("RangeXEndHz"), QString::number(8 * n));
    filter->pointsField()->setValue(n / 2);
    filter->changePoints();
    if (filter->fftSize() != n || filter->getRateLimit() != 1)
        return nullptr;
    return filter;
}

std::vector<int> frameWords(int n)
{
    std::vector<int> frame(static_cast<size_t>(n));
    const std::vector<double> x = noisySine(n);
    for (int i = 0; i < n; ++i)
        frame[size_t(i)] = int(x[size_t(i)]);
    return frame;
}

// One frame of N samples through the filter.
void BM_FftFilterFrame(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<int> frame = frameWords(n);
    auto* sink = new Sink;
    auto filter = frameFilter(n, int(state.range(1)), sink);
    if (!filter) { // the filter took the sink with it
        state.SkipWithError("the filter did not take the size");
        return;
    }
    for (auto _ : state)
        filter->setData(frame.data(), n, 0);
    if (sink->words == 0)
        state.SkipWithError("no spectrum came out");
    state.counters["bins"] = double(filter->lastBin() - filter->firstBin() + 1);
    state.SetItemsProcessed(state.iterations() * n);
}

// A frame in a dB scaling (second argument) and the same frame in "Magnitude [V]" in turn.
void BM_FftFilterDbOverMagnitude(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<int> frame = frameWords(n);
    auto* dbSink = new Sink;
    auto* magSink = new Sink;
    auto db = frameFilter(n, int(state.range(1)), dbSink);
    auto mag = frameFilter(n, FftFilter::MagnitudeV, magSink);
    if (!db || !mag) {
        state.SkipWithError("the filter did not take the size");
        return;
    }
    const int reps = std::max(1, (1 << 16) / n);
    double dbTime = 0, magTime = 0;
    for (auto _ : state) {
        dbTime += timed(reps, [&]() { db->setData(frame.data(), n, 0); });
        magTime += timed(reps, [&]() { mag->setData(frame.data(), n, 0); });
    }
    if (dbSink->words == 0 || magSink->words == 0)
        state.SkipWithError("no spectrum came out");
    state.counters["ratio"] = magTime > 0 ? dbTime / magTime : 0.0;
    state.SetItemsProcessed(state.iterations() * reps * n);
}

} // namespace

BENCHMARK(BM_RealFft)->Arg(1024)->Arg(16384)->Arg(1 << 20);
// Second argument: the Y scaling (0 "Magnitude [V]", 2 "Power Density [dBm]").
BENCHMARK(BM_FftFilterFrame)->Args({1024, 0})->Args({16384, 0})->Args({1 << 20, 0})->Args({16384, 2});
BENCHMARK(BM_FftFilterDbOverMagnitude)->Args({16384, 1})->Args({16384, 2});
