/*
 * Polar r(phi) display: a parametric LineViewPlugin built with the polar widget factory and its
 * own catalogue descriptor. It adds a design-mode option, fixed-size options and a marker angle on
 * top of the line display.
 */
#include "displays/polarplotplugin.h"

#include "displays/polarplot.h"
#include "framework/optionvalue.h"
#include "utilif/qthelpers.h"
#include "utilif/substitutablewidget.h"

#include <QLabel>
#include <QWidget>

namespace {

const GPlugin::PluginDescriptor polarDisplay(QStringLiteral("Polar Display"),
                                             QStringLiteral("Two dimensional r(phi) display."), 0x1001,
                                             polarPlotFactory);

} // namespace

GPlugin* polarPlotFactory(QWidget* parent, QString name)
{
    return new PolarPlotPlugin(parent, name);
}

PolarPlotPlugin::PolarPlotPlugin(QWidget* parent, QString name)
    : LineViewPlugin(parent, name, true, makePolarWidget, &polarDisplay)
{
    // The labels of the substitute are emptied, the frame is made transparent and the tool bar
    // starts hidden.
    if (substitute)
        for (QLabel* l : substitute->findChildren<QLabel*>())
            l->clear();
    qth_setWidgetColor(frame, QColor(0, 0, 0, 0), false);
    showToolbar(false);
}

PolarPlot* PolarPlotPlugin::getPolarView() const
{
    // The view was made by makePolarWidget, which is handed to the base constructor; the cast
    // relies on that.
    return static_cast<PolarPlot*>(view);
}

void PolarPlotPlugin::setOption(QString key, QString value)
{
    // The base class sees every option first. Size options must parse as an integer from 1 up to
    // QWIDGETSIZE_MAX; anything else is ignored.
    LineViewPlugin::setOption(key, value);
    const QString k = key.toLower();
    if (k == QLatin1String("designmode")) {
        getPolarView()->setDesignMode(string2DesignMode(value));
        getPolarView()->setChanged();
        return;
    }
    int n = 0;
    if (!parseOptionInt(value, &n))
        return;
    if (n <= 0 || n > QWIDGETSIZE_MAX)
        return;
    if (k == QLatin1String("fixedwidth"))
        view->setFixedWidth(n);
    else if (k == QLatin1String("fixedheight"))
        view->setFixedHeight(n);
}

void PolarPlotPlugin::setMarker(int angle)
{
    // The angle arrives in thousandths, so 90000 sets a marker at 90.
    getPolarView()->setMarker(angle / 1000.0);
}
