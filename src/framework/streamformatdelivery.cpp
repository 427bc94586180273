// The calls of a stream description into the chain. They live in the view library: the utility library, which
// holds StreamFormat for the frame buffers and the simulator, does not know the plug-in class.
#include "framework/streamformat.h"

// Hands one property to the GPlugin setter that carries it. Order, Encoding and Trigger cast the
// int back to their enumerations, and FixXY turns any non-zero value into true. Every case ends in
// a break, so exactly one setter is called for a real property.
void deliverProperty(GPlugin* plugin, StreamFormat::Property p, int v)
{
    if (!plugin)
        return;
    switch (p) {
    case StreamFormat::Order:
        plugin->setDataOrder(GPlugin::DataOrder(v));
        break;
    case StreamFormat::Encoding:
        plugin->setDataEncoding(GPlugin::DataEncoding(v));
        break;
    case StreamFormat::Binning:
        plugin->setDataBinning(v);
        break;
    case StreamFormat::RangeX:
        plugin->setDataRangeX(v);
        break;
    case StreamFormat::RangeY:
        plugin->setDataRangeY(v);
        break;
    case StreamFormat::RangeZ:
        plugin->setDataRangeZ(v);
        break;
    case StreamFormat::OffsetX:
        plugin->setDataOffsetX(v);
        break;
    case StreamFormat::OffsetY:
        plugin->setDataOffsetY(v);
        break;
    case StreamFormat::OffsetZ:
        plugin->setDataOffsetZ(v);
        break;
    case StreamFormat::OffsetVal:
        plugin->setDataOffsetVal(v);
        break;
    case StreamFormat::PhysX:
        plugin->setDataPhysX(v);
        break;
    case StreamFormat::PhysY:
        plugin->setDataPhysY(v);
        break;
    case StreamFormat::PhysZ:
        plugin->setDataPhysZ(v);
        break;
    case StreamFormat::PhysVal:
        plugin->setDataPhysVal(v);
        break;
    case StreamFormat::PhysValNumerator:
        plugin->setDataPhysValNumerator(v);
        break;
    case StreamFormat::Trigger:
        plugin->setDataTrigger(GPlugin::DataTrigger(v));
        break;
    case StreamFormat::Rotation:
        plugin->setDataRotation(v);
        break;
    case StreamFormat::UnitX:
        plugin->setDataUnitX(v);
        break;
    case StreamFormat::UnitZ:
        plugin->setDataUnitZ(v);
        break;
    case StreamFormat::UnitVal:
        plugin->setDataUnitVal(v);
        break;
    case StreamFormat::FixXY:
        plugin->setFixXY(v != 0);
        break;
    case StreamFormat::ScanSpeed:
        plugin->setDataScanSpeed(v);
        break;
    // PropertyCount only marks the end of the enumeration and is no property, so it reaches no
    // setter.
    case StreamFormat::PropertyCount:
        break;
    }
}

// Walks StreamFormat::codeOrder() rather than the enumeration itself. A property the format does
// not hold is skipped, not sent as zero, so the plug-in keeps whatever value it had for it. A null
// plug-in returns before the walk, and the same check inside deliverProperty is then never needed.
void deliverFormat(const StreamFormat& format, GPlugin* plugin)
{
    if (!plugin)
        return;
    for (StreamFormat::Property p : StreamFormat::codeOrder())
        if (format.isSet(p))
            deliverProperty(plugin, p, format.value(p));
}
