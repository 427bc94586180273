// The FFT filter's panel and settings: the slots of its controls, the persisted settings and the options.
#include "filters/fftfilter.h"

#include "filters/fftfilterhelpers.h"
#include "utilif/algo.h"
#include "utilif/enummap.h"
#include "utilif/qthelpers.h"
#include "utilif/unitedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <cmath>

using namespace fftfilter;

// ---- slots ----

void FftFilter::changeFftWindow(int index)
{
    // The combo index is passed through windowOf first, so windowIndex, the stored setting, the
    // ENBW and the coherent gain all follow that mapped value and not the raw index.
    windowIndex = windowOf(index);
    // The setting is also written when it is still empty, because an empty value reads as 0
    // through toInt and would otherwise never be stored for window 0.
    if (windowSetting.value().toInt() != windowIndex || windowSetting.value().isEmpty())
        windowSetting.setValue(windowIndex);
    enbw = windowEnbw(windowIndex);
    coherentGain = windowCoherentGain(windowIndex);
    // The blocker silences the combo while it is brought in line, so setCurrentIndex emits no
    // change signal; without a panel only the fields are updated.
    if (panel && windowCombo->currentIndex() != windowIndex) {
        const QSignalBlocker block(windowCombo);
        windowCombo->setCurrentIndex(windowIndex);
    }
    // Buffers are set up last, after enbw and coherentGain already hold the new window's values.
    SetupBuffers();
}

void FftFilter::changeFftAvg()
{
    // From the edit the count is clamped to 1..16384, so 0 becomes 1 and 20000 becomes 16384;
    // without a panel the averageValue already set by the caller is kept.
    if (panel)
        averageValue = std::clamp(avgEdit->getValue(), 1, 16384);
    if (avgSetting.value().toInt() != averageValue)
        avgSetting.setValue(averageValue);
    // A changed count starts the averaging again, so that every spectrum is the mean of exactly that many frames.
    restartAveraging();
    if (showProgress && panel)
        updateProgress(true);
}

void FftFilter::changeFftYScaling(int index)
{
    // Indexes outside 0..3 are ignored, so the previous scaling stays and is still stored and
    // shown below.
    if (index >= 0 && index < 4)
        yScalingIndex = index;
    if (yScalingSetting.value().toInt() != yScalingIndex || yScalingSetting.value().isEmpty())
        yScalingSetting.setValue(yScalingIndex);
    if (panel && yScalingCombo->currentIndex() != yScalingIndex) {
        const QSignalBlocker block(yScalingCombo);
        yScalingCombo->setCurrentIndex(yScalingIndex);
    }
    adaptResolution();
}

void FftFilter::changeFftFmin()
{
    if (panel)
        fminValue = fminEdit->getValue();
    // fminEditedLast records which band edge changed last, and it is set before checkFreqTopRange
    // runs.
    fminEditedLast = true;
    checkFreqTopRange(false);
}

void FftFilter::changeFftFmax()
{
    if (panel)
        fmaxValue = fmaxEdit->getValue();
    fminEditedLast = false;
    checkFreqTopRange(false);
}

void FftFilter::changePoints()
{
    // The point count never drops below 1, even if the edit reports 0 or a negative value.
    if (panel)
        points = std::max(1, pointsEdit->getValue());
    checkFreqTopRange(false);
}

void FftFilter::changeSqrtHz(int state)
{
    // Any nonzero check state counts as on, so a partial state (1) enables it just as a full check
    // (2) does.
    sqrtHz = state != 0;
    if (sqrtHzSetting.value().toInt() != int(sqrtHz) || sqrtHzSetting.value().isEmpty())
        sqrtHzSetting.setValue(int(sqrtHz));
}

void FftFilter::changePckSync(int state)
{
    packetSync = state != 0;
    if (pckSyncSetting.value().toInt() != int(packetSync) || pckSyncSetting.value().isEmpty())
        pckSyncSetting.setValue(int(packetSync));
}

void FftFilter::changeEnable(int state)
{
    // Only the flag changes; unlike the other switches, nothing is stored in a setting.
    enabled = state != 0;
}

