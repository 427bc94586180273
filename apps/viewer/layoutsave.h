#pragma once
// LayoutSave: writes a viewer layout as a layout file that LayoutFile reads back to the same screen (server, channels,
// groups, preferences, window, and every page with its chain, options, settings and display states). Also keeps the
// list of recently used layout files in the settings.

#include "layoutfile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class LayoutSave
{
public:
    /// How many layout files File > Recent layouts remembers.
    static constexpr int maxRecent = 10;

    /// The layout as a JSON object in the layout file's format.
    static QJsonObject toJson(const ViewerLayout& layout);
    /// The layout file's text (indented JSON).
    static QByteArray toBytes(const ViewerLayout& layout);
    /// Writes the layout whole: a temporary file, every write and the close checked, then the rename. False with
    /// `*error` naming the file's full path; an existing file of that name is then left as it was.
    static bool write(const QString& path, const ViewerLayout& layout, QString* error);

    /// The recently opened or saved layout files, newest first (absolute paths, at most maxRecent).
    static QStringList recentLayouts();
    /// Puts `path` at the head of the recent list (moving it up if it is there already).
    static void addRecent(const QString& path);
    /// Takes `path` off the recent list (a file that has gone).
    static void removeRecent(const QString& path);
};
