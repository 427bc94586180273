/*
 * Records data blocks into a FrameBuffer and passes them to the head plug-in of every joined
 * ViewPage. It fires a store trigger through SnapshotMgr whenever buffered samples reach a frame
 * end. A page that joins, or a plug-in that asks again, gets the buffered metadata and frame
 * replayed: at once from addPage, or later through pendingReplay and a zero-delay timer. An
 * OomError on any path sets stopped and deactivates the buffer, after which no blocks or metadata
 * reach the pages until setDataGroup clears the flag. Snapshot and continuous-log files are
 * written from the live buffer or a ChannelSnBuffer copy, under names reserved through
 * SnapshotMgr.
 */
#include "connection/channel.h"

#include "connection/viewpage.h"
#include "framework/streamformat.h"
#include "snapshot/snapshotmgr.h"
#include "utilif/error.h"
#include "utilif/framebuffer.h"

#include <QDir>
#include <QFile>
#include <QTimer>

// Read only by ascMatrix, which checks both this pointer and the flag pointer it holds before
// reading.
const GPlugin::PrefData* Channel::_prefs = &GPlugin::dfltPrefs;

// The snapshot owns its own FrameBuffer copy, deleted in the destructor, so saveSnapshot writes
// what the frame held when the copy was taken, not what the channel has received since.
ChannelSnBuffer::ChannelSnBuffer(const FrameBuffer& source, const QByteArray& title, bool ascMatrix)
    : buffer(new FrameBuffer(source, source.frameMode() >= 2)), fileTitle(title), matrix(ascMatrix)
{
}

ChannelSnBuffer::~ChannelSnBuffer()
{
    delete buffer;
}

// Only the address of the caller's group map is kept, so the map must outlive the channel, and
// lookups always see its current entries.
Channel::Channel(int number, QObject* parent, const QMap<int, DataGroup>& groups)
    : QObject(parent), groups(&groups), number(number), buffer(new FrameBuffer)
{
    // Deleted explicitly in the destructor, before the buffer, even though the channel is also its
    // parent.
    snapshotManager = new SnapshotMgr(QStringLiteral("Channel_%1").arg(number), _prefs, this, number, this);
}

Channel::~Channel()
{
    // The manager calls back into this provider while its background stores end: take it down first.
    delete snapshotManager;
    delete buffer;
}

// Built fresh on each call, so callers iterate a copy; pages without a head plug-in are skipped.
QList<GPlugin*> Channel::receivers() const
{
    QList<GPlugin*> list;
    for (ViewPage* page : pages)
        if (GPlugin* head = page->getReceiver())
            list.append(head);
    return list;
}

// Resetting the counter first means a later block fires again only once it adds new samples.
void Channel::fireStoreTrigger()
{
    samplesSinceTrigger = 0;
    SnapshotMgr::executeTriggerGlobally(SnapshotMgr::trgChannelComplete, number);
}

// Out of memory in the buffer or in any plug-in on the chain stops the channel instead of
// propagating.
void Channel::sendData(const int* data, int count, int index)
{
    try {
        distributeData(data, count, index);
    } catch (const OomError&) {
        outOfMemory();
    }
}

void Channel::distributeData(const int* data, int count, int index)
{
    // A null pointer is treated as an empty block.
    if (stopped)
        return;
    if (!data)
        count = 0;
    // An empty block still ends a pending trigger and reaches the continuous log with a count of
    // zero.
    if (count <= 0) {
        if (samplesSinceTrigger != 0)
            fireStoreTrigger();
        if (buffer->savePermCsv(data, 0, index) >= FrameBuffer::saveFailed)
            permLogFailed();
        return;
    }
    if (buffer->savePermCsv(data, count, index) >= FrameBuffer::saveFailed)
        permLogFailed();
    stats.block(count, index, buffer->frameLength());
    // A copy (no allocation): a plug-in may make its page leave the channel while it handles the data.
    const QList<ViewPage*> targets = pages;
    int remaining = count;
    while (remaining > 0) {
        // addData returns how many words it left over, clamped at zero. Example: 150 words arrive
        // and it returns 80, so 70 go to the pages at index, and the next round starts 70 words
        // further with 80 remaining.
        const int rest = qMax(buffer->addData(data, remaining, index), 0);
        const int taken = remaining - rest;
        // Every page's head gets the same slice, at the same index, before the counter and
        // pointers advance.
        for (ViewPage* page : targets)
            if (GPlugin* head = page->getReceiver())
                head->setData(data, taken, index);
        samplesSinceTrigger += taken;
        index += taken;
        data += taken;
        remaining = rest;
        if (buffer->atFrameEnd())
            stats.frameEnded();
        // A frame that ends exactly with the block fires here too, so that a store of the next complete frame
        // does not wait for the next block.
        if ((rest != 0 || buffer->atFrameEnd()) && buffer->frameTrigger != 0 && samplesSinceTrigger != 0)
            fireStoreTrigger();
        // Checked after each round so that a stop raised during delivery drops the rest of the
        // block.
        if (stopped)
            return;
    }
}