void FftFilter::toggleCtrl(bool expand)
{
    // Passing true always expands, while passing false toggles, so a collapsed panel opens and an
    // expanded one closes; the state is kept even without a panel.
    expanded = expand ? true : !expanded;
    if (!panel)
        return;
    controls->setVisible(expanded);
    collapsedLabel->setVisible(!expanded);
    toggleButton->setIcon(
        panel->style()->standardIcon(expanded ? QStyle::SP_TitleBarShadeButton : QStyle::SP_TitleBarUnshadeButton));
}

void FftFilter::savableChanged(QString key, QString value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    // A value that doesn't parse as a number is dropped for every key, so text is never applied.
    if (!ok)
        return;
    if (key == QLatin1String("MinFrequency") || key == QLatin1String("MaxFrequency")) {
        const bool isMin = key == QLatin1String("MinFrequency");
        (isMin ? fminValue : fmaxValue) = algoNearest(v);
        if (panel) {
            // Both edits are blocked, so that setting one edge triggers neither edge's slot before
            // the range check below.
            const QSignalBlocker b1(fminEdit), b2(fmaxEdit);
            (isMin ? fminEdit : fmaxEdit)->setValue(algoNearest(v));
        }
        fminEditedLast = isMin;
        checkFreqTopRange(false);
    } else if (key == QLatin1String("Average")) {
        // int(v) truncates toward zero, so "3.9" gives 3 before the clamp to 1..16384.
        averageValue = std::clamp(int(v), 1, 16384);
        if (panel) {
            const QSignalBlocker block(avgEdit);
            avgEdit->setValue(averageValue);
        }
        restartAveraging();
    } else if (key == QLatin1String("WindowFunction")) {
        // The window is compared after mapping, so an unchanged window does not rebuild the
        // buffers.
        if (windowOf(int(v)) != windowIndex)
            changeFftWindow(int(v));
    } else if (key == QLatin1String("YScaling")) {
        // Out-of-range scalings are ignored here rather than being passed on to changeFftYScaling.
        if (int(v) != yScalingIndex && v >= 0 && v < 4)
            changeFftYScaling(int(v));
    } else if (key == QLatin1String("SqrtHzEnable")) {
        sqrtHz = v != 0;
        if (panel) {
            const QSignalBlocker block(sqrtHzCheck);
            sqrtHzCheck->setChecked(sqrtHz);
        }
    } else if (key == QLatin1String("PacketSync")) {
        packetSync = v != 0;
        if (panel) {
            const QSignalBlocker block(pckSyncCheck);
            pckSyncCheck->setChecked(packetSync);
        }
    }
}

// ---- options ----

