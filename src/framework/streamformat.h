#pragma once
// The stream description (utilif/streamformat.h) and its delivery into a plug-in chain: each property reaches a plug-in
// through the setter of GPlugin that carries it.

#include "framework/gplugin.h"
#include "utilif/streamformat.h"

/// Calls the setter of `p` on `plugin` with `value` (enumerations cast, FixXY as value != 0). A null plug-in is fine.
void deliverProperty(GPlugin* plugin, StreamFormat::Property p, int value);
/// Calls the setter of every set property of `format` on `plugin`, in ascending metadata-code order (the order in
/// which a channel replays its stored metadata; properties without a code follow in slot order).
void deliverFormat(const StreamFormat& format, GPlugin* plugin);