void Channel::permLogFailed()
{
    // Read before the log is ended with an empty name (as startLogging does), so the message names
    // the file that failed.
    const QString name = buffer->permLogName();
    buffer->startPermCsv(QString(), QByteArray());
    emit statusChanged(QStringLiteral("Failed to write continous output to ") + name, -1, 2);
}

void Channel::sendDataOdd(const int* data, int byteCount, int index)
{
    // Odd-sized data bypasses the buffer, statistics, log and triggers and goes straight to the
    // current receivers.
    if (stopped)
        return;
    for (GPlugin* head : receivers())
        head->setDataOdd(data, byteCount, index);
}

void Channel::sendMetadata(int code, int value)
{
    try {
        if (!stopped)
            for (GPlugin* head : receivers())
                sendSingleMetadata(head, code, value);
        // The buffer records the value even while stopped, so a later replay carries it.
        buffer->setMetaData(code, value);
    } catch (const OomError&) {
        outOfMemory();
    }
}

void Channel::sendSingleMetadata(GPlugin* plugin, int code, int value)
{
    if (!plugin)
        return;
    // The init code with value 0 sends nothing; any other value calls init on the plug-in.
    if (code == StreamFormat::metaInit) {
        if (value != 0)
            plugin->init();
        return;
    }
    StreamFormat::Property p;
    // Codes that StreamFormat does not know are dropped.
    if (!StreamFormat::fromMetaCode(code, &p))
        return;
    if (p == StreamFormat::Trigger) {
        // The value names a data group; a number below the group count without an entry sends nothing.
        if (value >= 0 && value < groups->size() && groups->contains(value))
            plugin->setDataTrigger(GPlugin::DataTrigger(groups->value(value).trigger));
        return;
    }
    // Every other known property goes to the plug-in unchanged.
    deliverProperty(plugin, p, value);
}

void Channel::replayMetaData(GPlugin* plugin)
{
    // Copied: a plug-in's reaction must not invalidate the walk. Ascending code order, the init code last.
    const StreamFormat meta = buffer->format();
    const int init = buffer->getInit();
    const bool hasInit = buffer->hasInit();
    for (StreamFormat::Property p : StreamFormat::codeOrder())
        if (meta.isSet(p))
            sendSingleMetadata(plugin, StreamFormat::info(p).metaCode, meta.value(p));
    // Init goes only if the buffer has seen one, and a zero value still sends nothing.
    if (hasInit)
        sendSingleMetadata(plugin, StreamFormat::metaInit, init);
}

void Channel::setDataGroup(int group)
{
    const auto it = groups->constFind(group);
    // An unknown group changes nothing, not even the stopped flag.
    if (it == groups->constEnd())
        return;
    dataGroup = group;
    snapshotManager->setDataGroup(group);
    // Joining a known group is the only way out of a stop caused by lack of memory.
    stopped = false;
    try {
        // Raw data is kept only for a group that stores raw data and is neither disabled nor
        // inactive.
        buffer->setActive(it->storeRaw && !it->disabled && !it->inactive);
    } catch (const OomError&) {
        outOfMemory();
    }
}

bool Channel::getEnabled() const
{
    const auto it = groups->constFind(dataGroup);
    // A channel whose group is missing from the map counts as disabled.
    return it != groups->constEnd() && !it->disabled && !it->inactive;
}

