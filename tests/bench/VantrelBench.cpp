// Benchmark of the monitor window on the real server: GUI gaps, cycle cost, outages and exit.
//
// Drives the real window by its controls' names, as a person would, and prints plain lines.
//   vantrel_bench cycles [N] [ROUNDS]   cycles with the attached databases, window against raw loop
//   vantrel_bench connect-silent        Connect to a server that accepts and never answers
//   vantrel_bench exit-stuck            Exit while Connect is stuck (the window runs in a child)
//   vantrel_bench outage                the server killed while polling every 15 s, then restarted
//   vantrel_bench all                   cycles, connect-silent, exit-stuck, outage, one process
//   each
//   vantrel_bench many-users [A]        A attachments (701) of 20 long-named users on one database
//   vantrel_bench long-paths [N] [R]    N held databases (150) with 232-character paths, R cycles
//   vantrel_bench proxy [N] [D] [R]     TCP through a proxy adding D ms (20) each way, window
//                                       against a one-at-a-time raw loop, N databases (50), in
//                                       front of VANTREL_BENCH_SERVER (localhost/PORT) if set
//   vantrel_bench memory [C] [W] [S] [raw]  resident memory over C cycles (10,000) after W
//                                       (1,000), the window on the server S names (Local when
//                                       not given); with raw the raw loop's calls instead
//   vantrel_bench activity [A] [R] [C]  the activity view with A attachments (1,000) on one
//                                       database, R of them reading (8): the GUI thread's longest
//                                       block per cycle over C cycles (20), sorting and filtering
//                                       the attachments table (VANTREL_BENCH_SERVER and
//                                       VANTREL_BENCH_DATABASE pick another server and database)
//   vantrel_bench history-memory [D] [H] [P]  the activity history of D databases (100) over H
//                                       hours (24) of cycles every P seconds (15), simulated
//   vantrel_bench server-cpu [A] [R] [N]  the server's CPU per cycle with Activity off and on,
//                                       A attachments (1,000) of the holder program on
//                                       VANTREL_BENCH_DATABASE, R of them reading (8), N rounds
// The big-server data comes from scripts/bench-big.sh.
// The user comes from ISC_USER (SYSDBA when unset), the password from ISC_PASSWORD only.
#include "app/ActivityView.h"
#include "app/ServerWorker.h"
#include "app/Startup.h"
#include "app/TestHooks.h"
#include "app/UserListing.h"
#include "app/VantrelForm.h"
#include "client/IBIntf.h"
#include "collector/DatabaseReader.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "model/ActivityHistory.h"
#include "services/IBServices.h"
#include "support/BusyAttachment.h"
#include "support/HolderProcess.h"
#include "support/LatencyProxy.h"
#include "support/SilentListener.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantrel::TVantrelFrm;

// The folder scripts/bench-setup.sh makes its databases in.
const QString benchFolder = QStringLiteral("/var/lib/vantrel-bench/");
// RunScript puts this folder unquoted at the start of a shell command, so the path must hold no
// spaces or shell characters.
const std::string scriptsDir = VANTREL_SCRIPTS_DIR;

double Ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// Steady-clock nanoseconds; the clock is the system's monotonic one, shared by every process.
long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The way back from NowNs. RunExitStuck uses it to turn the numbers its child printed into time
// points that compare directly with its own clock.
Clock::time_point FromNs(long long ns) {
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// One output line, prefixed with the scenario, flushed at once so a child's lines interleave
// correctly with its parent's.
__attribute__((format(printf, 2, 3))) void Say(const char* scenario, const char* format, ...) {
    // The line goes out in three parts, and the arguments are plain C varargs, so strings must be
    // passed with c_str().
    std::printf("%s: ", scenario);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

// Quotes inside the text are not escaped; the result is for reading, not for parsing.
std::string Quoted(const QString& text) {
    return "\"" + text.toStdString() + "\"";
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

struct Credentials {
    QString user;
    QString password;
};

// The password is read from the environment only, so it never shows in a process list.
Credentials CredentialsFromEnvironment() {
    // The SYSDBA default applies only when ISC_USER is unset; a variable set to nothing gives an
    // empty name. For the password, unset and empty are the same and both throw, so a scenario
    // stops before it touches the server.
    Credentials credentials;
    credentials.user = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA"));
    credentials.password = qEnvironmentVariable("ISC_PASSWORD");
    if (credentials.password.isEmpty())
        throw std::runtime_error("ISC_PASSWORD is not set");
    return credentials;
}

// The zeros are what SpreadOf gives for no samples, so a report without rounds prints 0.0 instead
// of failing.
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

// Takes its own copy because it sorts. For {30, 10, 20, 40} the middle index is 2 and the median
// is (20 + 30) / 2 = 25; for {30, 10, 20} it is the middle value, 20.
Spread SpreadOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {values.front(), median, values.back()};
}

// Records the longest gap between the ticks of a 10 ms GUI timer. A gap still open counts too,
// so a GUI thread blocked right now shows up before the next tick. The watchdog reads it from
// its own thread.
class GapMeter {
public:
    // Must be built on the GUI thread after the application object, as the timer ticks only
    // through that thread's event loop. The precise timer type keeps the 10 ms beat from being
    // stretched by coarse timing, which would show up as a gap. The same beat wakes WaitUntil.
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
        Reset();
        timer_.start();
    }

    /// Starts a new measurement from now.
    void Reset() {
        lastNs_ = NowNs();
        longestNs_ = 0;
    }

    /// The longest gap since Reset, in milliseconds, the open one included.
    double LongestMs() const {
        // Compares the finished gaps with the one still running. If the longest finished gap is 12
        // ms and the last tick was 300 ms ago, the answer is 300. A responsive window reads about
        // 10 ms, the timer's own interval, not 0.
        const long long open = NowNs() - lastNs_.load();
        return static_cast<double>(std::max(open, longestNs_.load())) / 1e6;
    }

private:
    void Tick() {
        const long long now = NowNs();
        // The exchange stores this tick and hands back the previous one in a single step, so a
        // reader on another thread never sees a half-made update.
        const long long gap = now - lastNs_.exchange(now);
        // Checking and then storing in two steps is enough, because only the GUI thread writes
        // this value; the watchdog just reads it.
        if (gap > longestNs_.load())
            longestNs_ = gap;
    }

    QTimer timer_;
    std::atomic<long long> lastNs_{0};
    std::atomic<long long> longestNs_{0};
};

// Gives up on a scenario that does not end in time: says so with what it knows, runs the
// scenario's clean-up, and ends the process.
class Watchdog {
public:
    // The thread starts inside the initialiser list and uses the mutex, the condition and the flag
    // at once. Members are initialised in the order of their declaration, so thread_ must stay the
    // last one.
    Watchdog(std::chrono::seconds limit, std::function<void()> lastWords)
        : thread_([this, limit, lastWords = std::move(lastWords)] {
              std::unique_lock lock(mutex_);
              // The predicate covers a spurious wake-up and also a cancel that came before the
              // wait began. The wait gives false only when the limit passed without a cancel.
              if (!done_.wait_for(lock, limit, [this] { return cancelled_; })) {
                  // Runs on the watchdog's thread while the GUI thread may be blocked, so it must
                  // not need the event loop. The mutex stays held, so a scenario that ends just
                  // now waits in the destructor until the process is gone.
                  lastWords();
                  std::fflush(stdout);
                  // Ends the process without running destructors or flushing streams. That is why
                  // the output is flushed just before, and why clean-up that must happen belongs
                  // in lastWords, as in RunOutage.
                  std::_Exit(2);
              }
          }) {}
    ~Watchdog() {
        {
            // The flag is set under the lock; otherwise the thread could test it, miss the
            // notification and sleep for the rest of its limit, with join waiting for it.
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool cancelled_ = false;
    std::thread thread_;
};

// Runs the event loop until `condition` holds or `limit` passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition, Clock::duration limit) {
    // The condition is tested before the deadline, so something already true succeeds even with a
    // zero limit. With a condition that is always false this is a pause during which the window
    // keeps working, and several scenarios use it that way.
    const Clock::time_point deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        // The 10 ms gap timer wakes this up often enough.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void InstallBoxPresenter(vantrel::TTestHooks::TErrorBoxPresenter presenter) {
    vantrel::TTestHooks::SetErrorBoxPresenter(std::move(presenter));
}

// --- Driving the window by its controls' names -------------------------------------------

template <class T> T& Control(TVantrelFrm& form, const char* name) {
    // A missing control throws, so the scenario ends with its name in the message instead of
    // measuring a window that was never driven. The reference is good only while the form exists.
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        throw std::runtime_error(std::string("the window has no control named ") + name);
    return *found;
}

void PickProtocol(TVantrelFrm& form, const QString& text) {
    auto& combo = Control<QComboBox>(form, "ProtocolCombo");
    const int target = combo.findText(text);
    if (target < 0)
        throw std::runtime_error("no protocol item " + text.toStdString());
    // Steps with the keyboard, so each item on the way is really selected and the window reacts to
    // it. Only one of the two loops runs, depending on the side the target lies on.
    while (combo.currentIndex() < target)
        QTest::keyClick(&combo, Qt::Key_Down);
    while (combo.currentIndex() > target)
        QTest::keyClick(&combo, Qt::Key_Up);
}

void Type(TVantrelFrm& form, const char* name, const QString& text) {
    auto& edit = Control<QLineEdit>(form, name);
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClicks(&edit, text);
    // The text is read back because a box may refuse or cut what is typed. The messages name the
    // box but not the text, since the password is typed through here too.
    if (edit.text() != text && edit.echoMode() == QLineEdit::Normal)
        throw std::runtime_error(std::string(name) + " did not take the text");
    if (edit.text() != text)
        throw std::runtime_error(std::string(name) + " did not take all of the text");
}

// The polling period is stepped with the up and down keys in its box, as the box is read-only.
void SetPollingSeconds(TVantrelFrm& form, int seconds) {
    auto& edit = Control<QLineEdit>(form, "PollingTimeEdit");
    // Steps towards the wanted value and reads the box again after each key. The guard ends the
    // loop when the box stops at a limit or its steps jump over the value; the check below then
    // throws.
    for (int guard = 0; guard < 40000 && edit.text().toInt() != seconds; ++guard)
        QTest::keyClick(&edit, edit.text().toInt() < seconds ? Qt::Key_Up : Qt::Key_Down);
    if (edit.text().toInt() != seconds)
        throw std::runtime_error("the polling period cannot be set to " + std::to_string(seconds));
}

// Returns when the button's handler has returned, so work that the window does in the background
// is still going on. RunConnectSilent times exactly this call.
void Click(TVantrelFrm& form, const char* name) {
    QTest::mouseClick(&Control<QPushButton>(form, name), Qt::LeftButton);
}

void TypeLogin(TVantrelFrm& form, const Credentials& credentials) {
    Type(form, "UserNameEdit", credentials.user);
    Type(form, "PassWordEdit", credentials.password);
}

// The roots are addressed by position: 0 holds the server's properties, 1 the attached databases
// and 2 the users. The pointer is borrowed from the tree.
QTreeWidgetItem* Root(TVantrelFrm& form, int index) {
    QTreeWidgetItem* root = Control<QTreeWidget>(form, "TreeView").topLevelItem(index);
    if (root == nullptr)
        throw std::runtime_error("the tree lost a root");
    return root;
}

// What one rebuilt tree shows.
struct TreeFigures {
    // The other figures tell what was found, this one tells whether the server part is whole;
    // TreeComplete will not accept a tree without it.
    bool serverComplete = false; // Version with 3 lines and Configuration with 4
    int databases = 0;
    QStringList benchPaths;
    int benchWithUsers = 0;
    int users = 0;
};

TreeFigures ReadTree(TVantrelFrm& form) {
    TreeFigures figures;
    QTreeWidgetItem* properties = Root(form, 0);
    // The child count is tested first, so child(0) and child(1) are asked for their children only
    // when both exist.
    figures.serverComplete = properties->childCount() == 2 &&
                             properties->child(0)->childCount() == 3 &&
                             properties->child(1)->childCount() == 4;
    QTreeWidgetItem* databases = Root(form, 1);
    // The first line is the attachments summary.
    for (int i = 1; i < databases->childCount(); ++i) {
        QTreeWidgetItem* database = databases->child(i);
        ++figures.databases;
        // The folder's closing slash matters: a database in /var/lib/vantrel-bench-users/ begins
        // with the same letters but is not counted as one from bench-setup.
        if (database->text(0).startsWith(benchFolder)) {
            figures.benchPaths << database->text(0);
            if (database->childCount() > 0)
                ++figures.benchWithUsers;
        }
    }
    // This counts the entries of the users root, which is separate from the user nodes below each
    // database.
    figures.users = Root(form, 2)->childCount();
    return figures;
}

// The status line as a person reads it: the label the window keeps in its status bar.
QString StatusText(TVantrelFrm& form) {
    auto* status = form.findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    auto* text =
        status == nullptr ? nullptr : status->findChild<QLabel*>(QStringLiteral("StatusText"));
    return text == nullptr ? QStringLiteral("(no status line)") : text->text();
}

// The idle state as a person sees it; `why` collects what differs.
bool LooksIdle(TVantrelFrm& form, QStringList& why) {
    // Every difference is collected instead of stopping at the first, so one run tells all that is
    // wrong. The result depends on the list being empty, so callers must pass a new one.
    const auto expect = [&](bool condition, const char* what) {
        if (!condition)
            why << QString::fromLatin1(what);
    };
    expect(Control<QPushButton>(form, "ConnectBtn").isEnabled(), "Connect disabled");
    expect(!Control<QPushButton>(form, "DisconnectBtn").isEnabled(), "Disconnect enabled");
    expect(!Control<QPushButton>(form, "StopBtn").isEnabled(), "Stop Polling enabled");
    expect(Control<QComboBox>(form, "ProtocolCombo").isEnabled(), "protocol disabled");
    expect(Control<QLineEdit>(form, "UserNameEdit").isEnabled(), "user name disabled");
    expect(Control<QLineEdit>(form, "PassWordEdit").isEnabled(), "password disabled");
    expect(!Control<QTimer>(form, "PollingTimer").isActive(), "polling timer running");
    expect(QApplication::overrideCursor() == nullptr, "busy cursor shown");
    for (int i = 0; i < 3; ++i)
        expect(Root(form, i)->childCount() == 0, "tree not empty");
    return why.isEmpty();
}

// The shown window with its error boxes recorded instead of shown, counting the cycles that
// end and the polling timer's ticks.
class WindowSession {
public:
    // The time is taken when the window asks for the box, so reports can place it relative to a
    // click or to the end of the server.
    struct Box {
        QString caption;
        QString text;
        Clock::time_point at;
    };

    // The presenter is installed before the form is made, so even a box raised during construction
    // is recorded and cannot stop the run waiting for a person.
    WindowSession() {
        InstallBoxPresenter([this](const QString& caption, const QString& text) {
            boxes_.push_back({caption, text, Clock::now()});
        });
        form_ = std::make_unique<TVantrelFrm>();
        form_->show();
        if (!QTest::qWaitForWindowExposed(form_.get()))
            throw std::runtime_error("the window was not shown");
        QTimer& timer = Control<QTimer>(*form_, "PollingTimer");
        // The form is the context of both connections, so they end with it. Forced ticks are
        // counted together with the timer's own, as both come through the same signal.
        QObject::connect(&timer, &QTimer::timeout, form_.get(), [this] { ++ticks_; });
        QObject::connect(form_.get(), &TVantrelFrm::RefreshFinished, form_.get(),
                         [this] { CycleEnded(); });
    }
    // The form goes first, while the presenter can still record a box raised during closing. Only
    // then is the presenter removed, because it captures this object.
    ~WindowSession() {
        form_.reset();
        InstallBoxPresenter({});
    }
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    TVantrelFrm& Form() { return *form_; }

    // The leading colons are needed: inside the class the plain name would find this member and
    // not the free function.
    void Click(const char* name) { ::Click(*form_, name); }

    /// A tick of the polling timer, forced now.
    void ForceTick() {
        // Goes through the timer's signal, so the window does what it does on a real tick, at a
        // moment that the measurement chooses. The slots run before this returns, but the cycle
        // may end later, so callers go on to WaitForCycles.
        if (!QMetaObject::invokeMethod(&Control<QTimer>(*form_, "PollingTimer"), "timeout",
                                       Qt::DirectConnection))
            throw std::runtime_error("the polling timer cannot be made to tick");
    }

    /// Waits until `count` cycles (or failed attaches) have ended in all.
    bool WaitForCycles(int count, Clock::duration limit) {
        // The count is a total since the session began. Callers read Finished() before they start
        // a cycle and wait for that number plus one, so a cycle that ends quickly is not missed.
        return WaitUntil([&] { return finished_ >= count; }, limit);
    }

    int Finished() const { return finished_; }
    int Ticks() const { return ticks_; }
    const std::vector<Box>& Boxes() const { return boxes_; }
    Clock::time_point LastCycleEnd() const { return lastCycleEnd_; }

    /// Connects with the given protocol, server name and polling period.
    void Connect(const QString& protocol, const QString& server, int pollingSeconds,
                 const Credentials& credentials) {
        // The protocol comes first because the window's server name box accepts input only for
        // protocols that use it; for Local it is not typed at all.
        PickProtocol(*form_, protocol);
        if (protocol != QLatin1String("Local"))
            Type(*form_, "ServerNameEdit", server);
        SetPollingSeconds(*form_, pollingSeconds);
        TypeLogin(*form_, credentials);
        // Returns without waiting for the first cycle. Callers follow with WaitForCycles(1, ...),
        // and then look at Boxes(), because a failed attach counts as an ended cycle too.
        Click("ConnectBtn");
    }

private:
    void CycleEnded() {
        ++finished_;
        // Taken inside the signal's handler, so the measured time leaves out whatever the waiting
        // loop still does before it sees the new count.
        lastCycleEnd_ = Clock::now();
    }

    std::unique_ptr<TVantrelFrm> form_;
    std::vector<Box> boxes_;
    int finished_ = 0;
    int ticks_ = 0;
    Clock::time_point lastCycleEnd_{};
};

// `from` is the number of boxes that were there before the step of interest, so only the boxes
// raised after it are printed. The times are relative to `origin`.
void ReportBoxes(const char* scenario, const std::vector<WindowSession::Box>& boxes,
                 std::size_t from, Clock::time_point origin) {
    for (std::size_t i = from; i < boxes.size(); ++i)
        Say(scenario, "  box at +%.2f s: %s", Seconds(boxes[i].at - origin),
            Quoted(boxes[i].text).c_str());
}

// --- The raw loop: the same client-library calls, straight on this thread ------------------

class RawLoop {
public:
    // The service is attached once here and kept for all cycles, while each database is attached
    // and detached in every cycle. A failed service attach throws, so a RawLoop that exists was
    // connected.
    explicit RawLoop(const Credentials& credentials,
                     vantrel::TProtocol protocol = vantrel::TProtocol::Local,
                     const QString& serverName = {})
        : credentials_(credentials), protocol_(protocol), serverName_(serverName.toStdString()) {
        service_.SetProtocol(protocol);
        if (protocol != vantrel::TProtocol::Local)
            service_.SetServerName(serverName_);
        // Both components get their login through parameters, so the prompt is off: nobody is
        // there to answer a dialog.
        service_.SetLoginPrompt(false);
        service_.SetOptions({vantrel::TPropertyOption::Database,
                             vantrel::TPropertyOption::ConfigParameters,
                             vantrel::TPropertyOption::Version});
        service_.Params().Add("user_name=" + credentials.user.toStdString());
        service_.Params().Add("password=" + credentials.password.toStdString());
        service_.AttachService();
        database_.SetLoginPrompt(false);
        database_.SetIdleTimer(0);
        database_.SetSQLDialect(1);
        // info_ keeps working on this object's own database_, which is one reason why copying is
        // not allowed. It is declared after database_ and so is destroyed before it.
        info_.SetDatabase(&database_);
    }
    ~RawLoop() {
        // The server may be gone by now, and an exception leaving a destructor would end the
        // program, so a failed detach is ignored.
        try {
            if (service_.Active())
                service_.DetachService();
        } catch (...) {
        }
    }
    RawLoop(const RawLoop&) = delete;
    RawLoop& operator=(const RawLoop&) = delete;

    /// One cycle: the three service queries, then attach, read users, detach per database.
    /// Returns how many databases gave their users.
    int Cycle() {
        service_.FetchProperties();
        // Works on its own copy of the list, so the loop does not depend on the service
        // component's record while databases are attached and detached.
        const std::vector<std::string> paths = service_.DatabaseRecord().DatabasePaths;
        int read = 0;
        for (const std::string& path : paths) {
            database_.SetDatabaseName(vantrel::DatabaseNameFor(protocol_, serverName_, path));
            // The one component serves all databases, so the login lines of the previous one are
            // cleared first; otherwise they would pile up with each path.
            database_.Params().Clear();
            database_.Params().Add("user_name=" + credentials_.user.toStdString());
            database_.Params().Add("password=" + credentials_.password.toStdString());
            try {
                database_.SetConnected(true);
                const std::vector<std::string> names = info_.AttachedUserNames().Lines();
                database_.SetConnected(false);
                // A database counts only when it gave at least one name. One that was read but
                // returned an empty list leaves the figure unchanged.
                read += names.empty() ? 0 : 1;
            } catch (...) {
                // One database that fails must not end the cycle. If the failure came after the
                // attach, the component is still connected and has to be released before the next
                // path; the forced detach is used as the ordinary one may be what failed.
                if (database_.Connected()) {
                    try {
                        database_.DetachForced();
                    } catch (...) {
                    }
                }
            }
        }
        return read;
    }

private:
    Credentials credentials_;
    vantrel::TProtocol protocol_;
    std::string serverName_;
    vantrel::TIBServerProperties service_;
    vantrel::TIBDatabase database_;
    vantrel::TIBDatabaseInfo info_;
};

// --- Child processes ------------------------------------------------------------------------

// This program run again with other arguments; optionally its output comes back through a pipe.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, bool captureOutput) {
        int pipeEnds[2] = {-1, -1};
        // With close-on-exec set, the new program inherits neither pipe end. It keeps only the
        // copy that dup2 makes on its standard output, for which the flag is not set.
        if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        std::vector<std::string> all{"vantrel_bench"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of `all`, which must not change from here on. The
        // array is finished before the fork, so the child has nothing left to allocate.
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Lines still in this process's buffer go out now, so they stand before anything that the
        // child prints to the same output.
        std::fflush(stdout);
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("cannot start a child process");
        if (pid_ == 0) {
            if (captureOutput)
                ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::execv("/proc/self/exe", argv.data());
            // Reached only when execv failed. _Exit skips the exit handlers and the stream
            // buffers, which belong to the parent's copy of the program; 127 is the shell's usual
            // code for a command that could not be run.
            std::_Exit(127);
        }
        // The parent must give up its writing end, or read would never report the end of the
        // output after the child has exited.
        if (captureOutput) {
            ::close(pipeEnds[1]);
            output_ = pipeEnds[0];
        }
    }
    ~ChildProcess() {
        // Kills only a child whose status was not collected yet, since after that the id may
        // belong to another process. The waitpid that follows keeps it from staying behind as a
        // zombie.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (output_ >= 0)
            ::close(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The next line of its output, or nothing when none came before `deadline`.
    std::optional<std::string> ReadLine(Clock::time_point deadline) {
        for (;;) {
            // A complete line already received is returned before the deadline is looked at, so it
            // is not lost when the time has run out.
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Less than a whole millisecond counts as no time left. After the end of the output, a
            // last piece without a line break is not returned.
            if (left.count() <= 0 || output_ < 0)
                return std::nullopt;
            pollfd watched{output_, POLLIN, 0};
            // Covers both a timeout and a wait interrupted by a signal; the next round works out
            // again how much time is left.
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            // Zero means that the child closed its output, a negative value a read error. Either
            // way the descriptor is closed and marked, so the next round ends and the destructor
            // does not close it again.
            if (got <= 0) {
                ::close(output_);
                output_ = -1;
                continue;
            }
            // One read may bring several lines or only part of one. From "click 5" with its line
            // break followed by "ex", the first line is returned and "ex" waits here for the rest.
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    /// Waits until the process is gone (checking every millisecond); its wait status.
    std::optional<int> WaitGone(Clock::time_point deadline) {
        // The status can be collected from the kernel only once, so it is kept and later calls
        // return it at once. If the deadline passes first, the child goes on running until the
        // destructor kills it.
        while (!status_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                // The moment is known to about a millisecond, the length of the sleep between two
                // checks; RunExitStuck measures the time from Exit to here.
                gone_ = Clock::now();
                break;
            }
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
        return status_;
    }

    Clock::time_point GoneAt() const { return gone_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::optional<int> status_;
    Clock::time_point gone_{};
};

// The two cases exclude each other: a process either ended by itself with a code or was ended by a
// signal, such as 9 for a SIGKILL.
std::string DescribeStatus(int status) {
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// --- The server, stopped and started for the outage ----------------------------------------

// Running processes whose program is `exe`; a zombie has no program and is left out.
std::vector<pid_t> ProcessesOf(const std::filesystem::path& exe) {
    std::vector<pid_t> found;
    // Given to the iterator so that an unreadable /proc yields an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only entries made of digits are processes; names such as self or meminfo are passed
        // over, which also keeps stol below from failing on them.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code readError;
        // A process may end between the listing and this read, and the link of another user's
        // process may be unreadable. Both leave an error, and the entry is skipped.
        const auto program = std::filesystem::read_symlink(entry.path() / "exe", readError);
        if (!readError && program == exe)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Tries a real TCP connection to port 3050 on this machine and closes it again. It shows that
// something accepts there, not that logins work.
bool ServerListening() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(3050);
    const bool listening =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return listening;
}

// Kills the guard first, so it cannot start the server again, then the server. Each by its id.
bool KillServer() {
    for (pid_t guard : ProcessesOf("/usr/sbin/fbguard"))
        ::kill(guard, SIGKILL);
    for (pid_t server : ProcessesOf("/usr/sbin/firebird"))
        ::kill(server, SIGKILL);
    // The kill signals only start the end. The function waits until the port refuses connections
    // and no server process is left, for 5 s at most. It sleeps in between, so RunOutage calls it
    // on another thread.
    const Clock::time_point deadline = Clock::now() + 5s;
    while (ServerListening() || !ProcessesOf("/usr/sbin/firebird").empty()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Runs one of the project's scripts; its output goes to a log so no daemon it starts keeps
// this program's output open.
bool RunScript(const std::string& command) {
    // The command may carry arguments, as in "bench-setup.sh 11", and the shell splits them. The
    // call blocks until the script ends, and any exit code other than 0 counts as a failure.
    const std::string line = scriptsDir + "/" + command + " >>/tmp/vantrel-bench-scripts.log 2>&1";
    return std::system(line.c_str()) == 0;
}

bool StartServer() {
    return RunScript("firebird-start.sh");
}

// --- Scenarios ----------------------------------------------------------------------------

// Window cycles and raw loops, measured in turn.
struct Alternation {
    // Each round adds one entry to all three lists, so they have equal lengths. rawRead is not a
    // sum; it keeps the figure of the last raw cycle.
    std::vector<double> windowMs;
    std::vector<double> rawMs;
    std::vector<double> gapMs;
    int rawRead = 0;
};

Alternation Alternate(WindowSession& session, RawLoop& raw, GapMeter& gaps, int rounds,
                      Clock::duration cycleLimit) {
    Alternation figures;
    const auto windowCycle = [&] {
        // Read before the tick, because the count to wait for is relative to it.
        const int before = session.Finished();
        // The raw loop runs on the GUI thread and blocks it, so the gap it leaves behind is
        // dropped here and does not count against the window.
        gaps.Reset();
        const Clock::time_point start = Clock::now();
        session.ForceTick();
        if (!session.WaitForCycles(before + 1, cycleLimit))
            throw std::runtime_error("a cycle did not end");
        // Uses the moment at which the window reported the end, not the time now, so the delay
        // until WaitUntil notices is left out.
        figures.windowMs.push_back(Ms(session.LastCycleEnd() - start));
        figures.gapMs.push_back(gaps.LongestMs());
    };
    // Blocks this thread until it is done, so no window cycle is forced while the raw loop is
    // being timed.
    const auto rawCycle = [&] {
        const Clock::time_point start = Clock::now();
        figures.rawRead = raw.Cycle();
        figures.rawMs.push_back(Ms(Clock::now() - start));
    };
    // Alternating, so a slow spell of the machine hits both sides alike.
    for (int i = 0; i < rounds; ++i) {
        // Even rounds start with the window and odd ones with the raw loop, so neither side always
        // profits from what the other has just warmed up.
        if (i % 2 == 0) {
            windowCycle();
            rawCycle();
        } else {
            rawCycle();
            windowCycle();
        }
    }
    return figures;
}

void ReportAlternation(const char* name, const Alternation& figures) {
    const Spread window = SpreadOf(figures.windowMs);
    const Spread loop = SpreadOf(figures.rawMs);
    const Spread gap = SpreadOf(figures.gapMs);
    Say(name, "window cycle ms      min %8.1f  median %8.1f  max %8.1f", window.min, window.median,
        window.max);
    Say(name, "raw loop ms          min %8.1f  median %8.1f  max %8.1f", loop.min, loop.median,
        loop.max);
    // Divides the medians: 300 ms for the window against 150 ms for the loop prints 2.00. Without
    // a raw figure it prints 0 instead of dividing by zero.
    Say(name, "window/raw ratio     %.2f (medians)",
        loop.median > 0 ? window.median / loop.median : 0);
    Say(name, "longest GUI gap ms   min %8.1f  median %8.1f  max %8.1f (per cycle)", gap.min,
        gap.median, gap.max);
}

// The process's peak resident memory so far, from the kernel's own account.
double PeakMemoryMb() {
    // The kernel gives this figure in kB after the six characters of the label, and strtod skips
    // the blanks and stops at the unit: 204800 kB gives 200.0. If the line is not there, the
    // result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// The resident memory of this process now.
double ResidentMemoryMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// The bytes the C library's allocator hands out now from its main arena (the GUI thread's;
// worker threads allocate from arenas of their own, which this leaves out).
double HeapInUseMb() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// The listing itself holds a descriptor open on the folder and so counts it as well. The extra one
// is in each reading and cancels out when two are compared.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The folder has one entry for each thread of this process, the calling one included.
int Threads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// What the window keeps per cycle: resident memory, descriptors and threads after a warm-up,
// then every thousand cycles, each cycle forced as soon as the last one ended.
int RunMemory(int cycles, int warmUp, const QString& server, bool rawOnly) {
    const char* const name = "memory";
    const Credentials credentials = CredentialsFromEnvironment();
    const Watchdog watchdog(std::chrono::seconds(600 + (cycles + warmUp) / 10),
                            [&] { Say(name, "gave up: the cycles did not end in time"); });
    // The raw loop makes the same client calls without the window: what the library keeps.
    std::unique_ptr<RawLoop> raw;
    if (rawOnly)
        raw = std::make_unique<RawLoop>(
            credentials, server.isEmpty() ? vantrel::TProtocol::Local : vantrel::TProtocol::TCP,
            server);
    WindowSession session;
    session.Connect(server.isEmpty() ? QStringLiteral("Local") : QStringLiteral("TCP"), server,
                    3600, credentials);
    if (!session.WaitForCycles(1, 120s))
        throw std::runtime_error("the first cycle did not end");
    if (!session.Boxes().empty())
        throw std::runtime_error("Connect failed: " + session.Boxes().front().text.toStdString());
    const TreeFigures tree = ReadTree(session.Form());
    Say(name, "%d databases listed, %d users", tree.databases, tree.users);
    if (tree.databases == 0)
        Say(name, "WARNING: the server has no database open, so the cycles read none; run "
                  "scripts/bench-setup.sh N first");
    if (raw)
        session.Click("DisconnectBtn");
    const auto run = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (raw) {
                raw->Cycle();
                continue;
            }
            const int before = session.Finished();
            session.ForceTick();
            if (!session.WaitForCycles(before + 1, 120s))
                throw std::runtime_error("a cycle did not end");
        }
    };
    run(warmUp);
    const double start = ResidentMemoryMb();
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    const double heap = HeapInUseMb();
    Say(name,
        "after %d warm-up cycles: resident %.2f MB, main-arena heap %.2f MB, %d descriptors, %d "
        "threads",
        warmUp, start, heap, descriptors, threads);
    const Clock::time_point began = Clock::now();
    for (int done = 0; done < cycles;) {
        const int step = std::min(1000, cycles - done);
        run(step);
        done += step;
        Say(name,
            "cycle %d: resident %.2f MB (%+.2f), main-arena heap %+.3f MB, %d descriptors, %d "
            "threads",
            warmUp + done, ResidentMemoryMb(), ResidentMemoryMb() - start, HeapInUseMb() - heap,
            OpenDescriptors(), Threads());
    }
    const double growth = ResidentMemoryMb() - start;
    Say(name,
        "%d cycles in %.0f s after the warm-up: resident memory grew %.2f MB (%.0f bytes a "
        "cycle); error boxes %zu",
        cycles, Ms(Clock::now() - began) / 1000.0, growth, growth * 1024 * 1024 / cycles,
        session.Boxes().size());
    session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 300ms);
    return session.Boxes().empty() ? 0 : 1;
}

int RunCycles(int expected, int rounds) {
    const char* const name = "cycles";
    const Credentials credentials = CredentialsFromEnvironment();
    GapMeter gaps;
    // Its last words read the gap meter, so the meter is declared first and is destroyed after the
    // watchdog. The session comes later still, so closing the window is also under the time limit,
    // which is 420 s for 10 rounds.
    const Watchdog watchdog(std::chrono::seconds(120 + rounds * 30), [&] {
        Say(name, "gave up: the cycles did not end in time; longest GUI gap so far %.0f ms",
            gaps.LongestMs());
    });
    WindowSession session;
    // A long period, so only the forced ticks run cycles while measuring.
    session.Connect(QStringLiteral("Local"), {}, 3600, credentials);
    if (!session.WaitForCycles(1, 120s))
        throw std::runtime_error("the first cycle did not end");
    // A failed attach also ends the wait above, so the boxes tell whether the first cycle really
    // worked.
    if (!session.Boxes().empty())
        throw std::runtime_error("Connect failed: " + session.Boxes().front().text.toStdString());
    const TreeFigures tree = ReadTree(session.Form());
    Say(name, "%d databases listed (%lld from bench-setup, %d of them with users), %d users",
        tree.databases, static_cast<long long>(tree.benchPaths.size()), tree.benchWithUsers,
        tree.users);
    // Too few databases give only a warning, because the comparison between window and raw loop
    // still holds; it just covers less work.
    if (tree.benchPaths.size() < expected)
        Say(name, "WARNING: expected at least %d bench databases; run scripts/bench-setup.sh %d",
            expected, expected);

    RawLoop raw(credentials);
    raw.Cycle(); // the same warm start the window had
    // Both sides have done one cycle by now, so neither pays for its first start within the
    // measured rounds.
    const Alternation figures = Alternate(session, raw, gaps, rounds, 120s);
    const TreeFigures after = ReadTree(session.Form());
    Say(name,
        "%d rounds, window cycle and raw loop alternating; the raw loop read %d databases, "
        "the window's last tree listed %d",
        rounds, figures.rawRead, after.databases);
    ReportAlternation(name, figures);
    Say(name, "error boxes %zu", session.Boxes().size());
    ReportBoxes(name, session.Boxes(), 0, Clock::now());
    // The window detaches while the event loop still runs for a moment, so that what the click
    // started can finish before the session is closed.
    session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 300ms);
    Say(name, "peak memory %.1f MB (VmHWM of this process: the window and the raw loop)",
        PeakMemoryMb());
    return session.Boxes().empty() ? 0 : 1;
}

int RunConnectSilent() {
    const char* const name = "connect-silent";
    const Credentials credentials = CredentialsFromEnvironment();
    vantrel::testing::SilentListener listener;
    GapMeter gaps;
    // Declared before the watchdog, whose message measures from it, and set again just before the
    // click.
    Clock::time_point start = Clock::now();
    const Watchdog watchdog(240s, [&] {
        Say(name, "gave up after %.0f s: no error box; GUI blocked %.0f ms so far",
            Seconds(Clock::now() - start), gaps.LongestMs());
    });
    WindowSession session;
    Say(name, "Connect with TCP to localhost/%u, a listener that accepts and never answers",
        listener.Port());
    // The steps of Connect are done one by one here, so the gap meter and the clock can be reset
    // between the typing and the click; the time spent on typing is then left out.
    PickProtocol(session.Form(), QStringLiteral("TCP"));
    Type(session.Form(), "ServerNameEdit", QStringLiteral("localhost/%1").arg(listener.Port()));
    TypeLogin(session.Form(), credentials);
    gaps.Reset();
    start = Clock::now();
    session.Click("ConnectBtn");
    // Shows whether the click handler itself waits for the server: if it does, the blocked time
    // appears here as well as in the gap.
    const double clickMs = Ms(Clock::now() - start);
    // The 200 s are less than the watchdog's 240 s, so a missing box is reported by the lines
    // below, with the state of the window, instead of ending the process.
    const bool boxed = WaitUntil([&] { return !session.Boxes().empty(); }, 200s);
    // Read before the extra two seconds, so blocking before the box and blocking after it can be
    // told apart.
    const double gapToBox = gaps.LongestMs();
    // A moment more, to catch a second box and let the window settle.
    WaitUntil([] { return false; }, 2s);
    QStringList why;
    const bool idle = LooksIdle(session.Form(), why);
    if (boxed)
        Say(name, "error box after %.2f s: %s", Seconds(session.Boxes().front().at - start),
            Quoted(session.Boxes().front().text).c_str());
    else
        Say(name, "no error box within 200 s");
    Say(name, "the click itself took %.0f ms", clickMs);
    Say(name, "error boxes %zu", session.Boxes().size());
    Say(name, "longest GUI gap %.1f ms (until the box %.1f ms)", gaps.LongestMs(), gapToBox);
    Say(name, "window idle afterwards: %s%s", YesNo(idle),
        idle ? "" : (" (" + why.join(QStringLiteral(", ")).toStdString() + ")").c_str());
    Say(name, "the listener accepted %d connection(s)", listener.Accepted());
    // The goal is exactly one box and a window that is idle again; no box, a second box or a
    // control left in the wrong state gives 1.
    return boxed && idle && session.Boxes().size() == 1 ? 0 : 1;
}

// The child: the program itself, driven once its message loop runs.
std::uint16_t exitStuckPort = 0;

void DriveExitStuck() {
    TVantrelFrm* form = nullptr;
    // The program's own start-up creates the window, so nobody hands it over and it has to be
    // found among the top-level widgets by its type.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<TVantrelFrm*>(widget))
            form = candidate;
    if (form == nullptr) {
        // The child speaks in lines that begin with a word. RunExitStuck reads the times after
        // "click" and "exit" and prints the other lines as they are. Each is flushed, because
        // output to a pipe would otherwise wait in the buffer.
        std::printf("error no window\n");
        std::fflush(stdout);
        QApplication::exit(3);
        return;
    }
    try {
        PickProtocol(*form, QStringLiteral("TCP"));
        Type(*form, "ServerNameEdit", QStringLiteral("localhost/%1").arg(exitStuckPort));
        TypeLogin(*form, CredentialsFromEnvironment());
        QAction& exitItem = Control<QAction>(*form, "ExitItem");
        // Armed before the click: a window that blocks inside the click takes it only later.
        QTimer::singleShot(1000, form, [&exitItem] {
            std::printf("exit %lld\n", NowNs());
            std::fflush(stdout);
            exitItem.trigger();
        });
        // Printed before the click and not after it, so the parent knows the time even when the
        // handler never returns.
        std::printf("click %lld\n", NowNs());
        std::fflush(stdout);
        Click(*form, "ConnectBtn");
    } catch (const std::exception& error) {
        // This runs as a timer callback, and an exception must not pass through Qt's event loop.
        // It is turned into a line for the parent and exit code 3.
        std::printf("error %s\n", error.what());
        std::fflush(stdout);
        QApplication::exit(3);
    }
}

// Qt calls this while the application object is being made, before any window exists. The zero
// timer puts the driving off until the event loop runs.
void ScheduleExitStuckDrive() {
    QTimer::singleShot(0, &DriveExitStuck);
}

int RunExitStuckChild(int argc, char** argv, std::uint16_t port) {
    // The port is kept in a global because the start-up routine takes no arguments. It, the
    // presenter and the routine must all be set before RunVantrel, which creates the application.
    exitStuckPort = port;
    InstallBoxPresenter([](const QString&, const QString& text) {
        std::printf("box %s\n", text.toStdString().c_str());
        std::fflush(stdout);
    });
    qAddPreRoutine(&ScheduleExitStuckDrive);
    // The program's own start-up and shut-down, exactly as main() runs them.
    return vantrel::EndVantrel(vantrel::RunVantrel(argc, argv));
}

int RunExitStuck() {
    const char* const name = "exit-stuck";
    CredentialsFromEnvironment(); // fails early, before a child is started
    vantrel::testing::SilentListener listener;
    // The child's output is captured, as the two times come back through it. On every way out of
    // this function the destructor kills the child if it is still there.
    ChildProcess child({"exit-stuck-child", std::to_string(listener.Port())}, true);
    std::optional<long long> clickNs;
    std::optional<long long> exitNs;
    int acceptedAtExit = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + 30s;
    while (!exitNs) {
        // Gives nothing when the deadline passed or when the child closed its output; in both
        // cases the loop ends and the two optionals tell how far it got.
        const auto line = child.ReadLine(deadline);
        if (!line)
            break;
        if (line->rfind("click ", 0) == 0) {
            clickNs = std::stoll(line->substr(6));
            // The Exit is due 1 s after the click; a responsive window takes it at once.
            deadline = FromNs(*clickNs) + 15s;
        } else if (line->rfind("exit ", 0) == 0) {
            exitNs = std::stoll(line->substr(5));
            // Read when the exit line arrives: at least one accepted connection shows that Connect
            // was really waiting for the silent server at that moment.
            acceptedAtExit = listener.Accepted();
        } else {
            Say(name, "child said: %s", line->c_str());
        }
    }
    if (!clickNs) {
        Say(name, "the child never clicked Connect");
        return 1;
    }
    if (!exitNs) {
        Say(name, "Exit was never triggered: the window was blocked in Connect for over %.0f s",
            Seconds(Clock::now() - FromNs(*clickNs)));
        Say(name, "process killed after %.0f s", Seconds(Clock::now() - start));
        return 1;
    }
    Say(name,
        "Connect clicked; Exit triggered %.3f s later, with %d connection(s) stuck at the "
        "listener",
        static_cast<double>(*exitNs - *clickNs) / 1e9, acceptedAtExit);
    // The 10 s count from the Exit itself and not from now, so the delay in reading the line does
    // not extend them.
    const auto status = child.WaitGone(FromNs(*exitNs) + 10s);
    if (!status) {
        Say(name, "process still there 10 s after Exit; killed");
        return 1;
    }
    const double goneMs = Ms(child.GoneAt() - FromNs(*exitNs));
    Say(name, "process gone %.0f ms after Exit (%s)", goneMs, DescribeStatus(*status).c_str());
    // The goal is the time alone: less than a second from Exit to the end of the process. The exit
    // code is printed above but does not decide.
    return goneMs < 1000 ? 0 : 1;
}

// True when the tree lists the server's records and every path in `wanted`, each with users.
bool TreeComplete(TVantrelFrm& form, const QStringList& wanted) {
    const TreeFigures tree = ReadTree(form);
    // A tree without any user counts as incomplete, which also rules out one that has been cleared
    // and not filled again.
    if (!tree.serverComplete || tree.users == 0)
        return false;
    QTreeWidgetItem* databases = Root(form, 1);
    for (const QString& path : wanted) {
        bool listed = false;
        // Starts at 1 to pass over the summary line, and stops as soon as the path is found with
        // users below it.
        for (int i = 1; i < databases->childCount() && !listed; ++i)
            listed = databases->child(i)->text(0) == path && databases->child(i)->childCount() > 0;
        if (!listed)
            return false;
    }
    return true;
}

// Pads the number to three digits, so 7 gives bench007.fdb; this must match the names that
// bench-setup.sh uses.
QString BenchPath(int number) {
    return benchFolder + QStringLiteral("bench%1.fdb").arg(number, 3, 10, QLatin1Char('0'));
}

int RunOutage() {
    const char* const name = "outage";
    const Credentials credentials = CredentialsFromEnvironment();
    // Starts the server only when nothing listens yet, so the scenario can also follow a run that
    // left it stopped.
    if (!ServerListening() && !StartServer())
        throw std::runtime_error("the server is not running and does not start");
    GapMeter gaps;
    // Whatever happens, the server runs again when this scenario ends.
    std::atomic<bool> serverDown{false};
    const Watchdog watchdog(150s, [&] {
        Say(name, "gave up after 150 s; longest GUI gap so far %.0f ms", gaps.LongestMs());
        // The process ends right after these words without running destructors, so the Restart
        // guard below would not act and the server is started here.
        if (serverDown)
            Say(name, "server restarted: %s", YesNo(StartServer()));
    });
    // Covers the ordinary end and any exception. It is declared before the session and the
    // futures, so it acts after the window is closed and the background work has ended, and still
    // under the watchdog.
    struct Restart {
        std::atomic<bool>& down;
        ~Restart() {
            if (down)
                StartServer();
        }
    } restart{serverDown};

    WindowSession session;
    session.Connect(QStringLiteral("Local"), {}, 15, credentials);
    if (!session.WaitForCycles(1, 120s) || !session.Boxes().empty())
        throw std::runtime_error("Connect did not complete a cycle");
    const TreeFigures before = ReadTree(session.Form());
    // How many bench databases were held at the start; the restart asks for one more than this.
    const int held = static_cast<int>(before.benchPaths.size());
    Say(name, "polling every 15 s; %d databases listed, %d from bench-setup", before.databases,
        held);

    // Killed just before a tick, so the outage stays short.
    QTimer& timer = Control<QTimer>(session.Form(), "PollingTimer");
    // The period is 15 s, so 30 s are enough to meet the last second before a tick.
    WaitUntil([&] { return timer.isActive() && timer.remainingTime() <= 1000; }, 30s);
    // The figures before the kill, against which the ticks, cycles and boxes of the outage are
    // counted.
    const int ticksAtKill = session.Ticks();
    const int finishedAtKill = session.Finished();
    const std::size_t boxesAtKill = session.Boxes().size();
    gaps.Reset();
    // Killing waits with sleeps, so it runs on another thread; on this one it would block the
    // window and appear as a GUI gap.
    auto kill = std::async(std::launch::async, [&] {
        // Set before the kill, so that the server is started again even when the kill fails
        // halfway.
        serverDown = true;
        return KillServer();
    });
    // Asks without waiting whether the thread is done, so the event loop goes on between the
    // checks. get() then hands over the result.
    WaitUntil([&] { return kill.wait_for(0s) == std::future_status::ready; }, 10s);
    const Clock::time_point killedAt = Clock::now();
    if (!kill.get())
        throw std::runtime_error("the server did not go away");
    Say(name, "server killed (guard and server processes)");

    // With at most about a second left before the first tick, two ticks need some 16 s; the limit
    // leaves room for late ones. The waits that follow let these cycles end and a late second box
    // show itself.
    WaitUntil([&] { return session.Ticks() >= ticksAtKill + 2; }, 40s);
    WaitUntil([&] { return session.Finished() >= finishedAtKill + 2; }, 5s);
    WaitUntil([] { return false; }, 1s);
    const std::size_t outageBoxes = session.Boxes().size() - boxesAtKill;
    const double awayGapMs = gaps.LongestMs();
    Say(name, "%d ticks while the server was away: %zu error box(es)",
        session.Ticks() - ticksAtKill, outageBoxes);
    ReportBoxes(name, session.Boxes(), boxesAtKill, killedAt);
    Say(name, "status line while away: %s", Quoted(StatusText(session.Form())).c_str());

    // Back with one more held database than before, so only a fresh tree can be complete.
    QStringList wanted = before.benchPaths;
    // The numbers run on without a break: with 10 databases before, the new one is bench011.fdb.
    // The old tree cannot contain it.
    wanted << BenchPath(held + 1);
    const std::size_t boxesAtRestart = session.Boxes().size();
    // The restart loads the machine (server start, a dozen isql sessions), so its gaps are
    // told apart from the window's own.
    gaps.Reset();
    auto start = std::async(std::launch::async, [&] {
        const bool started = StartServer();
        // Cleared only when the start worked; after a failure the guard tries once more at the
        // end.
        serverDown = !started;
        return started && RunScript("bench-setup.sh " + std::to_string(held + 1));
    });
    WaitUntil([&] { return start.wait_for(0s) == std::future_status::ready; }, 90s);
    const Clock::time_point backAt = Clock::now();
    const bool started = start.get();
    const double restartGapMs = gaps.LongestMs();
    // The restart's own load is kept in restartGapMs, so this measurement covers only the window
    // with the server back.
    gaps.Reset();
    Say(name, "server and %d held attachments back %.1f s after the kill%s", held + 1,
        Seconds(backAt - killedAt),
        started ? "" : " (with a failure; see /tmp/vantrel-bench-scripts.log)");

    const int ticksAtBack = session.Ticks();
    const int finishedAtBack = session.Finished();
    std::optional<Clock::time_point> completeAt;
    int completeTick = 0;
    WaitUntil(
        [&] {
            // A cycle must have ended after the return; without that condition a tree from before
            // it could be looked at.
            if (session.Finished() > finishedAtBack && TreeComplete(session.Form(), wanted)) {
                completeAt = session.LastCycleEnd();
                completeTick = session.Ticks() - ticksAtBack;
                return true;
            }
            // Gives up after two ticks whose cycles have both ended. The wait is over either way,
            // so completeAt tells which of the two it was.
            return session.Ticks() >= ticksAtBack + 2 && session.Finished() >= finishedAtBack + 2;
        },
        40s);
    if (!completeAt)
        WaitUntil([] { return false; }, 2s);
    const double backGapMs = gaps.LongestMs();
    if (completeAt)
        Say(name,
            "tree complete again %.1f s after the server was back, at tick %d after it, "
            "with no user action",
            Seconds(*completeAt - backAt), completeTick);
    else
        Say(name, "tree NOT complete again after %d ticks with the server back",
            session.Ticks() - ticksAtBack);
    Say(name, "error boxes after the server was back: %zu",
        session.Boxes().size() - boxesAtRestart);
    ReportBoxes(name, session.Boxes(), boxesAtRestart, backAt);
    Say(name, "status line: %s", Quoted(StatusText(session.Form())).c_str());
    Say(name,
        "longest GUI gap %.1f ms while the server was away, %.1f ms while it restarted, "
        "%.1f ms once it was back",
        awayGapMs, restartGapMs, backGapMs);

    const std::size_t boxesBeforeDisconnect = session.Boxes().size();
    const Clock::time_point disconnectAt = Clock::now();
    session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 1500ms);
    Say(name, "Disconnect afterwards: %zu error box(es)",
        session.Boxes().size() - boxesBeforeDisconnect);
    ReportBoxes(name, session.Boxes(), boxesBeforeDisconnect, disconnectAt);
    // Passes when the whole outage raised a single box, although two ticks failed, and the tree
    // was complete again by the second tick without any action.
    return outageBoxes == 1 && completeAt && completeTick <= 2 ? 0 : 1;
}

// --- Big servers: many users, long paths, a slow network ---------------------------------

// The folders scripts/bench-big.sh makes its data in, and the file with its users' passwords.
const QString manyUsersDatabase = QStringLiteral("/var/lib/vantrel-bench-users/many-users.fdb");
const char* const longPathsFolder = "/var/lib/vantrel-bench-long";
// The environment variable VANTREL_BENCH_USERS takes the place of this path when it is set.
const char* const defaultUsersFile = "/run/vantrel-bench/users";

// The pictures of the tree's nodes: a user, and a line of text (the cut is one).
constexpr int userPicture = 4;
constexpr int textPicture = 5;

// A node without this role gives 0, which ListingOf counts neither as a user nor as a note.
int PictureOf(const QTreeWidgetItem* item) {
    return item->data(0, vantrel::ImageIndexRole).toInt();
}

// What a node lists: its user children, and any other line (the "held no more" note).
struct Listing {
    int users = 0;
    QStringList notes;
};

// Under the databases root callers pass 1 to leave out the summary line. Children with any other
// picture, such as the database nodes there, are ignored.
Listing ListingOf(const QTreeWidgetItem* node, int from = 0) {
    Listing listing;
    for (int i = from; i < node->childCount(); ++i) {
        const QTreeWidgetItem* child = node->child(i);
        if (PictureOf(child) == userPicture)
            ++listing.users;
        else if (PictureOf(child) == textPicture)
            listing.notes << child->text(0);
    }
    return listing;
}

// Compares the whole text of the node with the path and gives null when it is not listed. Use the
// result before the next cycle, which rebuilds the tree.
QTreeWidgetItem* DatabaseNode(TVantrelFrm& form, const QString& path) {
    QTreeWidgetItem* databases = Root(form, 1);
    for (int i = 1; i < databases->childCount(); ++i)
        if (databases->child(i)->text(0) == path)
            return databases->child(i);
    return nullptr;
}

// Two notes come out as yes: "first", "second"; the join supplies the quotes between them and the
// pattern the outer ones.
QString NotesText(const QStringList& notes) {
    return notes.isEmpty()
               ? QStringLiteral("no")
               : QStringLiteral("yes: \"%1\"").arg(notes.join(QStringLiteral("\", \"")));
}

// Each attachment is a socket in this process, and hundreds are held at once.
void RaiseOpenFileLimit(rlim_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw std::runtime_error("cannot read the open-file limit");
    // A limit that is already high enough is left as it is, so this never lowers it.
    if (limit.rlim_cur >= needed)
        return;
    // An ordinary process may raise its soft limit only up to the hard one. For 1213 needed and a
    // hard limit of 4096 it becomes 1213; with a hard limit of 1000 it stays too low and the check
    // below throws.
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < needed)
        throw std::runtime_error("the open-file limit cannot be raised to " +
                                 std::to_string(needed));
}

// Attachments this process holds open until it lets them go; each through its own component.
class HeldAttachments {
public:
    HeldAttachments() = default;
    // Release also runs here, so attachments are let go when a scenario ends by an exception.
    // After an explicit Release the list is empty and nothing is done twice.
    ~HeldAttachments() { Release(); }
    HeldAttachments(const HeldAttachments&) = delete;
    HeldAttachments& operator=(const HeldAttachments&) = delete;

    void Attach(const std::string& databaseName, const QString& user, const QString& password) {
        auto database = std::make_unique<vantrel::TIBDatabase>();
        database->SetLoginPrompt(false);
        database->SetIdleTimer(0);
        database->SetDatabaseName(databaseName);
        database->Params().Add("user_name=" + user.toStdString());
        database->Params().Add("password=" + password.toStdString());
        // Connected before it joins the list, so the list holds only open attachments. If this
        // throws, the new component is destroyed and the earlier ones stay held.
        database->SetConnected(true);
        held_.push_back(std::move(database));
    }

    int Count() const { return static_cast<int>(held_.size()); }

    void Release() {
        for (auto& database : held_) {
            try {
                database->SetConnected(false);
            } catch (...) {
                // Its destructor detaches by force.
            }
        }
        held_.clear();
    }

private:
    std::vector<std::unique_ptr<vantrel::TIBDatabase>> held_;
};

struct BenchUser {
    QString name;
    QString password;
};

// Written by scripts/bench-big.sh, readable by root only: one "NAME PASSWORD" a line.
std::vector<BenchUser> BenchUsers() {
    const QString file =
        qEnvironmentVariable("VANTREL_BENCH_USERS", QString::fromLatin1(defaultUsersFile));
    std::ifstream input(file.toStdString());
    std::vector<BenchUser> users;
    std::string name;
    std::string password;
    // Reads two words at a time, so neither names nor passwords may contain blanks. A last name
    // without a password is dropped.
    while (input >> name >> password)
        users.push_back({QString::fromStdString(name), QString::fromStdString(password)});
    // RunManyUsers divides its attachments among the users and looks at the first one, so an empty
    // list must not get through.
    if (users.empty())
        throw std::runtime_error("no bench users in " + file.toStdString() +
                                 "; run scripts/bench-big.sh --prepare");
    return users;
}

// The server's own count of the user attachments to `path`, isql's own left out; -1 when
// isql cannot tell. The login travels in ISC_USER and ISC_PASSWORD, never on the command line.
int MonitoredAttachments(const QString& path) {
    // The statement goes to isql as a here-document with a quoted end word, so the shell leaves
    // the dollar signs in the table names alone. The path stands in single quotes and must not
    // contain one.
    const std::string command =
        "isql-fb -q -b 'localhost:" + path.toStdString() +
        "' 2>&1 <<'SQL'\n"
        "SET HEADING OFF;\n"
        "SELECT 'count=' || COUNT(*) FROM MON$ATTACHMENTS\n"
        " WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION;\n"
        "SQL\n";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string output;
    char chunk[512];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    ::pclose(pipe);
    // The figure is found by its label, whatever else isql prints around it: "count=702" gives
    // 702. An error message has no label and leads to -1.
    const auto at = output.find("count=");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 6);
}

int RunManyUsers(int attachments) {
    const char* const name = "many-users";
    const Credentials credentials = CredentialsFromEnvironment();
    const std::vector<BenchUser> users = BenchUsers();
    const Watchdog watchdog(600s, [&] { Say(name, "gave up after 600 s"); });
    // The 512 beyond the attachments leave room for the window's own connections, files and pipes.
    RaiseOpenFileLimit(static_cast<rlim_t>(attachments) + 512);

    // In blocks of one user each, so the first entries of the answer name only some users.
    HeldAttachments held;
    const Clock::time_point opening = Clock::now();
    const std::string databaseName = "localhost:" + manyUsersDatabase.toStdString();
    for (int i = 0; i < attachments; ++i) {
        // Spreads the attachments evenly in blocks: with 20 users and 701 attachments, numbers 0
        // to 35 go to the first user, 36 begins the second (36 * 20 / 701 = 1), and 700 is still
        // the last one.
        const BenchUser& user = users[static_cast<std::size_t>(i) * users.size() /
                                      static_cast<std::size_t>(attachments)];
        held.Attach(databaseName, user.name, user.password);
    }
    Say(name, "%d attachments held on %s by %zu users with %lld-character names, opened in %.1f s",
        held.Count(), manyUsersDatabase.toStdString().c_str(), users.size(),
        static_cast<long long>(users.front().name.size()), Seconds(Clock::now() - opening));
    // Asked before the window opens, so its attachment is not in the figure and has to be added
    // below.
    const int monitored = MonitoredAttachments(manyUsersDatabase);
    Say(name, "MON$ATTACHMENTS for the database: %d user attachments (isql's own left out)",
        monitored);

    WindowSession session;
    session.Connect(QStringLiteral("Local"), {}, 3600, credentials);
    if (!session.WaitForCycles(1, 120s))
        throw std::runtime_error("the first cycle did not end");
    ReportBoxes(name, session.Boxes(), 0, Clock::now());
    // The database may be missing from the tree; then the listing is empty and the report says so.
    QTreeWidgetItem* node = DatabaseNode(session.Form(), manyUsersDatabase);
    const Listing listing = node != nullptr ? ListingOf(node) : Listing{};
    QStringList union_;
    for (int i = 0; i < Root(session.Form(), 2)->childCount(); ++i)
        union_ << Root(session.Form(), 2)->child(i)->text(0);
    int benchInUnion = 0;
    // Counts how many of the bench users appear at least once, so a user whose whole block was cut
    // from the answer is noticed.
    for (const BenchUser& user : users)
        benchInUnion += union_.contains(user.name) ? 1 : 0;
    const Listing rootNotes = ListingOf(Root(session.Form(), 1), 1);
    // The window's own attachment reads the list too, so it is one of the names.
    const int expected = monitored + 1;
    Say(name, "summary line: %s",
        Quoted(Root(session.Form(), 1)->childCount() > 0
                   ? Root(session.Form(), 1)->child(0)->text(0)
                   : QStringLiteral("(none)"))
            .c_str());
    Say(name, "user nodes under the database: %d (the held ones and the window's own: %d)%s",
        listing.users, expected, node != nullptr ? "" : " -- the database is not in the tree");
    Say(name, "\"held no more\" node under the database: %s",
        NotesText(listing.notes).toStdString().c_str());
    Say(name, "names in the union: %lld (%d of the %zu bench users, SYSDBA %s)",
        static_cast<long long>(union_.size()), benchInUnion, users.size(),
        union_.contains(credentials.user, Qt::CaseInsensitive) ? "listed" : "missing");
    Say(name, "other lines under Attached Databases: %s",
        NotesText(rootNotes.notes).toStdString().c_str());
    Say(name, "error boxes %zu", session.Boxes().size());
    session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 300ms);
    // Let go only after the window has disconnected, so it does not see them vanish in a cycle.
    held.Release();

    // Either every attachment is listed, or the window says that the list was cut.
    const bool complete =
        listing.users == expected && benchInUnion == static_cast<int>(users.size());
    // Any note below the database counts as telling, whatever its words.
    const bool told = !listing.notes.isEmpty();
    Say(name, "%s",
        complete && !told ? "every attachment listed"
        : told            ? "list cut, and the window says so"
                          : "SILENT LOSS: attachments missing and nothing says so");
    // A cut list passes when the window says so. Missing attachments without a note fail, and so
    // does any error box.
    return session.Boxes().empty() && (complete || told) ? 0 : 1;
}

std::vector<std::string> LongPaths(int count) {
    std::vector<std::string> paths;
    // A missing folder ends up here and not in an exception; the list stays empty and the check
    // below reports 0 databases.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(longPathsFolder, error))
        if (entry.is_regular_file() && entry.path().extension() == ".fdb")
            paths.push_back(entry.path().string());
    // The iterator promises no order, so sorting makes each run take the same first `count`
    // databases.
    std::sort(paths.begin(), paths.end());
    if (static_cast<int>(paths.size()) < count)
        throw std::runtime_error("only " + std::to_string(paths.size()) + " databases in " +
                                 longPathsFolder + "; run scripts/bench-big.sh --prepare");
    paths.resize(static_cast<std::size_t>(count));
    return paths;
}

// Holds the databases open first, so the server has them all to report, and then compares the tree
// with the held paths after each cycle.
int RunLongPaths(int count, int rounds) {
    const char* const name = "long-paths";
    const Credentials credentials = CredentialsFromEnvironment();
    const std::vector<std::string> paths = LongPaths(count);
    const Watchdog watchdog(std::chrono::seconds(300 + rounds * 120),
                            [&] { Say(name, "gave up: the cycles did not end in time"); });
    RaiseOpenFileLimit(static_cast<rlim_t>(count) + 512);
    HeldAttachments held;
    for (const std::string& path : paths)
        held.Attach("localhost:" + path, credentials.user, credentials.password);
    Say(name, "%d databases held, paths of %zu characters (%s...)", held.Count(),
        paths.front().size(), paths.front().substr(0, 40).c_str());

    WindowSession session;
    const Clock::time_point connectStart = Clock::now();
    session.Connect(QStringLiteral("Local"), {}, 3600, credentials);
    int failed = 0;
    int complete = 0;
    // Round 0 is the Connect itself, so there are rounds + 1 cycles in all; the final check counts
    // with the same number.
    for (int cycle = 0; cycle <= rounds; ++cycle) {
        const std::size_t boxesBefore = session.Boxes().size();
        const int finishedBefore = session.Finished();
        // The first cycle is timed from before Connect, so it includes the time that the test
        // spends on picking, stepping and typing.
        const Clock::time_point start = cycle == 0 ? connectStart : Clock::now();
        // A failed Connect leaves the window idle; then it connects again, as a person would.
        if (cycle > 0 && Control<QPushButton>(session.Form(), "ConnectBtn").isEnabled()) {
            TypeLogin(session.Form(), credentials);
            session.Click("ConnectBtn");
        } else if (cycle > 0) {
            session.ForceTick();
        }
        if (!session.WaitForCycles(finishedBefore + 1, 240s))
            throw std::runtime_error("a cycle did not end");
        const double took = Ms(session.LastCycleEnd() - start);
        int shown = 0;
        for (const std::string& path : paths)
            shown += DatabaseNode(session.Form(), QString::fromStdString(path)) != nullptr ? 1 : 0;
        const TreeFigures tree = ReadTree(session.Form());
        const Listing rootNotes = ListingOf(Root(session.Form(), 1), 1);
        // Only boxes added during this cycle count, so an earlier failure is not charged to it.
        const bool boxed = session.Boxes().size() > boxesBefore;
        failed += boxed ? 1 : 0;
        complete += shown == count ? 1 : 0;
        // Note lines are counted as databases by ReadTree, so they are taken off again for the
        // number of database nodes.
        Say(name,
            "%s %d: %.0f ms, %d of %d long-path databases in the tree (%d database nodes in all), "
            "cut note: %s, %s",
            cycle == 0 ? "Connect" : "cycle", cycle, took, shown, count,
            tree.databases - static_cast<int>(rootNotes.notes.size()),
            NotesText(rootNotes.notes).toStdString().c_str(),
            boxed ? ("FAILED: " + Quoted(session.Boxes().back().text)).c_str() : "no error box");
    }
    Say(name, "%d of %d cycles failed, %d showed every database", failed, rounds + 1, complete);
    // After a failed last Connect the window is idle and there is nothing to disconnect.
    if (Control<QPushButton>(session.Form(), "DisconnectBtn").isEnabled())
        session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 300ms);
    held.Release();
    return failed == 0 && complete == rounds + 1 ? 0 : 1;
}

int RunProxy(int expected, int delayMs, int rounds) {
    const char* const name = "proxy";
    const Credentials credentials = CredentialsFromEnvironment();
    // VANTREL_BENCH_SERVER=localhost/PORT puts the proxy in front of that server (for instance
    // 3051, the Firebird 4 test server); without it, in front of the local one on 3050.
    const QString target = qEnvironmentVariable("VANTREL_BENCH_SERVER");
    std::uint16_t targetPort = 3050;
    if (!target.isEmpty()) {
        bool isPort = false;
        const uint port = target.section(QLatin1Char('/'), 1).toUInt(&isPort);
        if (!target.startsWith(QLatin1String("localhost/")) || !isPort || port == 0 || port > 65535)
            throw std::runtime_error("VANTREL_BENCH_SERVER must be localhost/PORT for the proxy");
        targetPort = static_cast<std::uint16_t>(port);
    }
    const vantrel::testing::LatencyProxy proxy{std::chrono::milliseconds(delayMs), "127.0.0.1",
                                               targetPort};
    const QString server = QStringLiteral("localhost/%1").arg(proxy.Port());
    GapMeter gaps;
    const Watchdog watchdog(std::chrono::seconds(300 + rounds * expected * 2),
                            [&] { Say(name, "gave up: the cycles did not end in time"); });
    WindowSession session;
    session.Connect(QStringLiteral("TCP"), server, 3600, credentials);
    if (!session.WaitForCycles(1, 300s))
        throw std::runtime_error("the first cycle did not end");
    if (!session.Boxes().empty())
        throw std::runtime_error("Connect failed: " + session.Boxes().front().text.toStdString());
    const TreeFigures tree = ReadTree(session.Form());
    Say(name,
        "TCP to %s, a proxy adding %d ms each way; %d databases listed (%lld from bench-setup, "
        "%d of them with users)",
        server.toStdString().c_str(), delayMs, tree.databases,
        static_cast<long long>(tree.benchPaths.size()), tree.benchWithUsers);
    if (tree.benchPaths.size() < expected)
        Say(name, "WARNING: expected at least %d bench databases; run scripts/bench-setup.sh %d",
            expected, expected);

    RawLoop raw(credentials, vantrel::TProtocol::TCP, server);
    raw.Cycle();
    const int connectionsBefore = proxy.Connections();
    const Alternation figures = Alternate(session, raw, gaps, rounds, 300s);
    Say(name,
        "%d rounds, window cycle and one-at-a-time raw loop alternating through the same proxy; "
        "the raw loop read %d databases, %d connections through the proxy while measuring",
        rounds, figures.rawRead, proxy.Connections() - connectionsBefore);
    ReportAlternation(name, figures);
    Say(name, "error boxes %zu", session.Boxes().size());
    ReportBoxes(name, session.Boxes(), 0, Clock::now());
    session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 300ms);
    return session.Boxes().empty() ? 0 : 1;
}

