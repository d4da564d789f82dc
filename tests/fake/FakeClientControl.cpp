// The fake client library's state: scripts, defaults, recorded calls and failures per status
// vector.
#include "FakeClientControl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace fakeclient {

namespace {

// Counted in status words, not bytes. WriteFailure wipes this many words and FindFailure matches
// addresses within this span, so a caller's vector must have room for 20 of them.
constexpr std::size_t vectorLength = 20;

// Kept by the address of the caller's vector, which is not owned and serves for comparison and
// distance alone. The lines are copies, so they stay readable after the outcome that supplied them
// is gone.
struct Failure_ {
    const Status* vector = nullptr;
    std::vector<std::string> lines;
    std::int32_t sqlCode = 0;
};

// One instance serves all threads, and its fields are read and changed under `lock`. Reset clears
// the containers except `held` and `releases`, which calls still waiting in Enter depend on.
struct State {
    std::mutex lock;
    std::condition_variable holdChanged;
    // Calls still to be held, calls held now, and how often each entry point was released.
    std::map<std::string, int> holdsArmed;
    // Not cleared by Reset: a held call lowers its own count when it wakes, so clearing here would
    // take the count below zero.
    std::map<std::string, int> held;
    // Counters that only grow. A held call compares against the value it saw on arrival, so an
    // earlier release cannot free it.
    std::map<std::string, std::uint64_t> releases;
    // Marks the generation of `calls`. A change wakes held calls and tells Finish that its
    // remembered index belongs to a list that was cleared.
    std::uint64_t resets = 0;
    std::map<std::string, std::deque<Outcome>> scripts;
    // Keyed by entry point and then attachment name.
    std::map<std::pair<std::string, std::string>, std::deque<Outcome>> namedScripts;
    // The name each attach's handle was given, so later calls on it can be told apart.
    std::map<std::uint32_t, std::string> handleNames;
    std::deque<ResultSet> resultSets;
    // Each prepared statement's result set and how many of its rows were fetched.
    std::map<std::uint32_t, std::pair<ResultSet, std::size_t>> statements;
    std::map<std::string, Outcome> defaults;
    std::vector<Call> calls;
    std::vector<Failure_> failures;
    // Starts above zero because a zero handle means that nothing is open.
    std::uint32_t nextHandle = 0x100;
};

// Built on first use, which the language makes safe when several threads arrive at once.
State& Shared() {
    static State state;
    return state;
}

// The call each thread is in, so concurrent callers finish their own record.
thread_local std::size_t currentCall = 0;
// Pairs with currentCall, an index rather than a pointer because `calls` may reallocate while
// another thread's call is in progress.
thread_local std::uint64_t currentCallReset = 0;

bool IsHelper(const std::string& name) {
    return name == "isc_vax_integer" || name == "isc_sqlcode" || name == "isc_interprete";
}

// The caller must hold the lock, and the result is valid only until `failures` changes. Searching
// from the newest entry lets the latest failure win when address ranges overlap, as with stack
// memory used again.
const Failure_* FindFailure(State& state, const Status* pointer) {
    for (auto it = state.failures.rbegin(); it != state.failures.rend(); ++it) {
        // Compare as addresses: the cursor may point anywhere inside the vector.
        const auto base = reinterpret_cast<std::uintptr_t>(it->vector);
        // The range is half open: with 8-byte status words it spans 160 bytes, so an address
        // exactly 160 past the base no longer matches.
        const auto at = reinterpret_cast<std::uintptr_t>(pointer);
        if (at >= base && at < base + vectorLength * sizeof(Status))
            return &*it;
    }
    return nullptr;
}

} // namespace

// Leaves `statusVector` empty, so WriteFailure builds the words from the error code. The result of
// 1 is what sends Complete down its failure path.
Outcome Failure(std::int32_t errorCode, std::vector<std::string> messageLines,
                std::int32_t sqlCode) {
    Outcome outcome;
    outcome.result = 1;
    outcome.errorCode = errorCode;
    outcome.messageLines = std::move(messageLines);
    outcome.sqlCode = sqlCode;
    return outcome;
}

Outcome Reply(std::vector<std::uint8_t> bytes) {
    Outcome outcome;
    outcome.reply = std::move(bytes);
    return outcome;
}

// Calls that are held at this moment return with the outcome they had already picked, and their
// records are gone. Finish then leaves the new list alone.
void Reset() {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    state.scripts.clear();
    state.namedScripts.clear();
    state.handleNames.clear();
    state.resultSets.clear();
    state.statements.clear();
    state.defaults.clear();
    state.calls.clear();
    state.failures.clear();
    state.nextHandle = 0x100;
    state.holdsArmed.clear();
    // Must change before the notification, since waiting calls test this number to decide whether
    // to leave.
    ++state.resets;
    state.holdChanged.notify_all();
}

// Arming adds up: two calls of Hold keep the next two calls to the entry point inside, and a third
// passes through.
void Hold(const std::string& entryPoint) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    ++state.holdsArmed[entryPoint];
}

