#include "recording/physicalscale.h"

#include "utilif/algo.h"

PhysicalScale::PhysicalScale(const StreamFormat& t)
{
    unitX = algoGetBaseUnit(t.value(StreamFormat::UnitX), nullptr, &fx);
    unitVal = algoGetBaseUnit(t.value(StreamFormat::UnitVal), nullptr, &fv);
    const qint64 rangeX = t.value(StreamFormat::RangeX, 1);
    const qint64 px = t.value(StreamFormat::PhysX, 1);
    const qint64 offsetX = t.value(StreamFormat::OffsetX, 0);
    offsetV = t.value(StreamFormat::OffsetVal, 0);
    int physVal = t.value(StreamFormat::PhysVal, 1);
    if (physVal == 0)
        physVal = 1; // a value scale of 0 would turn every value into infinity
    physX = double(px);
    divisor = rangeX > 1 ? double(rangeX - 1) : 1.0;
    step = physX * fx / divisor;
    valueFactor = fv / physVal;
    x0 = fx * double(offsetX);
    if (t.value(StreamFormat::Order) != 0) {
        // A scan's axis is centred on its offset; with an odd extent, a start just above 0 is taken as 0.
        x0 = double(offsetX - px / 2) * fx;
        if ((px & 1) && x0 >= 0 && double(offsetX - (px + 1) / 2) * fx <= 0)
            x0 = 0;
    }
}