int RunAll() {
    int failures = 0;
    for (const char* scenario : {"cycles", "connect-silent", "exit-stuck", "outage"}) {
        // Each scenario gets a process of its own, so its peak memory and the state of the client
        // library start afresh, and one that crashes does not stop the next. The output is not
        // captured and appears directly.
        ChildProcess child({scenario}, false);
        // A bound for form's sake: the scenarios limit their own time and end long before a day
        // has passed.
        const auto status = child.WaitGone(Clock::now() + 24h);
        // Each kind of failure counts: still running, ended by a signal, or an exit code other
        // than 0. The remaining scenarios run all the same.
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            ++failures;
            Say(scenario, "did not reach its goal (%s)",
                status ? DescribeStatus(*status).c_str() : "hung");
        }
    }
    return failures == 0 ? 0 : 1;
}

// Window cycles with the details item off and on, in turn; also what the details showed.
int RunDetails(int expected, int rounds) {
    const char* const name = "details";
    const Credentials credentials = CredentialsFromEnvironment();
    GapMeter gaps;
    const Watchdog watchdog(std::chrono::seconds(120 + rounds * 60),
                            [&] { Say(name, "gave up: the cycles did not end in time"); });
    WindowSession session;
    // VANTREL_BENCH_SERVER (for instance localhost/3051, the Firebird 4 test server) is reached
    // with TCP; without it the local server.
    const QString server = qEnvironmentVariable("VANTREL_BENCH_SERVER");
    Say(name, "server: %s", server.isEmpty() ? "Local" : qPrintable(server));
    session.Connect(server.isEmpty() ? QStringLiteral("Local") : QStringLiteral("TCP"), server,
                    3600, credentials);
    if (!session.WaitForCycles(1, 120s))
        throw std::runtime_error("the first cycle did not end");
    if (!session.Boxes().empty())
        throw std::runtime_error("Connect failed: " + session.Boxes().front().text.toStdString());
    QAction& details = Control<QAction>(session.Form(), "DetailsItem");
    std::vector<double> offMs;
    std::vector<double> onMs;
    std::vector<double> gapMs;
    const auto cycle = [&](bool on, std::vector<double>& into) {
        // The item is switched before the clock starts and only when it differs, so the switch
        // itself is not part of the time.
        if (details.isChecked() != on)
            details.trigger();
        const int before = session.Finished();
        gaps.Reset();
        const Clock::time_point start = Clock::now();
        session.ForceTick();
        if (!session.WaitForCycles(before + 1, 120s))
            throw std::runtime_error("a cycle did not end");
        into.push_back(Ms(session.LastCycleEnd() - start));
        // Gaps of both kinds of cycle go into one list, so the printed spread covers cycles with
        // and without details.
        gapMs.push_back(gaps.LongestMs());
    };
    // Alternating, so a slow spell of the machine hits both sides alike.
    for (int i = 0; i < rounds; ++i) {
        // Each round does one cycle with details and one without; even rounds begin with them on,
        // odd rounds with them off.
        cycle(i % 2 == 0, i % 2 == 0 ? onMs : offMs);
        cycle(i % 2 != 0, i % 2 != 0 ? onMs : offMs);
    }
    // The last cycle had details on when the rounds were odd; make sure the tree shows them.
    if (!details.isChecked())
        cycle(true, onMs);
    const TreeFigures tree = ReadTree(session.Form());
    int withWhere = 0;
    int ownMarked = 0;
    auto& view = Control<QTreeWidget>(session.Form(), "TreeView");
    QTreeWidgetItem* databases = view.topLevelItem(1);
    for (int i = 0; i < databases->childCount(); ++i)
        for (int j = 0; j < databases->child(i)->childCount(); ++j) {
            const QString tip = databases->child(i)->child(j)->toolTip(0);
            // Recognises the details by their wording in the tool tip, so a change to that text in
            // the window must be made here too, or the counts drop to 0.
            withWhere += tip.contains(QStringLiteral(", since ")) ? 1 : 0;
            ownMarked += tip.contains(QStringLiteral(", this monitor's own")) ? 1 : 0;
        }
    Say(name,
        "%d databases listed (%lld from bench-setup); %d user nodes with details, %d marked "
        "as the monitor's own",
        tree.databases, static_cast<long long>(tree.benchPaths.size()), withWhere, ownMarked);
    if (static_cast<int>(tree.benchPaths.size()) < expected)
        Say(name, "WARNING: expected at least %d bench databases; run scripts/bench-setup.sh %d",
            expected, expected);
    const Spread off = SpreadOf(offMs);
    const Spread on = SpreadOf(onMs);
    const Spread gap = SpreadOf(gapMs);
    Say(name, "details off ms       min %8.1f  median %8.1f  max %8.1f", off.min, off.median,
        off.max);
    Say(name, "details on ms        min %8.1f  median %8.1f  max %8.1f", on.min, on.median, on.max);
    Say(name, "on/off ratio         %.2f (medians)", off.median > 0 ? on.median / off.median : 0);
    Say(name, "longest GUI gap ms   min %8.1f  median %8.1f  max %8.1f (per cycle)", gap.min,
        gap.median, gap.max);
    Say(name, "error boxes %zu", session.Boxes().size());
    session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 300ms);
    return session.Boxes().empty() ? 0 : 1;
}

