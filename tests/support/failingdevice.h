#pragma once
// A device whose every read and write fails, as a disk that went away does: for the paths that must tell a read
// error from the end of the data.

#include <QIODevice>

class FailingDevice : public QIODevice
{
public:
    FailingDevice() { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override { return -1; }
};
