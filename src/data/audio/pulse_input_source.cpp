/*
 * Records one microphone from a PulseAudio-compatible server through libpulse's threaded main loop
 * and hands its 16-bit mono frames to the owner's thread. start() creates the loop and holds the
 * loop's lock while it connects a context, lists the server's default and sources, picks a target
 * and waits for a record stream, all under one deadline. Any failure during start() closes
 * everything and throws. Core's callbacks run on libpulse's thread and queue pcm, moved and ended
 * events under a mutex, then post one queued _drain call that replays them in order on the owner's
 * thread. stop() and losses go through Core::close, which ends libpulse's thread before the Core
 * is freed.
 */
#include "data/audio/pulse_input_source.h"

#include "data/audio/audio_errors.h"
#include "data/audio/pulse_api.h"

#include <QMetaObject>

#include <deque>
#include <mutex>

#include <sys/time.h>

namespace quorlin {

namespace {
const QString kNoMicrophone = QStringLiteral("No microphone found. Connect a microphone and try again.");
// One budget for the whole of open(): armed once before the context connects, it covers
// connecting, listing and the stream becoming ready together.
constexpr int kOpenTimeoutMs = 3000;
constexpr int kFrameMs = 40; // what the server hands over at a time
} // namespace

#ifdef QUORLIN_HAS_PULSE

// Everything libpulse's thread touches. Its callbacks run on that thread with the main loop locked; the
// owner touches the same fields only with the lock held, and destroys the owner only after the thread ended
// (close()), so the events posted to the owner never outlive it.
struct PulseInputSource::Core {
    // The loaded libpulse entry points; every libpulse call goes through it.
    const PulseApi* pa;
    // Receiver of the queued _drain calls that post() makes.
    PulseInputSource* owner;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Non-null from armDeadline until open() succeeds or close() frees it.
    pa_time_event* deadline = nullptr;
    // Set by onDeadline on libpulse's thread; the wait loops in open() check it after each wake-up
    // and give up.
    bool timedOut = false;
    bool streaming = false; // opened: a failure from now on is a lost device
    // Once set, no callback posts another event; set by close() and by the first ended event.
    bool closing = false;
    // Listing queries still outstanding during open(); each finished or unstarted query takes one
    // off.
    int pending = 0;
    // Filled during open() by onServerInfo and onSourceInfo, then used to pick the target.
    PulseSourceList list;

    Core(const PulseApi* api, PulseInputSource* o) : pa(api), owner(o) {}

    void lock() { pa->threadedLock(loop); }
    void unlock() { pa->threadedUnlock(loop); }
    void wait() { pa->threadedWait(loop); }

    // Turns a relative timeout into the absolute time libpulse's timer needs, carrying whole
    // seconds out of the microseconds. Example: tv_usec 900000 and ms 3000 give usec 3900000, so
    // tv_sec grows by 3 and tv_usec becomes 900000.
    void armDeadline(int ms) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        const qint64 usec = qint64(tv.tv_usec) + qint64(ms) * 1000;
        tv.tv_sec += time_t(usec / 1000000);
        tv.tv_usec = suseconds_t(usec % 1000000);
        pa_mainloop_api* api = pa->threadedGetApi(loop);
        deadline = api->time_new(api, &tv, &Core::onDeadline, this);
    }

    // Ends libpulse's thread and frees everything; nothing is posted to the owner afterwards.
    static void close(std::unique_ptr<Core> core) {
        // A Core whose loop was never made has nothing to free.
        if (!core || !core->loop) return;
        const PulseApi* pa = core->pa;
        core->lock();
        // Set under the lock, so a callback already waiting for the lock sees it and posts
        // nothing.
        core->closing = true;
        // Callbacks are unhooked before the stream is disconnected, so the disconnect's own state
        // change does not come back into this Core.
        if (core->stream) {
            pa->streamSetReadCallback(core->stream, nullptr, nullptr);
            pa->streamSetStateCallback(core->stream, nullptr, nullptr);
            pa->streamSetMovedCallback(core->stream, nullptr, nullptr);
            pa->streamDisconnect(core->stream);
            pa->streamUnref(core->stream);
            core->stream = nullptr;
        }
        if (core->deadline) {
            pa_mainloop_api* api = pa->threadedGetApi(core->loop);
            api->time_free(core->deadline);
            core->deadline = nullptr;
        }
        if (core->context) {
            pa->contextSetStateCallback(core->context, nullptr, nullptr);
            pa->contextDisconnect(core->context);
            pa->contextUnref(core->context);
            core->context = nullptr;
        }
        core->unlock();
        // The thread is stopped only after the lock is released; once it has stopped, nothing can
        // call back into this Core and the owner may free it.
        pa->threadedStop(core->loop);
        pa->threadedFree(core->loop);
        core->loop = nullptr;
    }