// One monitoring snapshot of one database, as a cycle reads it, with the details off and on:
// the cost the statements and transactions add per database and cycle. A busy attachment runs
// a statement and holds a transaction open meanwhile, so the details have something to show.
int RunDetailsSnapshot(int rounds) {
    const char* const name = "details-snapshot";
    const Credentials credentials = CredentialsFromEnvironment();
    const QString server = qEnvironmentVariable("VANTREL_BENCH_SERVER");
    const QString path = qEnvironmentVariable("VANTREL_BENCH_DATABASE");
    if (server.isEmpty() || path.isEmpty())
        throw std::runtime_error("VANTREL_BENCH_SERVER and VANTREL_BENCH_DATABASE are needed");
    vantrel::TConnectionSettings settings;
    settings.Protocol = vantrel::TProtocol::TCP;
    settings.ServerName = server.toStdString();
    settings.UserName = credentials.user.toStdString();
    settings.Password = vantrel::TSecret(credentials.password.toStdString());
    settings.ConnectTimeout = 10;
    Say(name, "server %s, database %s", qPrintable(server), qPrintable(path));
    // The reader's components load the client library the busy attachment calls directly.
    vantrel::TDatabaseReader reader;
    const vantrel::testing::BusyAttachment busy(settings.ServerName, path.toStdString(),
                                                settings.UserName, settings.Password.Reveal(),
                                                settings.UserName, settings.Password.Reveal());
    std::vector<double> offMs;
    std::vector<double> onMs;
    std::size_t attachments = 0;
    int statements = 0;
    int transactions = 0;
    const auto read = [&](bool details, std::vector<double>& into) {
        settings.Details = details;
        vantrel::TDatabaseSnapshot entry;
        entry.Path = path.toStdString();
        const Clock::time_point start = Clock::now();
        reader.Read(entry, settings);
        into.push_back(Ms(Clock::now() - start));
        if (!entry.FailureText.empty() || (details && !entry.DetailsRead))
            throw std::runtime_error("the database could not be read: " + entry.FailureText +
                                     entry.DetailsFailureText);
        if (details) {
            attachments = entry.Attachments.size();
            statements = 0;
            transactions = 0;
            for (const vantrel::TAttachmentDetail& attachment : entry.Attachments) {
                statements += attachment.Statement ? 1 : 0;
                transactions += attachment.OldestTransaction ? 1 : 0;
            }
        }
    };
    // Alternating, so a slow spell of the machine hits both sides alike.
    for (int i = 0; i < rounds; ++i) {
        read(i % 2 == 0, i % 2 == 0 ? onMs : offMs);
        read(i % 2 != 0, i % 2 != 0 ? onMs : offMs);
    }
    const Spread off = SpreadOf(offMs);
    const Spread on = SpreadOf(onMs);
    Say(name, "%zu attachments, %d with a statement, %d with an open transaction", attachments,
        statements, transactions);
    Say(name, "attach+read+detach, details off ms  min %7.1f  median %7.1f  max %7.1f", off.min,
        off.median, off.max);
    Say(name, "attach+read+detach, details on ms   min %7.1f  median %7.1f  max %7.1f", on.min,
        on.median, on.max);
    Say(name, "details add ms (medians)            %.1f", on.median - off.median);
    return 0;
}

