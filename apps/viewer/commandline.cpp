/*
 * Turns the viewer's argument list into a ViewerOptions record, and supplies the usage text. parse
 * walks the arguments once. It splits "--opt=value" forms and pulls the next argument for options
 * listed in valueOptions. It checks each value: splitHostPort for --connect, parseSize for
 * --window-size, and a range check for --run-for. It fills a local copy and writes it to the
 * caller only when every argument passed, so a failed parse leaves *options as it was. Errors are
 * one line of text meant for the user.
 */
#include "commandline.h"

#include <cmath>

namespace {

// Options that take a value, accepted as "--opt value" and "--opt=value".
const char* const valueOptions[] = {"--layout",   "--connect",  "--run-for",   "--screenshot", "--snapshot-dir",
                                    "--settings", "--sim-drop", "--sim-pause", "--sim-stall",  "--replay",
                                    "--layout-from", "--control", "--save-layout", "--window-size"};

// Linear search of valueOptions; the name must match exactly, so "-x" forms and names still
// carrying "=value" never match.
bool takesValue(const QString& name)
{
    for (const char* o : valueOptions) {
        if (name == QLatin1String(o))
            return true;
    }
    return false;
}

// Window sides a user may ask for: from a small laptop panel's part to a large wall display.
constexpr int minWindowSide = 200;
constexpr int maxWindowSide = 16384;

// Expects WIDTHxHEIGHT with a lower-case 'x' as the only separator. For example, "1280x800" splits
// into "1280" and "800" and passes. "1280x800x2" has three parts and fails, and "100x800" fails
// the 200-pixel minimum. *size is written only on success.
bool parseSize(const QString& text, QSize* size)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    const int w = parts.at(0).toInt(&okW);
    const int h = parts.at(1).toInt(&okH);
    if (!okW || !okH || w < minWindowSide || h < minWindowSide || w > maxWindowSide || h > maxWindowSide)
        return false;
    *size = QSize(w, h);
    return true;
}

} // namespace

// Splits at the last ':' so that a bracketed IPv6 host keeps its own colons. For "[::1]:8080", the
// colon at index 5 gives host "[::1]", which is unbracketed to "::1", and port 8080. A colon at
// index 0 (":80") means no host, and "[]:80" fails on the empty host. *host and *port stay
// untouched on failure.
bool CommandLine::splitHostPort(const QString& text, QString* host, quint16* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString h = text.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    else if (h.contains(QLatin1Char(':')))
        return false; // a bare IPv6 address is ambiguous: it needs brackets
    bool ok = false;
    // An empty or non-numeric port ("host:" or "host:x") makes toUInt report failure.
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p < 1 || p > 65535 || h.isEmpty())
        return false;
    *host = h;
    *port = quint16(p);
    return true;
}