    // What libpulse's thread tells the owner, in order. Handed over under our own mutex and announced by a
    // queued call without a payload, so the hand-over is visible to thread checkers as well.
    struct Event {
        enum Kind { pcm, moved, ended } kind;
        QByteArray bytes; // the frames, or the name of the source moved to
        QString description;
        bool killed = false;
    };
    std::mutex queueMutex;
    std::deque<Event> events;
    bool wakePosted = false;

    // Any thread may call this. Only the first event since the last take() posts a _drain call;
    // later events ride on that pending call.
    void post(Event event) {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> guard(queueMutex);
            events.push_back(std::move(event));
            // Reads the old flag and sets it in one step, so two events queued before a drain post
            // a single wake-up.
            wake = !std::exchange(wakePosted, true);
        }
        if (wake) QMetaObject::invokeMethod(owner, "_drain", Qt::QueuedConnection);
    }

    // Clears wakePosted under the same mutex as post(), so an event pushed after this take always
    // posts a fresh _drain.
    std::deque<Event> take() {
        const std::lock_guard<std::mutex> guard(queueMutex);
        wakePosted = false;
        return std::exchange(events, {});
    }

    // Runs on libpulse's thread when the open budget runs out; the signal wakes whichever wait
    // loop in open() is blocked.
    static void onDeadline(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* core = static_cast<Core*>(data);
        core->timedOut = true;
        core->pa->threadedSignal(core->loop, 0);
    }

    static void onContextState(pa_context* c, void* data) {
        auto* core = static_cast<Core*>(data);
        // Signals first so open()'s connect loop rechecks the state, whatever it is.
        core->pa->threadedSignal(core->loop, 0);
        const pa_context_state_t state = core->pa->contextGetState(c);
        // Only a context lost after the stream opened is reported; a failure during open() is
        // handled by open() itself.
        if (core->streaming && !core->closing &&
            (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)) {
            core->closing = true; // the server went away: told once
            core->post(Event{Event::ended, {}, {}, false});
        }
    }

    static void onStreamState(pa_stream* s, void* data) {
        auto* core = static_cast<Core*>(data);
        core->pa->threadedSignal(core->loop, 0);
        const pa_stream_state_t state = core->pa->streamGetState(s);
        if (core->streaming && !core->closing &&
            (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            core->closing = true;
            // PA_ERR_KILLED on the context selects the "was disconnected" wording in _drain; any
            // other end is worded as audio that stopped.
            const bool killed = core->pa->contextErrno(core->context) == PA_ERR_KILLED;
            core->post(Event{Event::ended, {}, {}, killed});
        }
    }

    // Takes every fragment the server has ready, one peek and one drop at a time, and posts them
    // joined as one pcm event.
    static void onRead(pa_stream* s, size_t, void* data) {
        auto* core = static_cast<Core*>(data);
        QByteArray pcm;
        while (true) {
            const void* bytes = nullptr;
            size_t n = 0;
            // A failed peek or an empty buffer ends the loop.
            if (core->pa->streamPeek(s, &bytes, &n) < 0 || n == 0) break;
            if (bytes)
                pcm.append(static_cast<const char*>(bytes), qsizetype(n));
            else
                pcm.append(QByteArray(qsizetype(n), '\0')); // a hole in the server's buffer: keep the timing
            core->pa->streamDrop(s);
        }
        // Data is still taken from the server after closing starts, but none of it is posted.
        if (pcm.isEmpty() || core->closing) return;
        core->post(Event{Event::pcm, std::move(pcm), {}, false});
    }

    // Only a stream that may move (no microphone chosen) gets here.
    static void onMoved(pa_stream* s, void* data) {
        auto* core = static_cast<Core*>(data);
        const char* name = core->pa->streamGetDeviceName(s);
        if (!name || core->closing) return;
        // Dropping the operation's reference right away does not cancel the lookup; onMovedInfo
        // still receives the answer.
        if (pa_operation* op =
                core->pa->contextGetSourceInfoByName(core->context, name, &Core::onMovedInfo, core))
            core->pa->operationUnref(op);
    }

    static void onMovedInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* core = static_cast<Core*>(data);
        // The final call with eol set carries no source and is ignored, as is every answer after
        // closing begins.
        if (eol || !info || !info->name || core->closing) return;
        const QByteArray name = info->name;
        const QString description = QString::fromUtf8(info->description ? info->description : info->name);
        core->post(Event{Event::moved, name, description, false});
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* core = static_cast<Core*>(data);
        if (info && info->default_source_name) core->list.defaultSource = info->default_source_name;
        // One of the two listing queries in open() is done, whether or not it carried a default.
        --core->pending;
        core->pa->threadedSignal(core->loop, 0);
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* core = static_cast<Core*>(data);
        // The source list calls once per source and once more with eol set; only that last call
        // counts the query as done.
        if (eol) {
            --core->pending;
            core->pa->threadedSignal(core->loop, 0);
            return;
        }
        if (info && info->name)
            core->list.sources.append(PulseSourceInfo{
                info->name, QString::fromUtf8(info->description ? info->description : info->name),
                info->monitor_of_sink != PA_INVALID_INDEX});
    }
};