// The history of 100 databases over a day at the shortest polling period, fed with simulated
// cycles as fast as they come: the bytes it counts, what the allocator hands out for it, and the
// time one cycle's figures and one graph's line take.
int RunHistoryMemory(int databases, int hours, int period) {
    const char* const name = "history-memory";
    const std::size_t cycles =
        static_cast<std::size_t>(hours) * 3600 / static_cast<std::size_t>(period);
    // Snapshots as a cycle with details gives them: 3 attachments a database, one running.
    std::vector<vantrel::TServerSnapshot> samples(4);
    for (std::size_t s = 0; s < samples.size(); ++s) {
        vantrel::TServerSnapshot& snapshot = samples[s];
        snapshot.PropertiesFetched = true;
        snapshot.Details = true;
        for (int d = 0; d < databases; ++d) {
            vantrel::TDatabaseSnapshot& database = snapshot.Databases.emplace_back();
            database.Path = "/srv/firebird/database-" + std::to_string(d) + ".fdb";
            database.Health.ReadAt = Clock::now();
            database.Health.OldestActive = 1'000'000 + d;
            database.Health.NextTransaction = 1'000'500 + d + static_cast<int>(s);
            database.Health.CurrentMemory = 48 * 1048576 + d;
            database.Rates = {12.5 + static_cast<double>(s), 3.0, 1500.0, 2.0};
            database.TransactionsPerSecond = 4.5;
            database.DetailsRead = true;
            database.RecordRates.SequentialReads = 25000;
            database.RecordRates.IndexedReads = 800;
            for (int a = 0; a < 3; ++a) {
                vantrel::TAttachmentDetail& attachment = database.Attachments.emplace_back();
                attachment.Id = a + 1;
                attachment.Active = a == 0;
                database.UserNames.push_back("SYSDBA");
            }
        }
    }
    malloc_trim(0);
    const double heapBefore = static_cast<double>(mallinfo2().uordblks);
    const double residentBefore = ResidentMemoryMb();
    std::vector<double> addUs;
    addUs.reserve(cycles);
    {
        vantrel::TActivityHistory history;
        const std::int64_t start = 1'700'000'000'000;
        for (std::size_t i = 0; i < cycles; ++i) {
            const Clock::time_point before = Clock::now();
            history.Add(samples[i % samples.size()],
                        start + static_cast<std::int64_t>(i) * period * 1000);
            addUs.push_back(Ms(Clock::now() - before) * 1000);
        }
        const double heapMb =
            (static_cast<double>(mallinfo2().uordblks) - heapBefore) / (1024.0 * 1024.0);
        const double counted = static_cast<double>(history.MemoryBytes());
        const Clock::time_point lineStart = Clock::now();
        const auto line =
            history.Line(samples[0].Databases[0].Path, vantrel::THistoryFigure::TransactionGap);
        const double lineMs = Ms(Clock::now() - lineStart);
        const Clock::time_point allStart = Clock::now();
        std::size_t points = 0;
        for (const vantrel::TDatabaseSnapshot& database : samples[0].Databases)
            points +=
                history.Line(database.Path, vantrel::THistoryFigure::PageReadsPerSecond).size();
        const double allMs = Ms(Clock::now() - allStart);
        const Spread add = SpreadOf(addUs);
        Say(name, "%d databases, %d h at %d s: %zu cycles added, %zu held (limit %zu), %zu lines",
            databases, hours, period, cycles, history.CycleCount(), history.CycleLimit(),
            history.Databases().size() + 1);
        Say(name, "figures counted by the history  %.1f MB (%.0f bytes; bound %zu)", counted / 1e6,
            counted, history.ByteLimit());
        Say(name, "heap handed out for it          %.1f MB (allocator's count)", heapMb * 1.048576);
        Say(name, "resident memory grew by         %.1f MiB", ResidentMemoryMb() - residentBefore);
        Say(name, "one cycle added us              min %.1f  median %.1f  max %.1f", add.min,
            add.median, add.max);
        Say(name,
            "one line of a day (%zu points)   %.2f ms; one figure of every database %.1f ms "
            "(%zu points)",
            line.size(), lineMs, allMs, points);
        const bool whole = history.CycleCount() == cycles || cycles > history.CycleLimit();
        const bool under = heapMb * 1.048576 < 40.0 && counted < 40e6;
        Say(name, "%s",
            whole && under ? "under 40 MB, every cycle held"
                           : "GOAL MISSED: over 40 MB or cycles dropped");
        return whole && under ? 0 : 1;
    }
}