// Frees the calls waiting now but disarms nothing: a hold armed and not yet reached still catches
// the next call.
void Release(const std::string& entryPoint) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    ++state.releases[entryPoint];
    state.holdChanged.notify_all();
}

// The wait gives up the lock while it sleeps, so the call being waited for can get into Enter. It
// returns at once if a call is already held.
bool WaitUntilHeld(const std::string& entryPoint, int timeoutMs) {
    auto& state = Shared();
    std::unique_lock wait(state.lock);
    return state.holdChanged.wait_for(wait, std::chrono::milliseconds(timeoutMs),
                                      [&] { return state.held[entryPoint] > 0; });
}

int HeldCount() {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    int count = 0;
    for (const auto& [entryPoint, calls] : state.held)
        count += calls;
    return count;
}

void Script(const std::string& entryPoint, Outcome outcome) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    state.scripts[entryPoint].push_back(std::move(outcome));
}

void ScriptFor(const std::string& entryPoint, const std::string& name, Outcome outcome) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    state.namedScripts[{entryPoint, name}].push_back(std::move(outcome));
}

void ScriptResultSet(ResultSet set) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    state.resultSets.push_back(std::move(set));
}

// Replaces an earlier default. Unlike a queued outcome it is not used up.
void SetDefault(const std::string& entryPoint, Outcome outcome) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    state.defaults[entryPoint] = std::move(outcome);
}

// Returns copies, so the result stays stable while other threads go on. A call still in progress
// shows a `handleOut` of 0.
std::vector<Call> Calls(bool includeHelpers) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    std::vector<Call> result;
    for (const auto& call : state.calls)
        if (includeHelpers || !IsHelper(call.entryPoint))
            result.push_back(call);
    return result;
}

std::vector<Call> CallsTo(const std::string& entryPoint) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    std::vector<Call> result;
    for (const auto& call : state.calls)
        if (call.entryPoint == entryPoint)
            result.push_back(call);
    return result;
}

int CountOf(const std::string& entryPoint) {
    return static_cast<int>(CallsTo(entryPoint).size());
}

// Records no call and does not look at `outcome.result`, so the vector is written even for an
// outcome whose result is 0.
void SimulateFailure(Status* statusVector, const Outcome& outcome) {
    detail::WriteFailure(statusVector, outcome);
}

namespace detail {

// Picks the outcome, records the call, then waits if held or delayed. The choice is made on
// arrival, so outcomes queued during a hold go to later calls. Finish must follow on the same
// thread to complete the record.
Outcome Enter(Call call) {
    auto& state = Shared();
    std::unique_lock guard(state.lock);
    Outcome outcome;
    // Calls that pass a handle carry no name of their own. Looking it up here lets ScriptFor match
    // them and puts the name in the record.
    if (call.name.empty() && call.handleIn != 0) {
        if (auto named = state.handleNames.find(call.handleIn); named != state.handleNames.end())
            call.name = named->second;
    }
    auto queued = state.scripts.find(call.entryPoint);
    // The order of precedence is named queue, plain queue, default, then the built-in answers. An
    // exhausted queue stays in its map, hence the test for emptiness as well as presence.
    if (auto named = state.namedScripts.find({call.entryPoint, call.name});
        named != state.namedScripts.end() && !named->second.empty()) {
        outcome = std::move(named->second.front());
        named->second.pop_front();
    } else if (queued != state.scripts.end() && !queued->second.empty()) {
        outcome = std::move(queued->second.front());
        queued->second.pop_front();
    } else if (auto fallback = state.defaults.find(call.entryPoint);
               fallback != state.defaults.end()) {
        // Copied, not moved, so that the default is still whole for the next call.
        outcome = fallback->second;
    } else if (call.handleIn == 0 && !call.handleAddressNull &&
               (call.entryPoint == "isc_service_detach" || call.entryPoint == "isc_service_query" ||
                call.entryPoint == "isc_detach_database" ||
                call.entryPoint == "isc_database_info")) {
        // As the real library: a zero handle is refused.
        const bool service = call.entryPoint.rfind("isc_service", 0) == 0;
        // Reached when nothing was scripted: isc_database_info with handle 0 gets 335544324 and
        // the database message, isc_service_detach gets 335544559. A default set for the entry
        // point replaces this refusal.
        outcome = Failure(service ? 335544559 : 335544324,
                          {service ? "invalid service handle"
                                   : "invalid database handle (no active connection)"});
    } else if (call.entryPoint == "isc_service_query" || call.entryPoint == "isc_database_info") {
        outcome.reply = {1};
    }
    // Copied first because the next statement moves `call` away, and the hold below still needs
    // the key.
    const std::string entryPoint = call.entryPoint;
    state.calls.push_back(std::move(call));
    // Taken under the same lock as the insertion, so no other thread's call can slip in between.
    currentCall = state.calls.size() - 1;
    currentCallReset = state.resets;
    if (auto armed = state.holdsArmed.find(entryPoint);
        armed != state.holdsArmed.end() && armed->second > 0) {
        // Used up on arrival, so one Hold catches one call.
        --armed->second;
        const std::uint64_t releasesBefore = state.releases[entryPoint];
        const std::uint64_t resetsBefore = state.resets;
        ++state.held[entryPoint];
        state.holdChanged.notify_all();
        // Waiting gives up the lock, so other threads can enter, script or release meanwhile.
        // Comparing with the numbers seen on arrival also absorbs spurious wake-ups.
        state.holdChanged.wait(guard, [&] {
            return state.releases[entryPoint] != releasesBefore || state.resets != resetsBefore;
        });
        --state.held[entryPoint];
        state.holdChanged.notify_all();
    }
    if (outcome.delayMs > 0) {
        // Sleeping with the lock held would stall calls on other threads too.
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(outcome.delayMs));
    }
    return outcome;
}