// Whether pulseApi() yields an API table; start() throws without one.
bool PulseInputSource::isSupported() {
    return pulseApi() != nullptr;
}

#else

// Without libpulse the Core has only a close that does nothing, so stop() and the destructor still
// build; start() always throws.
struct PulseInputSource::Core {
    static void close(std::unique_ptr<Core>) {}
};

bool PulseInputSource::isSupported() {
    return false;
}

#endif

PulseInputSource::PulseInputSource(QByteArray deviceId, int sampleRate, Clock& clock, Scheduler& scheduler,
                                   QObject* parent)
    : AudioInputSource(parent), _deviceId(std::move(deviceId)), _sampleRate(sampleRate),
      // The server itself ends a stream whose source goes away; the watchdog only looks for silence.
      _watchdog(
          clock, scheduler, [] { return true; },
          [this](CaptureWatchdog::Loss) {
              // Every loss is worded as silence, since the watchdog is told the device is always
              // present.
              _lost("The microphone " + _description + " stopped delivering audio.");
          }) {}

PulseInputSource::~PulseInputSource() {
    stop();
}

void PulseInputSource::start() {
    // A second start while running is ignored.
    if (_running) return;
#ifdef QUORLIN_HAS_PULSE
    const PulseApi* pa = pulseApi();
    if (!pa) throw AudioCaptureError(kNoMicrophone);
    // The Core holds a pointer to this object, which receives its queued _drain calls.
    auto core = std::make_unique<Core>(pa, this);
    core->loop = pa->threadedNew();
    if (!core->loop) throw AudioCaptureError(kNoMicrophone);
    if (pa->threadedStart(core->loop) < 0) {
        // The loop never ran, so it is freed here rather than through close().
        pa->threadedFree(core->loop);
        throw AudioCaptureError(kNoMicrophone);
    }

    // Runs with the loop locked; gives the message for the user when the capture cannot be opened.
    auto open = [&]() -> QString {
        Core& c = *core;
        c.armDeadline(kOpenTimeoutMs);
        c.context = pa->contextNew(pa->threadedGetApi(c.loop), "Quorlin");
        if (!c.context) return kNoMicrophone;
        pa->contextSetStateCallback(c.context, &Core::onContextState, &c);
        // PA_CONTEXT_NOAUTOSPAWN: no server is started when none runs, and the connect fails
        // instead.
        if (pa->contextConnect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return kNoMicrophone;
        while (true) {
            const pa_context_state_t state = pa->contextGetState(c.context);
            if (state == PA_CONTEXT_READY) break;
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED || c.timedOut)
                return kNoMicrophone;
            // Each context state change signals the loop, so this returns to recheck the state;
            // the deadline signals too.
            c.wait();
        }

        // Queries that could not be started are counted as done at once, so the wait below never
        // waits for them.
        c.pending = 2;
        pa_operation* ops[2] = {pa->contextGetServerInfo(c.context, &Core::onServerInfo, &c),
                                pa->contextGetSourceInfoList(c.context, &Core::onSourceInfo, &c)};
        for (pa_operation* op : ops)
            if (!op) --c.pending;
        while (c.pending > 0 && !c.timedOut && pa->contextGetState(c.context) == PA_CONTEXT_READY) c.wait();
        for (pa_operation* op : ops)
            if (op) pa->operationUnref(op);
        if (c.pending > 0) return kNoMicrophone;

        auto find = [&c](const QByteArray& name) -> const PulseSourceInfo* {
            for (const PulseSourceInfo& s : c.list.sources)
                if (s.name == name) return &s;
            return nullptr;
        };
        // chosen is null when no microphone was chosen or the chosen one is not in the server's
        // list.
        const PulseSourceInfo* chosen = _deviceId.isEmpty() ? nullptr : find(_deviceId);
        // A chosen microphone unplugged since it was picked: record from the default rather than not at all.
        _follow = !chosen || chosen->monitor;
        QByteArray target; // empty: the server's default, followed
        if (!_follow) {
            target = chosen->name;
            _description = chosen->description;
        } else {
            const PulseSourceInfo* def = find(c.list.defaultSource);
            // Example: default is the monitor of the speakers and the list holds that monitor and
            // one microphone; the microphone becomes the target, and the stream may still move
            // because _follow stays true.
            if (!def || def->monitor) {
                // The default is the monitor of an output (no microphone is the default): the first
                // microphone.
                def = nullptr;
                for (const PulseSourceInfo& s : c.list.sources)
                    if (!s.monitor) {
                        def = &s;
                        break;
                    }
                // Only monitors, or no sources at all: nothing to record from.
                if (!def) return kNoMicrophone;
                target = def->name;
            }
            // When the default is a microphone, target stays empty and the server's default is
            // opened.
            _description = def->description;
        }

        // 16-bit little-endian mono at the wanted rate, which is the format pcmReady carries.
        const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(_sampleRate), 1};
        c.stream = pa->streamNew(c.context, "Recording", &spec, nullptr);
        if (!c.stream) return "Cannot open the microphone " + _description + ".";
        pa->streamSetStateCallback(c.stream, &Core::onStreamState, &c);
        pa->streamSetReadCallback(c.stream, &Core::onRead, &c);
        pa->streamSetMovedCallback(c.stream, &Core::onMoved, &c);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        // 40 ms of 2-byte samples per fragment; at 16000 Hz that is 16000 × 2 × 40 / 1000 = 1280
        // bytes. The other fields set to -1 are left to the server.
        attr.fragsize = uint32_t(_sampleRate * 2 * kFrameMs / 1000);
        int flags = PA_STREAM_ADJUST_LATENCY;
        // Only a chosen microphone is pinned; a followed stream may be moved to a new default.
        if (!_follow) flags |= PA_STREAM_DONT_MOVE;
        if (pa->streamConnectRecord(c.stream, target.isEmpty() ? nullptr : target.constData(), &attr,
                                    pa_stream_flags_t(flags)) < 0)
            return "Cannot open the microphone " + _description + ".";
        while (true) {
            const pa_stream_state_t state = pa->streamGetState(c.stream);
            if (state == PA_STREAM_READY) break;
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED || c.timedOut)
                return "Cannot open the microphone " + _description + ".";
            c.wait();
        }
        // The server reports which source it opened, which for an empty target is its default;
        // that name is what later moves are compared with.
        if (const char* name = pa->streamGetDeviceName(c.stream)) {
            _deviceName = name;
            if (const PulseSourceInfo* s = find(_deviceName)) _description = s->description;
        }
        pa_mainloop_api* api = pa->threadedGetApi(c.loop);
        // The deadline is freed only on success; failure paths leave it for close().
        api->time_free(c.deadline);
        c.deadline = nullptr;
        // From here a context or stream failure is posted as an ended event instead of being
        // handled by open().
        c.streaming = true;
        return {};
    };

    // open() runs with the loop locked because it reads and sets fields that the callbacks also
    // touch.
    core->lock();
    const QString problem = open();
    core->unlock();
    if (!problem.isEmpty()) {
        // Frees the context, stream, deadline and thread before the error reaches the caller.
        Core::close(std::move(core));
        throw AudioCaptureError(problem);
    }
    // _core is kept only for a stream that opened, and the watchdog starts only then.
    _core = std::move(core);
    _running = true;
    _watchdog.start();
