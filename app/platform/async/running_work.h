#pragma once

#include <QString>
#include <QStringList>

namespace idealoom::platform {

// Names what a worker thread is doing while the object lives, so that a quit that will not wait
// any longer can say what it left running. Freeing memory is named as such: the process gives
// it back at once when it ends, so a quit need not wait for it.
class RunningWork {
public:
    enum class Kind { work, freeing };
    explicit RunningWork(QString name, Kind kind = Kind::work);
    ~RunningWork();
    RunningWork(const RunningWork&) = delete;
    RunningWork& operator=(const RunningWork&) = delete;

    // What runs now, oldest first; any thread.
    static QStringList names();
    // How many of those only free memory.
    static int freeingCount();
    static int count();

private:
    quint64 id_;
};

// Set when the program quits: a long loop on a worker checks it and stops, leaving its work
// undone. Allowed again once the workers have ended (only a test goes on after that).
void requestWorkersStop();
void allowWorkers();
bool workersStopRequested();

}  // namespace idealoom::platform