void Finish(std::uint32_t handleOut) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    // Suppose a call was recorded at index 3, then Reset ran and four new calls came in. The index
    // is in range again but names a stranger's record, which the generation check catches.
    if (currentCallReset == state.resets && currentCall < state.calls.size()) {
        Call& call = state.calls[currentCall];
        call.handleOut = handleOut;
        // Only a call that began with handle 0 and has a name registers one, which fits a
        // successful attach. A statement allocation is recorded with its database's nonzero
        // handle, so its new handle gets no name.
        if (handleOut != 0 && call.handleIn == 0 && !call.name.empty())
            state.handleNames[handleOut] = call.name;
    }
}

void WriteFailure(Status* statusVector, const Outcome& outcome) {
    if (statusVector == nullptr)
        return;
    std::vector<Status> words = outcome.statusVector;
    if (words.empty())
        words = {1, outcome.errorCode, 0};
    // Wiping first leaves no words of an earlier failure behind a short one. The default outcome
    // gives {1, 335544344, 0} followed by zeros, and a scripted vector longer than 20 words is
    // cut.
    std::fill(statusVector, statusVector + vectorLength, 0);
    std::copy_n(words.begin(), std::min(words.size(), vectorLength), statusVector);
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    // Keeps one entry per vector address, so a vector used again reports its newest failure.
    state.failures.erase(
        std::remove_if(state.failures.begin(), state.failures.end(),
                       [&](const Failure_& f) { return f.vector == statusVector; }),
        state.failures.end());
    state.failures.push_back({statusVector, outcome.messageLines, outcome.sqlCode});
}

std::int32_t SqlCodeOf(const Status* statusVector) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    const Failure_* failure = FindFailure(state, statusVector);
    return failure == nullptr ? 0 : failure->sqlCode;
}

// Returns the length of the text written, or 0 when there is nothing more, which ends a caller's
// loop over the lines.
int Interprete(char* buffer, const Status** cursor) {
    if (buffer == nullptr || cursor == nullptr || *cursor == nullptr)
        return 0;
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    const Failure_* failure = FindFailure(state, *cursor);
    if (failure == nullptr)
        return 0;
    // Two words stand for one line: a cursor at the start gives index 0, and after one call, at
    // word 2, index 1.
    const auto index = static_cast<std::size_t>(*cursor - failure->vector) / 2;
    if (index >= failure->lines.size() || (index + 1) * 2 > vectorLength)
        return 0;
    const std::string& line = failure->lines[index];
    // The extra byte is the terminator, which the returned length leaves out. No buffer size is
    // passed, so the caller must provide room for the line and that byte.
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    *cursor += 2;
    return static_cast<int>(line.size());
}

// Takes one queued set, or an empty one if none is left. Preparing the same handle again replaces
// its set and starts at row 0.
void BindResultSet(std::uint32_t statement) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    ResultSet set;
    if (!state.resultSets.empty()) {
        set = std::move(state.resultSets.front());
        state.resultSets.pop_front();
    }
    state.statements[statement] = {std::move(set), 0};
}

std::vector<Column> ColumnsOf(std::uint32_t statement) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    const auto found = state.statements.find(statement);
    return found == state.statements.end() ? std::vector<Column>{} : found->second.first.columns;
}

std::vector<Column> ParametersOf(std::uint32_t statement) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    const auto found = state.statements.find(statement);
    return found == state.statements.end() ? std::vector<Column>{} : found->second.first.parameters;
}

// Moves the cursor by one row per call: with two rows, the third call and those after it return
// nothing.
std::optional<std::vector<Cell>> NextRow(std::uint32_t statement) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    const auto found = state.statements.find(statement);
    if (found == state.statements.end())
        return std::nullopt;
    // Bound by reference, so the increment below reaches the stored position.
    auto& [set, fetched] = found->second;
    if (fetched >= set.rows.size())
        return std::nullopt;
    return set.rows[fetched++];
}

void DropStatement(std::uint32_t statement) {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    state.statements.erase(statement);
}

// The first handle after a Reset is 0x100, then 0x101. Attachments, transactions and statements
// draw from this one counter.
std::uint32_t NextHandle() {
    auto& state = Shared();
    std::lock_guard guard(state.lock);
    return state.nextHandle++;
}

} // namespace detail

} // namespace fakeclient