// The server process that listens on `port` of the loopback interface: from the kernel's
// socket table and the processes' descriptors; -1 when none is found (or readable).
pid_t ServerListeningOn(std::uint16_t port) {
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream input(table);
        std::string line;
        std::getline(input, line);
        while (std::getline(input, line)) {
            // sl local_address rem_address st ... inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos)
                continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            if (std::find(inodes.begin(), inodes.end(), target) != inodes.end())
                return static_cast<pid_t>(std::stol(pid));
        }
    }
    return -1;
}

// The CPU seconds a process has used so far, user and system, from its /proc figures.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream input("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        throw std::runtime_error("cannot read the server's CPU time");
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One database with a thousand attachments (the holder program, some of them reading), read as a
// cycle reads it with Activity off (no monitoring figures) and on: the server's own CPU time per
// read, from its /proc figures, less what it spent meanwhile without the monitor.
int RunServerCpu(int attachments, int readers, int rounds) {
    const char* const name = "server-cpu";
    const Credentials credentials = CredentialsFromEnvironment();
    const QString server =
        qEnvironmentVariable("VANTREL_BENCH_SERVER", QStringLiteral("localhost"));
    const QString path = qEnvironmentVariable("VANTREL_BENCH_DATABASE");
    if (path.isEmpty())
        throw std::runtime_error("VANTREL_BENCH_DATABASE names the database to hold");
    const Watchdog watchdog(std::chrono::seconds(600 + rounds * 20),
                            [&] { Say(name, "gave up: the rounds did not end in time"); });
    const std::string databaseName = server.toStdString() + ":" + path.toStdString();
    const auto slash = server.indexOf('/');
    const auto port = static_cast<std::uint16_t>(slash < 0 ? 3050 : server.mid(slash + 1).toInt());
    const pid_t serverPid = ServerListeningOn(port);
    if (serverPid < 0)
        throw std::runtime_error("no process listens on port " + std::to_string(port));
    Say(name, "server %s (process %d), database %s", qPrintable(server),
        static_cast<int>(serverPid), qPrintable(path));

    const Clock::time_point opening = Clock::now();
    vantrel::testing::HolderProcess holder(databaseName, attachments, readers,
                                           credentials.user.toStdString(),
                                           credentials.password.toStdString());
    if (!holder.WaitAttached(std::chrono::minutes(5)))
        throw std::runtime_error("the holder did not attach: " + holder.Failure());
    Say(name, "%d attachments held, %d of them reading, opened in %.1f s", attachments, readers,
        Seconds(Clock::now() - opening));

    vantrel::TConnectionSettings settings;
    settings.Protocol = vantrel::TProtocol::TCP;
    settings.ServerName = server.toStdString();
    settings.UserName = credentials.user.toStdString();
    settings.Password = vantrel::TSecret(credentials.password.toStdString());
    settings.ConnectTimeout = 10;
    vantrel::TDatabaseReader reader;
    std::size_t seen = 0;
    // One read: its wall time and the server's CPU over it, less the server's CPU over as long a
    // time just before without the monitor (the readers' share and the server's own work).
    const auto read = [&](bool details, std::vector<double>& cpuMs, std::vector<double>& wallMs) {
        settings.Details = details;
        vantrel::TDatabaseSnapshot entry;
        entry.Path = path.toStdString();
        const double cpu0 = ProcessCpuSeconds(serverPid);
        const Clock::time_point t0 = Clock::now();
        reader.Read(entry, settings);
        const Clock::duration took = Clock::now() - t0;
        const double cpu1 = ProcessCpuSeconds(serverPid);
        if (!entry.FailureText.empty() || (details && !entry.DetailsRead))
            throw std::runtime_error("the database could not be read: " + entry.FailureText +
                                     entry.DetailsFailureText);
        if (details)
            seen = entry.Attachments.size();
        // As long again without a read, at least 100 ms so the clock ticks count.
        const Clock::duration quiet = std::max<Clock::duration>(took, 100ms);
        const double cpu2 = ProcessCpuSeconds(serverPid);
        std::this_thread::sleep_for(quiet);
        const double cpu3 = ProcessCpuSeconds(serverPid);
        const double baseline = (cpu3 - cpu2) * Seconds(took) / Seconds(quiet);
        cpuMs.push_back((cpu1 - cpu0 - baseline) * 1000);
        wallMs.push_back(Ms(took));
    };
    const auto measure = [&](const char* phase) {
        std::vector<double> offCpu, offWall, onCpu, onWall;
        // Alternating, so a slow spell of the machine hits both sides alike.
        for (int i = 0; i < rounds; ++i) {
            read(i % 2 == 0, i % 2 == 0 ? onCpu : offCpu, i % 2 == 0 ? onWall : offWall);
            read(i % 2 != 0, i % 2 != 0 ? onCpu : offCpu, i % 2 != 0 ? onWall : offWall);
        }
        const auto mean = [](const std::vector<double>& values) {
            double sum = 0;
            for (const double value : values)
                sum += value;
            return values.empty() ? 0 : sum / static_cast<double>(values.size());
        };
        const Spread offW = SpreadOf(offWall);
        const Spread onW = SpreadOf(onWall);
        Say(name, "%s: %zu attachments listed with Activity on", phase, seen);
        Say(name, "%s: Activity off  server CPU ms per cycle  mean %7.1f  (wall ms median %7.1f)",
            phase, mean(offCpu), offW.median);
        Say(name, "%s: Activity on   server CPU ms per cycle  mean %7.1f  (wall ms median %7.1f)",
            phase, mean(onCpu), onW.median);
    };
    if (!holder.Pause(std::chrono::minutes(1)))
        throw std::runtime_error("the holder did not pause: " + holder.Failure());
    measure("readers paused");
    if (readers > 0) {
        if (!holder.Resume(std::chrono::minutes(1)))
            throw std::runtime_error("the holder did not resume: " + holder.Failure());
        measure("readers reading");
    }
    return 0;
}

