#pragma once
// The physical translation of a recorded stream, shared by the disc writer's decimal text and the sync writer's rows:
// the factors and names of the x and value units, the x step and start, and the value scale. Unset properties take
// their defaults (units 0, RangeX 1, PhysX 1, Physval 1, offsets 0); a Physval of 0 counts as 1.

#include "utilif/streamformat.h"

#include <QString>

struct PhysicalScale
{
    explicit PhysicalScale(const StreamFormat& t);

    /// x of the word with stream index i.
    double xAt(double i) const { return i * physX * fx / divisor + x0; }
    /// The value of a raw word.
    double valueOf(double word) const { return (word - offsetV) * valueFactor; }

    QString unitX, unitVal; // names of the base units
    double fx = 1, fv = 1;  // factors of the unit codes
    double physX = 1;
    double divisor = 1; // RangeX - 1, or 1
    double step = 1;    // x per word: PhysX * fx / divisor
    double x0 = 0;      // x of index 0: the offset, or centred on it for a scan (order other than 0)
    double offsetV = 0;
    double valueFactor = 1; // fv / Physval
};