void Channel::addPage(ViewPage* page)
{
    // A page already in the list is ignored, so it is never delivered to twice.
    if (!page || pages.contains(page))
        return;
    pages.append(page);
    if (stopped || !page->getReceiver())
        return;
    try {
        // Runs synchronously, and also serves every replay still pending for other receivers,
        // since replayFrameInt takes the whole list.
        replayFrameInt(page->getReceiver());
    } catch (const OomError&) {
        outOfMemory();
    }
}

bool Channel::removePage(ViewPage* page)
{
    // The page's receiver leaves the pending list too, so a deferred replay skips it.
    if (page)
        pendingReplay.removeAll(page->getReceiver());
    return pages.removeOne(page);
}

void Channel::removeAllPages()
{
    pages.clear();
    pendingReplay.clear();
}

void Channel::replayFrame(GPlugin* receiver)
{
    if (!receiver)
        return;
    // Requests made before the timer fires are merged, each receiver once; the first timer empties
    // the list and later ones find nothing.
    if (!pendingReplay.contains(receiver))
        pendingReplay.append(receiver);
    QTimer::singleShot(0, this, [this] {
        try {
            replayFrameInt();
        } catch (const OomError&) {
            outOfMemory();
        }
    });
}

void Channel::replayFrameInt(GPlugin* receiver)
{
    if (receiver && !pendingReplay.contains(receiver))
        pendingReplay.append(receiver);
    // Taken first: a receiver may ask for another replay while this one runs.
    const QList<QPointer<GPlugin>> list = std::exchange(pendingReplay, {});
    for (const QPointer<GPlugin>& target : list) {
        if (!target)
            continue;
        stats.replayed();
        target->init();
        replayMetaData(target);
        int count = 0;
        qint64 position = 0;
        const int* words = buffer->getData(&count, &position);
        // The QPointer test ends the replay if the plug-in is deleted while it receives a block.
        for (int done = 0; words && done < count && target; done += replayBlock)
            target->setData(words + done, qMin(replayBlock, count - done), int(position + done));
    }
}

QString Channel::getName() const
{
    const QString name = snapshotManager->getName();
    // Falls back to the group name while the snapshot manager has no name of its own.
    return name.isEmpty() ? snapshotManager->getGroupName() : name;
}

QByteArray Channel::latin1Title() const
{
    return getName().toLatin1();
}

bool Channel::ascMatrix() const
{
    return _prefs && _prefs->ascMatrix && *_prefs->ascMatrix;
}

void Channel::outOfMemory()
{
    // Set first so that a new block ends at the next check; a second OomError from deactivating is
    // swallowed, so the message is still sent.
    stopped = true;
    try {
        buffer->setActive(false);
    } catch (const OomError&) {
    }
    emit statusChanged(
        QStringLiteral("Not enough memory available.\nStopped data channel %1 (#%2).").arg(getName()).arg(number), -1,
        2);
}

bool Channel::startLogging(QString fileName, QString* message)
{
    QString text;
    bool ok;
    // An empty name ends the continuous log; the message names the file that was ended or that
    // failed.
    if (fileName.isEmpty()) {
        const QString name = buffer->permLogName();
        ok = buffer->startPermCsv(QString(), QByteArray()) < FrameBuffer::saveFailed;
        text = ok ? QStringLiteral("Finished continous output")
                  : QStringLiteral("Failed to write continous output to ") + name;
    } else {
        // Created at once, exclusively: the log appends, and must never continue somebody else's file.
        const QString full = SnapshotMgr::reserveFilename(fileName, QStringLiteral("csv"), QStringLiteral("log"));
        QFile created(full);
        // NewOnly fails if the file exists; the empty file is closed again before the buffer opens
        // it by name to append.
        ok = !full.isEmpty() && created.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        created.close();
        ok = ok && buffer->startPermCsv(full, latin1Title()) < FrameBuffer::saveFailed;
        // Released once the log holds the file, whether or not starting it succeeded.
        SnapshotMgr::releaseFilename(full);
        text = (ok ? QStringLiteral("Started continous output to ")
                   : QStringLiteral("Failed to start continous output to ")) +
               (full.isEmpty() ? fileName : full);
    }
    if (message)
        *message = text;
    return ok;
}