// The activity view with many attachments on one database, some of them reading: what the GUI
// thread spends on a cycle with the table and the graphs updated, and what sorting and filtering
// the table cost. What the view costs the server is server-cpu's.
int RunActivity(int attachments, int readers, int rounds) {
    const char* const name = "activity";
    const Credentials credentials = CredentialsFromEnvironment();
    const Watchdog watchdog(std::chrono::seconds(300 + rounds * 60),
                            [&] { Say(name, "gave up: the cycles did not end in time"); });
    RaiseOpenFileLimit(static_cast<rlim_t>(attachments) + 512);
    const QString server = qEnvironmentVariable("VANTREL_BENCH_SERVER");
    QString path = qEnvironmentVariable("VANTREL_BENCH_DATABASE");
    if (path.isEmpty())
        path = benchFolder + QStringLiteral("bench001.fdb");
    Say(name, "server %s, database %s", server.isEmpty() ? "Local" : qPrintable(server),
        qPrintable(path));

    const std::string host = server.isEmpty() ? "localhost" : server.toStdString();
    vantrel::testing::HolderProcess holder(host + ":" + path.toStdString(), attachments, readers,
                                           credentials.user.toStdString(),
                                           credentials.password.toStdString());
    if (!holder.WaitAttached(300s))
        throw std::runtime_error("the holder did not attach: " + holder.Failure());
    Say(name, "%d attachments held, %d of them reading", attachments, readers);

    GapMeter gaps;
    WindowSession session;
    session.Form().resize(1400, 900);
    Control<QAction>(session.Form(), "ActivityItem").trigger();
    session.Connect(server.isEmpty() ? QStringLiteral("Local") : QStringLiteral("TCP"), server,
                    3600, credentials);
    if (!session.WaitForCycles(1, 300s))
        throw std::runtime_error("the first cycle did not end");
    if (!session.Boxes().empty())
        throw std::runtime_error("Connect failed: " + session.Boxes().front().text.toStdString());
    const auto cycle = [&] {
        const int before = session.Finished();
        session.ForceTick();
        if (!session.WaitForCycles(before + 1, 300s))
            throw std::runtime_error("a cycle did not end");
    };

    // The GUI thread's longest block per cycle, the table's update and the graphs' included.
    std::vector<double> cycleMs;
    std::vector<double> gapMs;
    for (int i = 0; i < rounds; ++i) {
        gaps.Reset();
        const Clock::time_point start = Clock::now();
        cycle();
        cycleMs.push_back(Ms(session.LastCycleEnd() - start));
        // What the cycle's end itself caused, drawn.
        WaitUntil([] { return false; }, 30ms);
        gapMs.push_back(gaps.LongestMs());
    }
    auto& table = Control<vantrel::TAttachmentsTable>(session.Form(), "AttachmentsTable");
    const int rows = table.model()->rowCount();
    Say(name, "attachments table: %d rows", rows);
    const Spread cycles = SpreadOf(cycleMs);
    const Spread gap = SpreadOf(gapMs);
    Say(name, "cycle ms             min %8.1f  median %8.1f  max %8.1f", cycles.min, cycles.median,
        cycles.max);
    Say(name, "longest GUI block ms min %8.1f  median %8.1f  max %8.1f (per cycle; goal < 50)",
        gap.min, gap.median, gap.max);

    // Sorting by each column, both ways, until it is drawn.
    std::vector<double> sortMs;
    std::string slowest;
    double slowestMs = 0;
    for (int column = 0; column < table.model()->columnCount(); ++column)
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            const Clock::time_point start = Clock::now();
            table.sortByColumn(column, order);
            QCoreApplication::processEvents();
            const double ms = Ms(Clock::now() - start);
            sortMs.push_back(ms);
            if (ms > slowestMs) {
                slowestMs = ms;
                slowest =
                    table.model()->headerData(column, Qt::Horizontal).toString().toStdString();
            }
        }
    const Spread sort = SpreadOf(sortMs);
    Say(name, "sort ms              min %8.1f  median %8.1f  max %8.1f (%s; goal < 50)", sort.min,
        sort.median, sort.max, slowest.c_str());
    // Typing into the filter a key at a time, then taking it back.
    auto& filter = Control<QLineEdit>(session.Form(), "ActivityFilter");
    std::vector<double> keyMs;
    const QString typed = QStringLiteral("holder");
    for (const QChar key : typed) {
        const Clock::time_point start = Clock::now();
        QTest::keyClicks(&filter, QString(key));
        QCoreApplication::processEvents();
        keyMs.push_back(Ms(Clock::now() - start));
    }
    const int matching = table.model()->rowCount();
    for (int i = 0; i < typed.size(); ++i) {
        const Clock::time_point start = Clock::now();
        QTest::keyClick(&filter, Qt::Key_Backspace);
        QCoreApplication::processEvents();
        keyMs.push_back(Ms(Clock::now() - start));
    }
    const Spread keys = SpreadOf(keyMs);
    Say(name,
        "filter key ms        min %8.1f  median %8.1f  max %8.1f (\"%s\" matched %d rows; goal "
        "< 50)",
        keys.min, keys.median, keys.max, qPrintable(typed), matching);

    Say(name, "error boxes %zu", session.Boxes().size());
    session.Click("DisconnectBtn");
    WaitUntil([] { return false; }, 300ms);
    const bool goals = gap.max < 50 && sort.max < 50 && keys.max < 50;
    Say(name, "%s", goals ? "every goal met" : "A GOAL MISSED");
    return session.Boxes().empty() ? 0 : 1;
}