void FftFilter::setOption(QString key, QString value)
{
    // Most keys match in any case through k, but ShowSyncOption and ScalingEntries compare the raw
    // key and match only that exact spelling.
    const QString k = key.toLower();
    int n = 0;
    const bool isInt = parseInt(value, &n);
    auto bandValue = [&](double* v) {
        bool ok = false;
        *v = value.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(*v)) {
            report(tr("option %1: \"%2\" is not a frequency").arg(key, value));
            return false;
        }
        // The line display sends its selection in the base unit of its axis, which is Hz for a spectrum, so
        // "RangeXStart" and "RangeXStartHz" read alike.
        *v = std::clamp(*v, 0.0, 2147483647.0);
        return true;
    };
    double v = 0;
    if (k == QLatin1String("fftsizemax")) {
        if (!isInt)
            return;
        if (n < 2 || n > hardMaxN)
            report(tr("fftsizemax %1 is outside 2..%2; limited").arg(n).arg(hardMaxN));
        // After clamping n to 2..hardMaxN, the shift always makes maxN a power of two.
        maxN = 1 << algoLogb(quint64(std::clamp(n, 2, hardMaxN)));
    } else if (k == QLatin1String("showprogress")) {
        if (!isInt)
            return;
        showProgress = n != 0;
        if (panel)
            progress->setVisible(showProgress);
    } else if (k == QLatin1String("showpointbox")) {
        if (!isInt)
            return;
        if (panel) {
            pointsLabel->setVisible(n != 0);
            pointsEdit->setVisible(n != 0);
        }
    } else if (k == QLatin1String("enable64bit")) {
        if (!isInt)
            return;
        allow48 = n != 0;
        // Turning the option off while wide48 is active clears wide48 and drops the current frame.
        if (wide48 && !allow48) {
            wide48 = false;
            dropFrame();
        }
    } else if (k == QLatin1String("rangexstart") || k == QLatin1String("rangexstarthz")) {
        if (!bandValue(&v))
            return;
        fminValue = algoNearest(v);
        if (panel) {
            const QSignalBlocker block(fminEdit);
            fminEdit->setValue(fminValue);
        }
        fminEditedLast = true;
        checkFreqTopRange(false);
    } else if (k == QLatin1String("rangexend") || k == QLatin1String("rangexendhz")) {
        if (!bandValue(&v))
            return;
        fmaxValue = algoNearest(v);
        if (panel) {
            const QSignalBlocker block(fmaxEdit);
            fmaxEdit->setValue(fmaxValue);
        }
        fminEditedLast = false;
        checkFreqTopRange(false);
    } else if (key == QLatin1String("ShowSyncOption")) {
        if (!isInt)
            return;
        if (panel) {
            pckSyncLabel->setVisible(n != 0);
            pckSyncCheck->setVisible(n != 0);
        }
    } else if (key == QLatin1String("ScalingEntries")) {
        const QStringList captions = EnumMap(value).getCaptions();
        // The list must have exactly four captions, one for each scaling index 0..3; otherwise the
        // combo is left unchanged.
        if (captions.size() != 4) {
            report(tr("ScalingEntries needs 4 entries, not %1").arg(captions.size()));
            return;
        }
        if (panel) {
            const QSignalBlocker block(yScalingCombo);
            yScalingCombo->clear();
            yScalingCombo->addItems(captions);
            // The current scaling is selected again after the refill, with signals blocked, so the
            // change of items does not change the setting.
            yScalingCombo->setCurrentIndex(yScalingIndex);
        }
    } else if (k == QLatin1String("showrms")) {
        if (!isInt)
            return;
        rmsScaling = n != 0;
    } else if (k == QLatin1String("complexavg")) {
        if (!isInt)
            return;
        complexAvg = n != 0;
    } else if (k == QLatin1String("period")) {
        if (!isInt || n < 1)
            return;
        periodMode = false; // so that setDataRangeX takes the line length
        setDataRangeX(n);
        setDataOrder(cyclic);
        // periodMode and frameMode are switched on only after the range and the cyclic order have
        // been set.
        periodMode = true;
        frameMode = true;
        // When physX is 0, PhysX and the sample rate are left as they are.
        if (physX() != 0) {
            input.set(StreamFormat::PhysX, algoTruncate(double(rangeX() - 1) * physX()));
            updateSampleRate();
        }
    } else if (k == QLatin1String("packetsync")) {
        if (!isInt)
            return;
        packetSync = n != 0;
        if (panel)
            pckSyncCheck->setChecked(packetSync);
        // changePckSync is passed 2 or 0, the check-state values, so the flag is stored in its
        // setting as when the box is clicked.
        changePckSync(packetSync ? 2 : 0);
    } else if (k == QLatin1String("visible")) {
        if (!isInt)
            return;
        if (panel)
            panel->setVisible(n != 0);
    } else if (k == QLatin1String("average")) {
        if (!isInt)
            return;
        averageValue = std::clamp(n, 1, 16384);
        if (panel) {
            const QSignalBlocker block(avgEdit);
            avgEdit->setValue(averageValue);
        }
        // With a panel, changeFftAvg reads the edit that was just set, so it keeps this value and
        // restarts the averaging.
        changeFftAvg();
    } else {
        // Unknown keys return here and so do not recompute the FFT size.
        return; // not ours: a peer event for another plug-in
    }
    // Only recognized options that pass their checks get here; options that returned early skip
    // this step.
    calculateFftSize();
}
