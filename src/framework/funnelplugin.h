#pragma once
// FunnelPlugin: the base of plug-ins that treat the data properties alike — a writer records each one, a fork copies
// each one, a union keeps each one per input, a test sink logs each one. Every property setter of GPlugin ends in the
// one hook propertyChanged(property, value), so such a type says once what it does with a property instead of
// overriding 22 setters. The hook's default forwards the value to the successor, as GPlugin's setters do.

#include "framework/gplugin.h"
#include "framework/streamformat.h"

class FunnelPlugin : public GPlugin
{
public:
    using GPlugin::GPlugin;

    void setDataOrder(GPlugin::DataOrder v) override { propertyChanged(StreamFormat::Order, int(v)); }
    void setDataEncoding(GPlugin::DataEncoding v) override { propertyChanged(StreamFormat::Encoding, int(v)); }
    void setDataBinning(int v) override { propertyChanged(StreamFormat::Binning, v); }
    void setDataRangeX(int v) override { propertyChanged(StreamFormat::RangeX, v); }
    void setDataRangeY(int v) override { propertyChanged(StreamFormat::RangeY, v); }
    void setDataRangeZ(int v) override { propertyChanged(StreamFormat::RangeZ, v); }
    void setDataOffsetX(int v) override { propertyChanged(StreamFormat::OffsetX, v); }
    void setDataOffsetY(int v) override { propertyChanged(StreamFormat::OffsetY, v); }
    void setDataOffsetZ(int v) override { propertyChanged(StreamFormat::OffsetZ, v); }
    void setDataOffsetVal(int v) override { propertyChanged(StreamFormat::OffsetVal, v); }
    void setDataPhysX(int v) override { propertyChanged(StreamFormat::PhysX, v); }
    void setDataPhysY(int v) override { propertyChanged(StreamFormat::PhysY, v); }
    void setDataPhysZ(int v) override { propertyChanged(StreamFormat::PhysZ, v); }
    void setDataPhysVal(int v) override { propertyChanged(StreamFormat::PhysVal, v); }
    void setDataPhysValNumerator(int v) override { propertyChanged(StreamFormat::PhysValNumerator, v); }
    void setDataTrigger(GPlugin::DataTrigger v) override { propertyChanged(StreamFormat::Trigger, int(v)); }
    void setDataRotation(int v) override { propertyChanged(StreamFormat::Rotation, v); }
    void setDataUnitX(int v) override { propertyChanged(StreamFormat::UnitX, v); }
    void setDataUnitZ(int v) override { propertyChanged(StreamFormat::UnitZ, v); }
    void setDataUnitVal(int v) override { propertyChanged(StreamFormat::UnitVal, v); }
    void setFixXY(bool v) override { propertyChanged(StreamFormat::FixXY, v ? 1 : 0); }
    void setDataScanSpeed(int v) override { propertyChanged(StreamFormat::ScanSpeed, v); }

protected:
    /// Every data property from upstream. The default passes it on unchanged.
    virtual void propertyChanged(StreamFormat::Property p, int value) { deliverProperty(getSuccessor(), p, value); }
};