int Usage() {
    std::fprintf(
        stderr, "usage: vantrel_bench cycles [N] [ROUNDS] | connect-silent | exit-stuck | outage | "
                "all\n       vantrel_bench many-users [ATTACHMENTS] | long-paths [N] [ROUNDS] | "
                "proxy [N] [DELAY_MS] [ROUNDS] | details [N] [ROUNDS]\n       vantrel_bench "
                "details-snapshot [ROUNDS]   (VANTREL_BENCH_SERVER, VANTREL_BENCH_DATABASE)\n"
                "       vantrel_bench memory [CYCLES] [WARM_UP] [SERVER]\n"
                "       vantrel_bench activity [ATTACHMENTS] [READERS] [CYCLES]\n"
                "       vantrel_bench history-memory [DATABASES] [HOURS] [PERIOD]\n"
                "       vantrel_bench server-cpu [ATTACHMENTS] [READERS] [ROUNDS]   "
                "(VANTREL_BENCH_DATABASE, VANTREL_BENCH_SERVER)\n");
    return 2;
}

// atoi reads the leading digits, so "12x" gives 12, and it gives 0 for a word. Zero is refused
// with the rest, so a count given on the command line is at least 1.
int ToInt(const char* text) {
    const int value = std::atoi(text);
    if (value <= 0)
        throw std::runtime_error(std::string("not a positive number: ") + text);
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string scenario = argv[1];
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        if (scenario == "exit-stuck-child" && argc == 3) {
            int childArgc = 1;
            return RunExitStuckChild(childArgc, argv, static_cast<std::uint16_t>(ToInt(argv[2])));
        }
        if (scenario == "all")
            return RunAll();
        if (scenario == "exit-stuck")
            return RunExitStuck();
        int result = 2;
        {
            vantrel::TVantrelApplication application(argc, argv);
            if (scenario == "cycles")
                result = RunCycles(argc > 2 ? ToInt(argv[2]) : 1, argc > 3 ? ToInt(argv[3]) : 10);
            else if (scenario == "connect-silent")
                result = RunConnectSilent();
            else if (scenario == "outage")
                result = RunOutage();
            else if (scenario == "many-users")
                result = RunManyUsers(argc > 2 ? ToInt(argv[2]) : 701);
            else if (scenario == "long-paths")
                result =
                    RunLongPaths(argc > 2 ? ToInt(argv[2]) : 150, argc > 3 ? ToInt(argv[3]) : 3);
            else if (scenario == "details")
                result = RunDetails(argc > 2 ? ToInt(argv[2]) : 50, argc > 3 ? ToInt(argv[3]) : 6);
            else if (scenario == "activity")
                result = RunActivity(argc > 2 ? ToInt(argv[2]) : 1000,
                                     argc > 3 ? ToInt(argv[3]) : 8, argc > 4 ? ToInt(argv[4]) : 20);
            else if (scenario == "details-snapshot")
                result = RunDetailsSnapshot(argc > 2 ? ToInt(argv[2]) : 40);
            else if (scenario == "memory")
                result =
                    RunMemory(argc > 2 ? ToInt(argv[2]) : 10000, argc > 3 ? ToInt(argv[3]) : 1000,
                              argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString(),
                              argc > 5 && std::string(argv[5]) == "raw");
            else if (scenario == "history-memory")
                result = RunHistoryMemory(argc > 2 ? ToInt(argv[2]) : 100,
                                          argc > 3 ? ToInt(argv[3]) : 24,
                                          argc > 4 ? ToInt(argv[4]) : 15);
            else if (scenario == "server-cpu")
                result =
                    RunServerCpu(argc > 2 ? ToInt(argv[2]) : 1000,
                                 argc > 3 ? std::atoi(argv[3]) : 8, argc > 4 ? ToInt(argv[4]) : 20);
            else if (scenario == "proxy")
                result = RunProxy(argc > 2 ? ToInt(argv[2]) : 50, argc > 3 ? ToInt(argv[3]) : 20,
                                  argc > 4 ? ToInt(argv[4]) : 4);
            else
                return Usage();
        }
        // Only after the window and every component are gone.
        vantrel::UnloadClientLibrary();
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel_bench %s: %s\n", scenario.c_str(), error.what());
        return 2;
    }
}