#else
    throw AudioCaptureError(kNoMicrophone);
#endif
}

void PulseInputSource::_drain() {
#ifdef QUORLIN_HAS_PULSE
    // After stop() or a loss there is no Core, and the events it held were freed with it.
    if (!_core) return; // closed: what it still held went with it
    // The taken deque stays alive for the whole loop even if _lost() frees the Core.
    for (Core::Event& e : _core->take()) {
        // A loss handled earlier in this batch stops the rest from being delivered.
        if (!_running) return;
        switch (e.kind) {
        case Core::Event::pcm:
            _watchdog.fed();
            emit pcmReady(e.bytes);
            break;
        case Core::Event::moved:
            // A move to the source already recorded from is not told again.
            if (e.bytes == _deviceName) break;
            _deviceName = e.bytes;
            _description = e.description;
            emit switched(e.description);
            break;
        case Core::Event::ended:
            _lost("The microphone " + _description +
                  (e.killed ? QStringLiteral(" was disconnected.")
                            : QStringLiteral(" stopped delivering audio.")));
            break;
        }
    }
#endif
}

void PulseInputSource::_lost(const QString& message) {
    // Stopping first means failed() is emitted with the capture already closed and nothing more
    // delivered.
    stop();
    emit failed(message);
}

// No running check: the watchdog is stopped and the Core closed each time, and close() returns at
// once when there is no Core, which the destructor relies on.
void PulseInputSource::stop() {
    _running = false;
    _watchdog.stop();
    Core::close(std::move(_core));
}

} // namespace quorlin
