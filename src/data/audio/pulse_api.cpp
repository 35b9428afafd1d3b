/*
 * Loads libpulse on first use and resolves every needed entry point, then answers one-off device
 * queries by running a private plain main loop until both the server-info and source-list replies
 * arrive or a deadline passes. The two reply callbacks share a Query that counts outstanding
 * replies. Without the PulseAudio headers at build time, the query always yields nothing.
 */
#include "data/audio/pulse_api.h"

#include <QDeadlineTimer>
#include <QLibrary>

namespace quorlin {

#ifdef QUORLIN_HAS_PULSE
namespace {

// Built once by the static in pulseApi(); ok is true only when the library loads and every symbol
// resolves, so callers never see a partly filled PulseApi.
struct LoadedPulse {
    PulseApi api;
    bool ok = false;

    LoadedPulse() {
        // Version 0 makes QLibrary look for libpulse.so.0.
        QLibrary lib(QStringLiteral("pulse"), 0);
        if (!lib.load()) return;
        bool all = true;
        // Each lookup casts to the member's own function-pointer type and clears all on any miss;
        // ok then stays false.
        auto get = [&lib, &all](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.resolve(name));
            all = all && fn != nullptr;
        };
        PulseApi& a = api;
        get(a.mainloopNew, "pa_mainloop_new");
        get(a.mainloopGetApi, "pa_mainloop_get_api");
        get(a.mainloopPrepare, "pa_mainloop_prepare");
        get(a.mainloopPoll, "pa_mainloop_poll");
        get(a.mainloopDispatch, "pa_mainloop_dispatch");
        get(a.mainloopFree, "pa_mainloop_free");
        get(a.threadedNew, "pa_threaded_mainloop_new");
        get(a.threadedStart, "pa_threaded_mainloop_start");
        get(a.threadedStop, "pa_threaded_mainloop_stop");
        get(a.threadedFree, "pa_threaded_mainloop_free");
        get(a.threadedLock, "pa_threaded_mainloop_lock");
        get(a.threadedUnlock, "pa_threaded_mainloop_unlock");
        get(a.threadedWait, "pa_threaded_mainloop_wait");
        get(a.threadedSignal, "pa_threaded_mainloop_signal");
        get(a.threadedGetApi, "pa_threaded_mainloop_get_api");
        get(a.contextNew, "pa_context_new");
        get(a.contextConnect, "pa_context_connect");
        get(a.contextGetState, "pa_context_get_state");
        get(a.contextSetStateCallback, "pa_context_set_state_callback");
        get(a.contextErrno, "pa_context_errno");
        get(a.contextGetServerInfo, "pa_context_get_server_info");
        get(a.contextGetSourceInfoList, "pa_context_get_source_info_list");
        get(a.contextGetSourceInfoByName, "pa_context_get_source_info_by_name");
        get(a.contextDisconnect, "pa_context_disconnect");
        get(a.contextUnref, "pa_context_unref");
        get(a.operationGetState, "pa_operation_get_state");
        get(a.operationUnref, "pa_operation_unref");
        get(a.strerror, "pa_strerror");
        get(a.streamNew, "pa_stream_new");
        get(a.streamSetStateCallback, "pa_stream_set_state_callback");
        get(a.streamSetReadCallback, "pa_stream_set_read_callback");
        get(a.streamSetMovedCallback, "pa_stream_set_moved_callback");
        get(a.streamConnectRecord, "pa_stream_connect_record");
        get(a.streamGetState, "pa_stream_get_state");
        get(a.streamGetDeviceName, "pa_stream_get_device_name");
        get(a.streamPeek, "pa_stream_peek");
        get(a.streamDrop, "pa_stream_drop");
        get(a.streamDisconnect, "pa_stream_disconnect");
        get(a.streamUnref, "pa_stream_unref");
        ok = all; // the library stays loaded for the life of the process
    }
};

// pending counts replies still awaited; each callback lowers it once, the source list only at its
// end-of-list call.
struct Query {
    PulseSourceList list;
    int pending = 0;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    // A missing default source leaves defaultSource empty rather than failing the query.
    if (info && info->default_source_name) q->list.defaultSource = info->default_source_name;
    --q->pending;
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol) {
        --q->pending;
        return;
    }
    if (!info || !info->name) return;
    q->list.sources.append(
        PulseSourceInfo{info->name, QString::fromUtf8(info->description ? info->description : info->name),
                        info->monitor_of_sink != PA_INVALID_INDEX});
}

} // namespace

const PulseApi* pulseApi() {
    static const LoadedPulse loaded;
    return loaded.ok ? &loaded.api : nullptr;
}

std::optional<PulseSourceList> pulseSourceList(int timeoutMs) {
    const PulseApi* pa = pulseApi();
    if (!pa) return std::nullopt;
    pa_mainloop* loop = pa->mainloopNew();
    if (!loop) return std::nullopt;
    Query q;
    bool answered = false;
    pa_context* context = pa->contextNew(pa->mainloopGetApi(loop), "Quorlin");
    // With PA_CONTEXT_NOAUTOSPAWN a query never starts a sound server; with none running, the
    // connect or the state fails and the result is nothing.
    if (context && pa->contextConnect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const QDeadlineTimer deadline(timeoutMs);
        bool asked = false;
        pa_operation* ops[2] = {nullptr, nullptr};
        while (true) {
            const pa_context_state_t state = pa->contextGetState(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            // Requests go out once, when the context first becomes ready; pending is set first,
            // since replies are only dispatched later in this loop.
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                q.pending = 2;
                ops[0] = pa->contextGetServerInfo(context, &onServerInfo, &q);
                ops[1] = pa->contextGetSourceInfoList(context, &onSourceInfo, &q);
                // If either request could not be sent, the loop stops and the query yields
                // nothing, since answered stays false.
                if (!ops[0] || !ops[1]) break;
            }
            if (asked && q.pending == 0) {
                answered = true;
                break;
            }
            const qint64 left = deadline.remainingTime();
            // The remaining milliseconds become the poll timeout in microseconds, so a poll never
            // sleeps past the deadline: 120 ms left gives 120000.
            if (left <= 0 || pa->mainloopPrepare(loop, int(left * 1000)) < 0 || pa->mainloopPoll(loop) < 0 ||
                pa->mainloopDispatch(loop) < 0)
                break;
        }
        // Operations are released and the context disconnected whether the loop ended by answer,
        // failure or timeout.
        for (pa_operation* op : ops)
            if (op) pa->operationUnref(op);
        pa->contextDisconnect(context);
    }
    if (context) pa->contextUnref(context);
    pa->mainloopFree(loop);
    // A partly filled list from a failed or timed-out query is discarded.
    if (!answered) return std::nullopt;
    return q.list;
}

#else

std::optional<PulseSourceList> pulseSourceList(int) {
    return std::nullopt;
}

#endif

} // namespace quorlin