// Options may repeat: a later string option overwrites an earlier one, while --sim-drop and
// --sim-pause collect every value given.
bool CommandLine::parse(const QStringList& arguments, ViewerOptions* options, QString* error)
{
    ViewerOptions o;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        // Only "--" options are split at '=', so "-h=x" stays one name and ends as an unknown
        // argument. The value keeps any further '=' characters, since only the first one splits.
        const int eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        // The value check runs before the name is recognised. Unknown names with "=value" are
        // reported as "takes no value" rather than as unknown.
        if (takesValue(name) && !hasValue) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = arguments.at(++i);
            hasValue = true;
        } else if (!takesValue(name) && hasValue) {
            *error = QStringLiteral("%1 takes no value").arg(name);
            return false;
        }

        if (name == QLatin1String("--layout")) {
            o.layoutFile = value;
        } else if (name == QLatin1String("--layout-from")) {
            o.recipeFile = value;
        } else if (name == QLatin1String("--connect")) {
            if (!splitHostPort(value, &o.connectHost, &o.connectPort)) {
                *error = QStringLiteral("--connect %1: expected HOST:PORT with a port from 1 to 65535").arg(value);
                return false;
            }
        } else if (name == QLatin1String("--run-for")) {
            bool ok = false;
            // Zero is accepted and means quit at once. The -1 default (run until closed) cannot be
            // given from the command line, because negatives are rejected.
            o.runFor = value.toDouble(&ok);
            if (!ok || !std::isfinite(o.runFor) || o.runFor < 0 || o.runFor > 1e7) {
                *error = QStringLiteral("--run-for %1: expected a number of seconds (0 or more)").arg(value);
                return false;
            }
        } else if (name == QLatin1String("--screenshot")) {
            o.screenshot = value;
        } else if (name == QLatin1String("--snapshot-dir")) {
            o.snapshotDir = value;
        } else if (name == QLatin1String("--settings")) {
            o.settingsFile = value;
        } else if (name == QLatin1String("--sim-drop")) {
            o.simDrops << value;
        } else if (name == QLatin1String("--sim-pause")) {
            o.simPauses << value;
        } else if (name == QLatin1String("--sim-stall")) {
            o.simStall = value;
        } else if (name == QLatin1String("--control")) {
            o.controlPath = value;
        } else if (name == QLatin1String("--save-layout")) {
            o.saveLayout = value;
        } else if (name == QLatin1String("--window-size")) {
            if (!parseSize(value, &o.windowSize)) {
                *error = QStringLiteral("--window-size %1: expected WIDTHxHEIGHT in pixels, each from %2 to %3")
                             .arg(value)
                             .arg(minWindowSide)
                             .arg(maxWindowSide);
                return false;
            }
        } else if (name == QLatin1String("--show-streams")) {
            o.showStreams = true;
        } else if (name == QLatin1String("--replay")) {
            o.replayFile = value;
        } else if (name == QLatin1String("--offscreen")) {
            o.offscreen = true;
        } else if (name == QLatin1String("--store-on-exit")) {
            o.storeOnExit = true;
        } else if (name == QLatin1String("--list-types")) {
            o.listTypes = true;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            o.help = true;
        } else if (name == QLatin1String("--version")) {
            o.version = true;
        } else if (!name.startsWith(QLatin1Char('-')) && o.layoutFile.isEmpty()) {
            o.layoutFile = name; // the layout may also be given as the only plain argument
        } else {
            *error = QStringLiteral("unknown argument \"%1\" (see --help)").arg(arguments.at(i));
            return false;
        }
        // Runs after the option was stored, but the local copy is then dropped, so nothing leaks
        // out. An empty --snapshot-dir is let through, which ViewerOptions reads as not overriding
        // the layout.
        if (hasValue && value.isEmpty() && name != QLatin1String("--snapshot-dir")) {
            *error = QStringLiteral("%1 needs a non-empty value").arg(name);
            return false;
        }
    }
    *options = o;
    return true;
}

// Returned as one string so that the caller decides where it is printed.
QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: orvik-viewer [options] [LAYOUT.json]\n"
        "\n"
        "Shows live data of an acquisition server. Without a layout and without --connect it starts the built-in\n"
        "simulator on a free loopback port and shows the demo layout.\n"
        "\n"
        "  --layout FILE        page layout (JSON); the same as giving FILE as the only argument\n"
        "  --layout-from RECIPE.json\n"
        "                       rebuild the page that made a snapshot set from its recipe (the set's .json file):\n"
        "                       the same chain and display settings, on the current server and channel layout\n"
        "  --connect HOST:PORT  use this server instead of the layout's or the built-in simulator\n"
        "  --offscreen          run without a display (also chosen when no display is available)\n"
        "  --run-for SECONDS    quit after this time\n"
        "  --store-on-exit      before quitting, store a snapshot of every page and wait for the files\n"
        "  --screenshot FILE    before quitting, save the main window as a PNG image\n"
        "  --save-layout FILE   before quitting, write the pages as they stand as a layout file\n"
        "  --window-size WxH    the window's size in pixels, e.g. 1280x800 (also for headless screenshots)\n"
        "  --snapshot-dir DIR   directory of snapshot files (overrides the layout)\n"
        "  --settings FILE      file of the persisted settings (default: the user's configuration)\n"
        "  --replay FILE        replay a binary disc-writer recording offline (no server); with --layout the\n"
        "                       layout's chains get the replay at their head\n"
        "  --list-types         print the plug-in catalogue and exit\n"
        "  --show-streams       open the Streams view (stream health of every channel) at start\n"
        "  --sim-drop CH:N      built-in simulator: leave out every N-th data block of channel CH (repeatable)\n"
        "  --sim-pause CH[:START]\n"
        "                       built-in simulator: send nothing more on channel CH, from the start or after\n"
        "                       START seconds (repeatable)\n"
        "  --sim-stall START:DURATION\n"
        "                       built-in simulator: after START seconds send no data for DURATION seconds\n"
        "  --control PATH       listen for scripts on this local socket (one JSON request per line; see the\n"
        "                       README); default $XDG_RUNTIME_DIR/orvik-viewer/<pid>.sock; \"off\": no socket\n"
        "  --help, --version\n"
        "\n"
        "Exit codes: 0 success, 1 a run-time failure (files not written), 2 bad arguments or layout.\n");
}
