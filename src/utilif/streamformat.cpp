/*
 * Keeps one fixed table that ties each data property to its setter name, its server metadata code,
 * its recording record type and its text record name, and answers lookups in both directions.
 * Slots hold a value and a set flag, and each is written through set(), unset(), clear() or
 * apply(), which translates a metadata code into a slot first. codeOrder derives the delivery
 * order from the same table.
 */
#include "utilif/streamformat.h"

#include <algorithm>

namespace {

// The one table of the data properties: slot order, metadata code of the server, record type of recordings.
const StreamFormat::PropertyInfo propertyTable[StreamFormat::PropertyCount] = {
    {StreamFormat::Order, "setDataOrder", 0x2001, 3, "Order"},
    {StreamFormat::Encoding, "setDataEncoding", 0x2010, 4, "Encoding"},
    {StreamFormat::Binning, "setDataBinning", 0x2011, 5, "Binning"},
    {StreamFormat::RangeX, "setDataRangeX", 0x2002, 6, "RangeX"},
    {StreamFormat::RangeY, "setDataRangeY", 0x2003, 7, "RangeY"},
    {StreamFormat::RangeZ, "setDataRangeZ", 0x2017, 22, "RangeZ"},
    {StreamFormat::OffsetX, "setDataOffsetX", 0x2006, 8, "OffsetX"},
    {StreamFormat::OffsetY, "setDataOffsetY", 0x2007, 9, "OffsetY"},
    {StreamFormat::OffsetZ, "setDataOffsetZ", 0x2019, 20, "OffsetZ"},
    {StreamFormat::OffsetVal, "setDataOffsetVal", 0x2014, 10, "OffsetV"},
    {StreamFormat::PhysX, "setDataPhysX", 0x2004, 11, "PhysX"},
    {StreamFormat::PhysY, "setDataPhysY", 0x2005, 12, "PhysY"},
    {StreamFormat::PhysZ, "setDataPhysZ", 0x2018, 19, "PhysZ"},
    {StreamFormat::PhysVal, "setDataPhysVal", 0x200A, 13, "Physval"},
    {StreamFormat::PhysValNumerator, "setDataPhysValNumerator", 0x200C, -1, nullptr},
    {StreamFormat::Trigger, "setDataTrigger", StreamFormat::metaGroup, 14, "Trigger"},
    {StreamFormat::Rotation, "setDataRotation", 0x2008, 15, "Rotation"},
    {StreamFormat::UnitX, "setDataUnitX", 0x2012, 16, "UnitX"},
    {StreamFormat::UnitZ, "setDataUnitZ", 0x2020, 21, "UnitZ"},
    {StreamFormat::UnitVal, "setDataUnitVal", 0x2013, 17, "UnitVal"},
    {StreamFormat::FixXY, "setFixXY", 0x2015, -1, nullptr},
    {StreamFormat::ScanSpeed, "setDataScanSpeed", 0x2016, -1, nullptr},
};

} // namespace

// Properties in ascending metadata-code order (the channel's replay order); computed once from the table.
const std::array<StreamFormat::Property, StreamFormat::PropertyCount>& StreamFormat::codeOrder()
{
    // A function-local static, so the sort runs once on first use; C++11 makes that initialisation
    // thread-safe. With the codes above, Order (0x2001) comes first and UnitZ (0x2020) last. The
    // stable sort would keep slot order for any equal codes.
    static const auto order = [] {
        std::array<StreamFormat::Property, StreamFormat::PropertyCount> o{};
        for (int i = 0; i < StreamFormat::PropertyCount; ++i)
            o[i] = StreamFormat::Property(i);
        std::stable_sort(o.begin(), o.end(), [](StreamFormat::Property a, StreamFormat::Property b) {
            return propertyTable[a].metaCode < propertyTable[b].metaCode;
        });
        return o;
    }();
    return order;
}

const StreamFormat::PropertyInfo& StreamFormat::info(Property p)
{
    Q_ASSERT(p >= 0 && p < PropertyCount);
    return propertyTable[p];
}

bool StreamFormat::fromMetaCode(int code, Property* p)
{
    // A linear scan that stops at the first match. Codes missing from the table, such as metaInit,
    // return false and leave *p untouched.
    for (const PropertyInfo& i : propertyTable)
        if (i.metaCode == code) {
            if (p)
                *p = i.property;
            return true;
        }
    return false;
}

bool StreamFormat::fromRecordType(int type, Property* p)
{
    // Rows without a record type hold -1, so without this guard a type of -1 would match the first
    // such row, PhysValNumerator.
    if (type < 0)
        return false;
    for (const PropertyInfo& i : propertyTable)
        if (i.recordType == type) {
            if (p)
                *p = i.property;
            return true;
        }
    return false;
}

const char* StreamFormat::recordTypeName(int type)
{
    switch (type) {
    case RecData:
        return "Data";
    case RecIndex:
        return "Index";
    case RecInit:
        return "Init";
    case RecTimestamp:
        return "Timestamp";
    case RecDataOdd:
        return "DataOdd";
    default:
        break;
    }
    // `p` is read only when the lookup succeeded and filled it.
    Property p;
    if (fromRecordType(type, &p))
        return propertyTable[p].recName;
    return "-invalid-";
}

bool StreamFormat::set(Property p, int v)
{
    if (p < 0 || p >= PropertyCount)
        return false;
    // Setting a slot that is already set to the same value reports no change; a first set always
    // counts as a change, even with 0.
    const bool changed = !valid[p] || values[p] != v;
    valid[p] = true;
    values[p] = v;
    return changed;
}

void StreamFormat::clear()
{
    // Values are zeroed as well as flags because operator== compares both arrays, so two cleared
    // formats compare equal.
    values.fill(0);
    valid.fill(false);
}

bool StreamFormat::isEmpty() const
{
    return std::none_of(valid.begin(), valid.end(), [](bool b) { return b; });
}

// set()'s change report is dropped, so the result only says whether the code names a property.
bool StreamFormat::apply(int code, int v)
{
    Property p;
    if (!fromMetaCode(code, &p))
        return false;
    set(p, v);
    return true;
}
