#pragma once
// A chain's last plug-in for fuzz targets and benchmarks: it reads every word and byte it is given (so that reading
// freed or foreign memory shows under the sanitizers) and keeps only a checksum.

#include "framework/gplugin.h"

class ChecksumSink : public GPlugin
{
public:
    ChecksumSink() : GPlugin(nullptr, QStringLiteral("sink"), nullptr) {}
    void setData(const int* data, int count, int index) override
    {
        for (int i = 0; i < count; ++i)
            sum += data[i] ^ index;
        words += count > 0 ? count : 0;
    }
    void setDataOdd(const int* data, int count, int index) override
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        for (int i = 0; i < count; ++i)
            sum += bytes[i] ^ index;
    }
    long long sum = 0;
    long long words = 0;
};