SnapshotBuffer* Channel::snapshotData(int)
{
    return new ChannelSnBuffer(*buffer, latin1Title(), ascMatrix());
}

void Channel::provokeFullTrigger()
{
    // Fires only once the buffer reports itself filled.
    if (buffer->getFilled())
        fireStoreTrigger();
}

bool Channel::saveSnapshot(QString baseName, int formats, const SnapshotBuffer* copy, QString* message)
{
    const auto* snCopy = dynamic_cast<const ChannelSnBuffer*>(copy);
    // Without a ChannelSnBuffer copy, the live buffer, title and preference are used.
    const FrameBuffer& frame = snCopy ? snCopy->frame() : *buffer;
    const QByteArray title = snCopy ? snCopy->title() : latin1Title();
    const bool matrix = snCopy ? snCopy->ascMatrix() : ascMatrix();
    const int mode = frame.frameMode();
    int result = FrameBuffer::saveOk;
    QString lastName;
    bool wrote = false;
    // Each file name is claimed when it is chosen, so that concurrent stores never pick the same one. A writer
    // that fails leaves no file behind.
    auto write = [&](const QString& ext, const QString& suffix, auto&& save) {
        // After the first failure, the remaining writers of the same call are skipped.
        if (result >= FrameBuffer::saveFailed)
            return;
        lastName = SnapshotMgr::reserveFilename(baseName, ext, suffix);
        if (lastName.isEmpty()) {
            // Every numbered name is taken: the message names the plain one.
            result = FrameBuffer::saveFailed;
            lastName = QDir::toNativeSeparators(baseName + (suffix.isEmpty() ? QString() : QLatin1Char('-') + suffix) +
                                                QLatin1Char('.') + ext);
        } else {
            result = save(lastName);
            SnapshotMgr::releaseFilename(lastName);
        }
        wrote = true;
    };
    // Mode 1 gives one CSV line file; mode 2 gives forward and backward ASCII files, and with the
    // binary bit also forward and backward bcrf files.
    if (formats & SnapshotMgr::typeAsciiRaw) {
        if (mode == 1)
            write(QStringLiteral("csv"), QString(), [&](const QString& n) { return frame.saveLineCsv(n, title); });
        else if (mode == 2) {
            write(QStringLiteral("asc"), QStringLiteral("fwd"),
                  [&](const QString& n) { return frame.saveFrameAsc(n, title, true, matrix); });
            write(QStringLiteral("asc"), QStringLiteral("bwd"),
                  [&](const QString& n) { return frame.saveFrameAsc(n, title, false, matrix); });
        }
    }
    if ((formats & SnapshotMgr::typeBinaryRaw) && mode == 2) {
        write(QStringLiteral("bcrf"), QStringLiteral("fwd"),
              [&](const QString& n) { return frame.saveFrameBcr(n, title, true); });
        write(QStringLiteral("bcrf"), QStringLiteral("bwd"),
              [&](const QString& n) { return frame.saveFrameBcr(n, title, false); });
    }
    const bool ok = result < FrameBuffer::saveFailed;
    // Counted as stored only when at least one file was attempted and none failed.
    if (ok && wrote)
        stats.stored();
    // A line written as CSV together with a binary request that a line cannot satisfy reports nothing (on
    // success), and so does a request of types this frame has none of.
    const bool silent = (wrote && mode == 1 && (formats & SnapshotMgr::typeBinaryRaw)) ||
                        (!wrote && (formats & (SnapshotMgr::typeAsciiRaw | SnapshotMgr::typeBinaryRaw)));
    if (message) {
        message->clear();
        // Example: mode 1 with both ASCII and binary requested writes the CSV and leaves the
        // message empty; a failure is always reported.
        if (!silent || !ok) {
            if (ok)
                *message = QStringLiteral("Frame written to ") + lastName;
            else
                *message = QStringLiteral("Failed to write frame to ") + lastName +
                           (result == FrameBuffer::saveOom ? QStringLiteral(" - out of memory") : QString());
        }
    }
    return ok;
}

void Channel::postMessage(QString text, int displayTime, int severity)
{
    emit statusChanged(text, displayTime, severity);
}

void Channel::onSnapshotChange()
{
    // Each joined page redraws.
    for (ViewPage* page : pages)
        page->updateDisplay();
}
